// korvala-analyze: runs the meter tracker over a music file and writes the
// beat, bar and tatum times it finds.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "audio_reader.h"
#include "engine_source.h"
#include "meterTrackerC.h"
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

    // The tracker's anomaly lines must not mix with results on standard output.
    mTracker_set_console(stderr);

    std::unique_ptr<MeterSource> source;
    EngineSource* engine = nullptr;
    if (options.engineSource) {
        auto made = std::make_unique<EngineSource>(options.halfLife, options.tempoRange,
                                                   options.antiDelay);
        if (!made->ready())
            return fail(exitInputError, "the engine's meter ticker could not be created");
        engine = made.get();
        source = std::move(made);
    } else {
        source = std::make_unique<TrackerSource>(options.halfLife, options.tempoRange);
    }
    OutputRequest request;
    request.beatsPath = options.beatsPath;
    request.barsPath = options.barsPath;
    request.tatumsPath = options.tatumsPath;
    request.jsonPath = options.jsonPath;
    request.midiPath = options.midiPath;
    request.source = options.engineSource ? "engine" : "tracker";
    request.antiDelay = options.antiDelay;
    request.inputPath = options.inputPath;
    request.halfLife = options.halfLife;
    request.tempoRange = options.tempoRange;
    OutputSet outputs;
    if (options.wantsFiles() && !outputs.open(request, error))
        return fail(exitInputError, error);

    AudioReader reader(TrackerSource::sampleRate);
    Analysis analysis;
    {
        ProgressBar progress(stderr, !options.quiet && isatty(STDERR_FILENO));
        const bool ok = reader.read(
            options.inputPath,
            [&](const float* samples, std::size_t count) { source->feed(samples, count); },
            [&](double fraction) { progress.update(fraction); }, error);
        progress.finish();
        if (!ok)
            return fail(exitInputError, error);
        analysis = source->finish();
        if (engine)
            analysis.midi = engine->midiMessages();
    }
    if (reader.nonFiniteSamples() > 0)
        std::fprintf(stderr, "korvala-analyze: %s: %zu samples not a number or infinite, analysed as 0\n",
                     options.inputPath.c_str(), reader.nonFiniteSamples());

    if (!options.wantsFiles()) {
        writeSummary(stdout, analysis);
        return 0;
    }
    if (!outputs.write(analysis, error))
        return fail(exitInputError, error);
    return 0;
}
