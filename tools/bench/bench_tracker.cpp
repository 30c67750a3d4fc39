// Tracker benchmark: real-time factor (CPU time, best of 5) and peak memory
// of the whole tracker over 10 minutes of generated music-like audio on one
// core, the same figure for aubiotrack (a small causal beat tracker in C, the
// reference) on the same audio written to a WAV file; then the same two on
// about ten minutes of real songs (rendered from MIDI files by
// tools/bench/render-songs into the build folder, once), there also as whole
// processes: korvala-analyze --source tracker against aubiotrack on the WAV
// file. Last, the cost of a process() call after hours of audio compared with
// one after a minute.
//
// Usage: bench_tracker [hours]   (default 4; 0 skips the long run)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sndfile.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../../tests/tracker/signal_gen.h"
#include "meterTrackerC.h"

namespace {

using Clock = std::chrono::steady_clock;

const int sampleRate = 44100;
const std::size_t blockSize = 128;

double peakRssMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;  // ru_maxrss is in kilobytes on Linux
}

struct CallTiming {
    double seconds;    // audio position after the call
    double microseconds;
    bool productive;
};

// Feeds `seconds` of audio block by block; returns the tracker time spent
// and, when timings is given, the cost of every call with audio position
// within [windowStart, windowEnd).
double feed(void* tracker, signalgen::MusicLike& music, double seconds, std::size_t& fed,
            std::vector<CallTiming>* timings = nullptr, double windowStart = 0,
            double windowEnd = 0)
{
    std::vector<double> block;
    double busy = 0;
    const std::size_t end = fed + static_cast<std::size_t>(seconds * sampleRate);
    while (fed < end) {
        const std::size_t n = std::min(blockSize, end - fed);
        music.fill(block, n);
        const auto t0 = Clock::now();
        mTracker_add_data(tracker, block.data(), static_cast<int>(n));
        const int productive = mTracker_process(tracker);
        const auto t1 = Clock::now();
        fed += n;
        const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
        busy += us * 1e-6;
        const double position = static_cast<double>(fed) / sampleRate;
        if (timings && position >= windowStart && position < windowEnd)
            timings->push_back({position, us, productive != 0});
    }
    return busy;
}

double medianOfProductive(const std::vector<CallTiming>& timings)
{
    std::vector<double> costs;
    for (const CallTiming& t : timings)
        if (t.productive)
            costs.push_back(t.microseconds);
    if (costs.empty())
        return 0;
    std::sort(costs.begin(), costs.end());
    return costs[costs.size() / 2];
}

double meanOfAll(const std::vector<CallTiming>& timings)
{
    double sum = 0;
    for (const CallTiming& t : timings)
        sum += t.microseconds;
    return timings.empty() ? 0 : sum / timings.size();
}

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

const double referenceSeconds = 600;  // the 10 minutes both trackers get
const int runs = 5;

// Hands the audio over a second at a time: `fill` puts the next second's
// samples into its argument.
using SecondSource = std::function<void(std::vector<double>&)>;

// CPU time of the tracker alone over `seconds` of audio; each second is made
// outside the measured span and handed over in the engine's 128-sample blocks.
double korvalaCpuSeconds(int seconds, const SecondSource& fill)
{
    void* tracker = mTracker_init(sampleRate);
    std::vector<double> second;
    double busy = 0;
    for (int s = 0; s < seconds; ++s) {
        fill(second);
        const double t0 = threadCpuSeconds();
        for (std::size_t at = 0; at < second.size(); at += blockSize) {
            const std::size_t n = std::min(blockSize, second.size() - at);
            mTracker_add_data(tracker, second.data() + at, static_cast<int>(n));
            mTracker_process(tracker);
        }
        busy += threadCpuSeconds() - t0;
    }
    mTracker_close(tracker);
    return busy;
}

double korvalaCpuSecondsOnMusicLike()
{
    signalgen::MusicLike music;
    return korvalaCpuSeconds(static_cast<int>(referenceSeconds),
                             [&](std::vector<double>& second) { music.fill(second, sampleRate); });
}

void putLittleEndian(std::FILE* f, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        std::fputc(static_cast<int>((value >> (8 * i)) & 0xFF), f);
}

