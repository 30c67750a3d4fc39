#ifndef TEMPOCORE_H
#define TEMPOCORE_H

#ifdef __cplusplus
extern "C" {
#endif

extern const char tc_version_str[];

#ifdef __cplusplus
}
#endif

#endif
