// A run over one or more input files: the outputs of every file checked
// before any audio is read, the files analysed on a pool of threads, each
// failure reported while the others go on.
#ifndef KORVALA_ANALYZER_BATCH_H
#define KORVALA_ANALYZER_BATCH_H

#include "options.h"

namespace analyzer {

// 0 when every file was analysed and written, 1 when any failed.
int runAnalyses(const Options& options);

}  // namespace analyzer

#endif