// The same 10 minutes as a mono 32-bit float WAV file.
bool writeReferenceWav(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const std::uint32_t frames = static_cast<std::uint32_t>(referenceSeconds * sampleRate);
    const std::uint32_t dataBytes = frames * 4;
    std::fputs("RIFF", f);
    putLittleEndian(f, 4 + 26 + 12 + 8 + dataBytes, 4);
    std::fputs("WAVEfmt ", f);
    putLittleEndian(f, 18, 4);
    putLittleEndian(f, 3, 2);  // IEEE float
    putLittleEndian(f, 1, 2);
    putLittleEndian(f, sampleRate, 4);
    putLittleEndian(f, sampleRate * 4, 4);
    putLittleEndian(f, 4, 2);
    putLittleEndian(f, 32, 2);
    putLittleEndian(f, 0, 2);
    std::fputs("fact", f);
    putLittleEndian(f, 4, 4);
    putLittleEndian(f, frames, 4);
    std::fputs("data", f);
    putLittleEndian(f, dataBytes, 4);
    signalgen::MusicLike music;
    std::vector<double> second;
    std::vector<float> samples(sampleRate);
    for (int s = 0; s < static_cast<int>(referenceSeconds); ++s) {
        music.fill(second, sampleRate);
        std::copy(second.begin(), second.end(), samples.begin());
        std::fwrite(samples.data(), sizeof(float), samples.size(), f);
    }
    return std::fclose(f) == 0;
}

// CPU time (user + system) of one run of a program, its output thrown away
// (its error output too unless showErrors), or a negative value when it
// could not be run or failed.
double childCpuSeconds(const std::vector<std::string>& args, bool showErrors = false)
{
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!showErrors)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec * 1e-6;
}

double aubiotrackCpuSeconds(const std::string& wav)
{
    return childCpuSeconds({"aubiotrack", "-i", wav});
}

// The two trackers run in turns, so that both see the same machine load.
void compareWithAubiotrack()
{
    char dir[] = "/tmp/bench_tracker.XXXXXX";
    const bool haveDir = mkdtemp(dir) != nullptr;
    const std::string wav = haveDir ? std::string(dir) + "/music.wav" : std::string();
    bool aubioRuns = haveDir && writeReferenceWav(wav);
    double korvala = 1e300, aubio = 1e300;
    for (int r = 0; r < runs; ++r) {
        korvala = std::min(korvala, korvalaCpuSecondsOnMusicLike());
        if (aubioRuns) {
            const double seconds = aubiotrackCpuSeconds(wav);
            aubioRuns = seconds > 0;
            aubio = std::min(aubio, seconds);
        }
    }
    if (haveDir) {
        std::remove(wav.c_str());
        rmdir(dir);
    }
    std::printf("10 min of music-like audio: Korvala tracker %.3f s CPU, real-time factor %.0fx "
                "(best of %d)\n",
                korvala, referenceSeconds / korvala, runs);
    if (!aubioRuns) {
        std::printf("aubiotrack is missing (Debian package aubio-tools) or failed: "
                    "no reference figure\n");
        return;
    }
    std::printf("10 min of music-like audio: aubiotrack %.3f s CPU, real-time factor %.0fx "
                "(best of %d, whole process on the WAV file)\n",
                aubio, referenceSeconds / aubio, runs);
    std::printf("Korvala / aubiotrack speed ratio: %.2f (target >= 3)\n", aubio / korvala);
}

double loadAverage()
{
    double load = -1;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = -1;
        std::fclose(f);
    }
    return load;
}

// The rendered songs in the build folder, made by the render script the
// first time; empty when they cannot be had (fluidsynth, the sound font or
// the MIDI files missing).
std::string renderedSongs()
{
    const std::string wav = KORVALA_SONGS_WAV;
    if (access(wav.c_str(), R_OK) == 0)
        return wav;
    std::printf("rendering the songs into %s (once)...\n", wav.c_str());
    std::fflush(stdout);
    if (childCpuSeconds({"/bin/sh", KORVALA_RENDER_SONGS, wav}, true) < 0 || access(wav.c_str(), R_OK) != 0)
        return std::string();
    return wav;
}

// Reads a WAV file a second at a time as korvala-analyze hands it to the
// tracker: the channels mixed to mono in double, then held as float.
class SongReader {
public:
    explicit SongReader(const std::string& path) : file(sf_open(path.c_str(), SFM_READ, &info)) {}
    ~SongReader()
    {
        if (file)
            sf_close(file);
    }
    SongReader(const SongReader&) = delete;
    SongReader& operator=(const SongReader&) = delete;

    bool usable() const { return file && info.samplerate == sampleRate && info.channels > 0 && info.frames > 0; }
    int seconds() const { return static_cast<int>((info.frames + sampleRate - 1) / sampleRate); }
    double duration() const { return static_cast<double>(info.frames) / sampleRate; }

    void readSecond(std::vector<double>& mono)
    {
        interleaved.resize(static_cast<std::size_t>(sampleRate) * info.channels);
        const sf_count_t got = std::max<sf_count_t>(sf_readf_float(file, interleaved.data(), sampleRate), 0);
        mono.resize(static_cast<std::size_t>(got));
        for (std::size_t f = 0; f < mono.size(); ++f) {
            double sum = 0.0;
            for (int c = 0; c < info.channels; ++c)
                sum += interleaved[f * info.channels + c];
            mono[f] = static_cast<float>(sum / info.channels);
        }
    }

private:
    SF_INFO info{};
    SNDFILE* file;
    std::vector<float> interleaved;
};

