// korvala-analyze: runs the meter tracker over music files and writes the
// beat, bar and tatum times it finds.
#include <cstdio>
#include <string>

#include "batch.h"
#include "meterTrackerC.h"
#include "options.h"

namespace {

const int exitUsageError = 2;

}  // namespace

int main(int argc, char** argv)
{
    using namespace analyzer;
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "korvala-analyze: %s (see --help)\n", error.c_str());
        return exitUsageError;
    }
    if (options.showHelp) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (options.showVersion) {
        std::printf("korvala-analyze %s\n", KORVALA_VERSION);
        return 0;
    }
    // The tracker's anomaly lines must not mix with results on standard output.
    mTracker_set_console(stderr);
    return runAnalyses(options);
}
