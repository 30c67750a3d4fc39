// korvala-analyze: runs the meter tracker over a music file and writes the
// beat, bar and tatum times it finds.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "audio_reader.h"
#include "options.h"
#include "output.h"
#include "progress.h"
#include "tracker_source.h"

namespace {

const int exitInputError = 1;
const int exitUsageError = 2;

int fail(int code, const std::string& message)
{
    std::fprintf(stderr, "korvala-analyze: %s\n", message.c_str());
    return code;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace analyzer;
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error))
        return fail(exitUsageError, error + " (see --help)");
    if (options.showHelp) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (options.showVersion) {
        std::printf("korvala-analyze %s\n", KORVALA_VERSION);
        return 0;
    }

    TrackerSource source(options.halfLife, options.tempoRange);
    AudioReader reader(TrackerSource::sampleRate);
    Analysis analysis;
    {
        ProgressBar progress(stderr, !options.quiet && isatty(STDERR_FILENO));
        const bool ok = reader.read(
            options.inputPath,
            [&](const float* samples, std::size_t count) { source.feed(samples, count); },
            [&](double fraction) { progress.update(fraction); }, error);
        progress.finish();
        if (!ok)
            return fail(exitInputError, error);
        analysis = source.finish();
    }

    if (!options.wantsFiles()) {
        writeSummary(stdout, analysis);
        return 0;
    }
    OutputRequest request;
    request.beatsPath = options.beatsPath;
    request.barsPath = options.barsPath;
    request.tatumsPath = options.tatumsPath;
    request.jsonPath = options.jsonPath;
    request.inputPath = options.inputPath;
    request.halfLife = options.halfLife;
    request.tempoRange = options.tempoRange;
    if (!writeOutputs(request, analysis, error))
        return fail(exitInputError, error);
    return 0;
}
