// Analyzer benchmark: peak memory of korvala-analyze over a short and a long
// generated file, and the wall time of a batch of files analysed one after
// the other (--jobs 1) and four at a time (--jobs 4), with their ratio, all
// in one run so the figures compare on the same machine state.
//
// Usage: bench_analyzer [long-minutes [batch-files [batch-seconds]]]
//        (defaults 120, 16 and 60; a long length of 0 skips the long file)
// The files are written to a fresh folder under $TMPDIR (or /tmp) as 16-bit
// FLAC and removed at the end.
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../tests/tracker/signal_gen.h"

namespace {

using Clock = std::chrono::steady_clock;

const int sampleRate = 44100;

struct RunFigures {
    bool ok;
    double peakMegabytes;
    double wallSeconds;
};

RunFigures runAnalyzer(std::vector<std::string> args)
{
    std::string program = KORVALA_ANALYZE;
    std::vector<char*> argv{program.data()};
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    const bool waited = child > 0 && wait4(child, &status, 0, &usage) == child;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const bool ok = waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return {ok, usage.ru_maxrss / 1024.0, wall};  // ru_maxrss is in kilobytes on Linux
}

// Music-like audio (a drifting drum pattern over noise), written block by
// block so that hours of it need no memory. seed shifts the pattern so that
// batch files differ.
bool writeMusic(const std::string& path, double seconds, unsigned seed)
{
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "bench_analyzer: %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    signalgen::MusicLike music;
    std::vector<double> block;
    music.fill(block, seed * 1000);  // skipped: a different start for each file
    for (std::size_t left = static_cast<std::size_t>(seconds * sampleRate); left > 0;) {
        const std::size_t n = std::min<std::size_t>(left, 1 << 16);
        music.fill(block, n);
        sf_write_double(file, block.data(), static_cast<sf_count_t>(n));
        left -= n;
    }
    sf_close(file);
    return true;
}

std::vector<std::string> outputArgs(const std::string& dir, const std::string& stem)
{
    return {"--quiet", "--json", dir + "/" + stem + ".json", "--midi", dir + "/" + stem + ".mid",
            "--beats", dir + "/" + stem + ".beats"};
}

void reportMemory(const std::string& dir, const char* label, double seconds)
{
    const std::string path = dir + "/" + label + ".flac";
    if (!writeMusic(path, seconds, 0))
        return;
    std::vector<std::string> args = outputArgs(dir, "{name}");
    args.push_back(path);
    const RunFigures run = runAnalyzer(args);
    std::printf("%-6s file (%7.0f s of audio): peak memory %6.1f MB, wall %6.1f s%s\n", label, seconds,
                run.peakMegabytes, run.wallSeconds, run.ok ? "" : "  (FAILED)");
    std::remove(path.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    const double longMinutes = argc > 1 ? std::atof(argv[1]) : 120.0;
    const int batchFiles = argc > 2 ? std::atoi(argv[2]) : 16;
    const double batchSeconds = argc > 3 ? std::atof(argv[3]) : 60.0;

    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_analyzer.XXXXXX";
    if (!mkdtemp(dir.data())) {
        std::perror("bench_analyzer: mkdtemp");
        return 1;
    }
    std::printf("korvala-analyze: %s\nfiles in %s\n\n", KORVALA_ANALYZE, dir.c_str());

    reportMemory(dir, "short", 30.0);
    if (longMinutes > 0)
        reportMemory(dir, "long", longMinutes * 60.0);

    std::vector<std::string> inputs;
    for (int i = 0; i < batchFiles; ++i) {
        inputs.push_back(dir + "/batch" + std::to_string(i) + ".flac");
        if (!writeMusic(inputs.back(), batchSeconds, static_cast<unsigned>(i)))
            return 1;
    }
    double wall[2] = {0, 0};
    const char* jobs[2] = {"1", "4"};
    for (int j = 0; j < 2; ++j) {
        std::vector<std::string> args = outputArgs(dir, "{name}");
        args.insert(args.end(), {"--jobs", jobs[j]});
        args.insert(args.end(), inputs.begin(), inputs.end());
        const RunFigures run = runAnalyzer(args);
        wall[j] = run.wallSeconds;
        std::printf("%d files of %.0f s, --jobs %s: wall %6.2f s, peak memory %6.1f MB%s\n", batchFiles,
                    batchSeconds, jobs[j], run.wallSeconds, run.peakMegabytes, run.ok ? "" : "  (FAILED)");
    }
    std::printf("--jobs 1 / --jobs 4 wall time: %.2f (on %ld online cores)\n", wall[0] / wall[1],
                sysconf(_SC_NPROCESSORS_ONLN));

    for (const std::string& input : inputs)
        std::remove(input.c_str());
    const std::string clean = "rm -rf '" + dir + "'";
    return std::system(clean.c_str()) == 0 ? 0 : 1;
}
