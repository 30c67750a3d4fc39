// Tracker benchmark: real-time factor and peak memory of the whole tracker
// over 10 minutes of generated music-like audio on one core, and the cost of
// a process() call after hours of audio compared with one after a minute.
//
// Usage: bench_tracker [hours]   (default 4; 0 skips the long run)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

}  // namespace

int main(int argc, char** argv)
{
    const double hours = argc > 1 ? std::atof(argv[1]) : 4.0;
    const double baseRss = peakRssMegabytes();

    // Real-time factor and memory over 10 minutes.
    {
        void* tracker = mTracker_init(sampleRate);
        signalgen::MusicLike music;
        std::size_t fed = 0;
        const double audioSeconds = 600;
        const double busy = feed(tracker, music, audioSeconds, fed);
        std::printf("10 min of music-like audio: tracker time %.2f s, real-time factor %.0fx "
                    "(target >= 100x)\n",
                    busy, audioSeconds / busy);
        std::printf("peak resident memory: %.1f MB (before the tracker: %.1f MB; target < 64 MB)\n",
                    peakRssMegabytes(), baseRss);
        mTracker_close(tracker);
    }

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
