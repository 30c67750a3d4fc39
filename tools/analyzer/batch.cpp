#include "batch.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio_reader.h"
#include "engine_source.h"
#include "output.h"
#include "progress.h"
#include "tracker_source.h"

namespace analyzer {

namespace {

// Filled in by the one thread that drew its index and read by the calling thread after the join.
struct FileTask {
    OutputRequest request;
    bool failed = false;
    std::string summary;  // when no output is requested
};

// Turns the options common to all files into the request for one input, with the placeholder in
// each output path filled in. An output that was not asked for keeps an empty path, which
// checkOutputs skips.
OutputRequest requestFor(const Options& options, const std::string& input)
{
    OutputRequest request;
    const std::pair<std::string*, const std::string*> paths[] = {
        {&request.beatsPath, &options.beatsPath}, {&request.barsPath, &options.barsPath},
        {&request.tatumsPath, &options.tatumsPath}, {&request.jsonPath, &options.jsonPath},
        {&request.midiPath, &options.midiPath},
    };
    for (const auto& path : paths)
        if (!path.second->empty())
            *path.first = outputPathFor(*path.second, input);
    request.source = options.engineSource ? "engine" : "tracker";
    request.antiDelay = options.antiDelay;
    request.inputPath = input;
    request.halfLife = options.halfLife;
    request.tempoRange = options.tempoRange;
    return request;
}

// Stops at the first path that fails, so error holds one reason even when several paths are bad.
bool checkOutputs(const OutputRequest& request, std::string& error)
{
    for (const std::string* path : {&request.beatsPath, &request.barsPath, &request.tatumsPath,
                                    &request.jsonPath, &request.midiPath})
        if (!path->empty() && !checkOutput(*path, error))
            return false;
    return true;
}

// Seconds of audio in the file, 0 when it cannot be read: weights the
// progress display. Only regular files are looked into: a pipe or standard
// input would lose what the look read.
double audioSeconds(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0.0;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return 0.0;
    sf_close(file);
    return info.samplerate > 0 && info.frames > 0 ? static_cast<double>(info.frames) / info.samplerate : 0.0;
}

std::string summaryText(const OutputSet& outputs, const Analysis& analysis)
{
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* out = open_memstream(&text, &length);
    if (!out)
        return std::string();
    outputs.writeSummaryTo(out, analysis);
    // The text and its length are final only once the stream is closed. The buffer then belongs to
    // this function, which copies and frees it.
    std::fclose(out);
    std::string summary(text, length);
    std::free(text);
    return summary;
}

bool analyzeFile(const Options& options, std::size_t index, FileTask& task, RunProgress& progress,
                 std::string& error)
{
    const OutputRequest& request = task.request;
    OutputSet outputs;
    if (options.wantsFiles() && !outputs.open(request, error))
        return false;
    std::unique_ptr<MeterSource> source;
    if (options.engineSource) {
        auto engine = std::make_unique<EngineSource>(options.halfLife, options.tempoRange, options.antiDelay, outputs);
        if (!engine->ready()) {
            error = "the engine's meter ticker could not be created";
            return false;
        }
        source = std::move(engine);
    } else {
        source = std::make_unique<TrackerSource>(options.halfLife, options.tempoRange, outputs);
    }
    AudioReader reader(TrackerSource::sampleRate);
    const bool ok = reader.read(
        request.inputPath, [&](const float* samples, std::size_t count) { source->feed(samples, count); },
        [&](double fraction) { progress.update(index, fraction); }, error);
    if (!ok)
        return false;
    const Analysis analysis = source->finish();
    if (!reader.shortfall().empty())
        progress.report(request.inputPath + ": " + reader.shortfall() + "; analysed what it holds");
    if (reader.nonFiniteSamples() > 0)
        progress.report(request.inputPath + ": " + std::to_string(reader.nonFiniteSamples()) +
                        " samples not a number or infinite, analysed as 0");
    if (!options.wantsFiles()) {
        task.summary = summaryText(outputs, analysis);
        return true;
    }
    return outputs.write(analysis, error);
}

unsigned workerCount(const Options& options, std::size_t files)
{
    // hardware_concurrency may return 0 when the number of cores is unknown, and one worker is
    // used then. More workers than files would have nothing to do: 8 cores and 3 files give 3.
    unsigned wanted = options.jobs > 0 ? static_cast<unsigned>(options.jobs) : std::thread::hardware_concurrency();
    if (wanted == 0)
        wanted = 1;
    return static_cast<unsigned>(std::min<std::size_t>(wanted, files));
}

}  // namespace

int runAnalyses(const Options& options)
{
    const std::size_t count = options.inputPaths.size();
    std::vector<FileTask> tasks(count);
    std::vector<double> weights(count);
    for (std::size_t i = 0; i < count; ++i) {
        tasks[i].request = requestFor(options, options.inputPaths[i]);
        weights[i] = audioSeconds(options.inputPaths[i]);
    }
    RunProgress progress(stderr, !options.quiet && isatty(STDERR_FILENO), weights);

    // Every output is checked before any audio is read: a bad path must not
    // wait for the end of a long analysis.
    for (std::size_t i = 0; i < count; ++i) {
        std::string error;
        if (options.wantsFiles() && !checkOutputs(tasks[i].request, error)) {
            tasks[i].failed = true;
            progress.report(error);
            // The workers pass over a failed task without calling fileDone, so it is counted here.
            progress.fileDone(i);
        }
    }

    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // fetch_add returns the value before the addition, so no two threads get the same index.
        // Each thread stops at its first index beyond the list: 3 files on 2 threads leave the
        // counter at 5.
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            if (tasks[i].failed)
                continue;
            std::string error;
            if (!analyzeFile(options, i, tasks[i], progress, error)) {
                tasks[i].failed = true;
                progress.report(error);
            }
            progress.fileDone(i);
        }
    };
    std::vector<std::thread> workers;
    // Counts from 1 because the calling thread works too: 4 workers are 3 new threads and this
    // one.
    for (unsigned w = 1; w < workerCount(options, count); ++w)
        workers.emplace_back(work);
    work();
    for (std::thread& worker : workers)
        worker.join();
    progress.finish();

    bool anyFailed = false;
    for (const FileTask& task : tasks) {
        anyFailed = anyFailed || task.failed;
        // A failed file was already reported on the way, and a run that writes outputs prints no
        // summaries.
        if (task.failed || options.wantsFiles())
            continue;
        if (count > 1)
            std::printf("file:       %s\n", task.request.inputPath.c_str());
        std::fputs(task.summary.c_str(), stdout);
    }
    return anyFailed ? 1 : 0;
}

}  // namespace analyzer
