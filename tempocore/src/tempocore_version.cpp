/*
 * Exposes the compile-time version text under a C name.
 */
#include "tempocore.h"

extern "C" {
// Const stays file-local without an earlier extern declaration.
const char tc_version_str[] = KORVALA_VERSION;
}