double korvalaCpuSecondsOn(const std::string& wav)
{
    SongReader reader(wav);
    return korvalaCpuSeconds(reader.seconds(), [&](std::vector<double>& second) { reader.readSecond(second); });
}

std::string listOf(const std::vector<double>& values)
{
    std::string text;
    for (double v : values) {
        char number[32];
        std::snprintf(number, sizeof number, "%s%.3f", text.empty() ? "" : " ", v);
        text += number;
    }
    return text;
}

// The tracker alone and the whole programs on real songs; the programs in
// turns, so that both see the same machine load.
void compareOnSongs()
{
    const std::string wav = renderedSongs();
    if (wav.empty() || !SongReader(wav).usable()) {
        std::printf("rendered songs: not to be had (Debian packages fluidsynth, "
                    "fluid-soundfont-gm and openttd-openmsx; see tools/bench/render-songs): "
                    "no real-music figure\n");
        return;
    }
    const double seconds = SongReader(wav).duration();
    const double loadBefore = loadAverage();
    double korvala = 1e300;
    for (int r = 0; r < runs; ++r)
        korvala = std::min(korvala, korvalaCpuSecondsOn(wav));
    std::printf("%.1f min of rendered songs: Korvala tracker %.3f s CPU, real-time factor %.0fx "
                "(best of %d)\n",
                seconds / 60, korvala, seconds / korvala, runs);

    const int processRuns = 3;
    std::vector<double> analyzeRuns, aubioRuns;
    for (int r = 0; r < processRuns; ++r) {
        analyzeRuns.push_back(childCpuSeconds({KORVALA_ANALYZE, "--source", "tracker", wav}));
        aubioRuns.push_back(aubiotrackCpuSeconds(wav));
    }
    const double analyze = *std::min_element(analyzeRuns.begin(), analyzeRuns.end());
    const double aubio = *std::min_element(aubioRuns.begin(), aubioRuns.end());
    if (analyze < 0) {
        std::printf("korvala-analyze failed on %s: no whole-process figure\n", wav.c_str());
        return;
    }
    std::printf("%.1f min of rendered songs, whole process on the WAV file: korvala-analyze "
                "--source tracker %.3f s CPU (best of %d; runs %s)\n",
                seconds / 60, analyze, processRuns, listOf(analyzeRuns).c_str());
    if (aubio < 0) {
        std::printf("aubiotrack is missing (Debian package aubio-tools) or failed: "
                    "no reference figure\n");
        return;
    }
    std::printf("%.1f min of rendered songs, whole process on the WAV file: aubiotrack %.3f s "
                "CPU (best of %d, in turns; runs %s)\n",
                seconds / 60, aubio, processRuns, listOf(aubioRuns).c_str());
    std::printf("Korvala / aubiotrack speed ratio on the songs, whole process: %.2f "
                "(target >= 3; load average %.2f before, %.2f after)\n",
                aubio / analyze, loadBefore, loadAverage());
}

}  // namespace

int main(int argc, char** argv)
{
    const double hours = argc > 1 ? std::atof(argv[1]) : 4.0;
    const double baseRss = peakRssMegabytes();

    compareWithAubiotrack();
    compareOnSongs();
    std::printf("peak resident memory: %.1f MB (before the tracker: %.1f MB; target < 64 MB)\n",
                peakRssMegabytes(), baseRss);

    if (hours <= 0)
        return 0;

    // Cost of a call after one minute against one after `hours` hours, in
    // one run of one tracker. Windows of 20 s hold about 40 estimates.
    void* tracker = mTracker_init(sampleRate);
    signalgen::MusicLike music;
    std::size_t fed = 0;
    std::vector<CallTiming> early, late;
    const double lateStart = hours * 3600 - 20;
    feed(tracker, music, 70, fed, &early, 50, 70);
    const double busy = feed(tracker, music, lateStart - 70, fed);
    feed(tracker, music, 20, fed, &late, lateStart, lateStart + 20);

    const double earlyProductive = medianOfProductive(early);
    const double lateProductive = medianOfProductive(late);
    std::printf("after %.0f s of audio (%.1f h simulated, real-time factor %.0fx on the way):\n",
                lateStart + 20, hours, (lateStart - 70) / busy);
    std::printf("  productive process() call, median: %.1f us after 1 min, %.1f us after %.1f h "
                "-> ratio %.2f (target <= 1.5)\n",
                earlyProductive, lateProductive, hours, lateProductive / earlyProductive);
    std::printf("  any add_data+process() call, mean: %.2f us after 1 min, %.2f us after %.1f h "
                "-> ratio %.2f\n",
                meanOfAll(early), meanOfAll(late), hours, meanOfAll(late) / meanOfAll(early));
    std::printf("peak resident memory: %.1f MB\n", peakRssMegabytes());
    mTracker_close(tracker);
    return 0;
}
