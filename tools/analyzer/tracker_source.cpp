#include "tracker_source.h"

#include <algorithm>

#include "meterTrackerC.h"

namespace analyzer {

namespace {

const TempoPreset tempoPresets[3] = {
    {2.1, 0.55, 0.18},
    {1.5, 0.42857142857142855, 0.12244897959183673},
    {2.6246719160104988, 0.75, 0.21428571428571427},
};

}  // namespace

TempoPreset tempoPreset(int tempoRange)
{
    // Out of range values take the nearest preset: -1 gives the first and 7 the third.
    return tempoPresets[std::clamp(tempoRange, 0, 2)];
}

double medianBpm(std::vector<double> bpms)
{
    if (bpms.empty())
        return 0.0;
    // The list is passed by value, so sorting leaves the caller's order alone. For 118, 120, 124
    // and 130 the two middle values give 122.
    std::sort(bpms.begin(), bpms.end());
    const std::size_t mid = bpms.size() / 2;
    return bpms.size() % 2 ? bpms[mid] : 0.5 * (bpms[mid - 1] + bpms[mid]);
}

TrackerSource::TrackerSource(double halfLife, int tempoRange, ResultSink& sink)
    : tracker(mTracker_init(sampleRate)), sink(sink)
{
    mTracker_change_half_time(tracker, halfLife);
    const TempoPreset preset = tempoPreset(tempoRange);
    mTracker_change_myyValues(tracker, preset.bar, preset.beat, preset.tatum);
    pending.reserve(blockSize);
}

TrackerSource::~TrackerSource()
{
    mTracker_close(tracker);
}

void TrackerSource::feed(const float* samples, std::size_t count)
{
    while (count > 0) {
        const std::size_t taken = std::min(count, blockSize - pending.size());
        pending.insert(pending.end(), samples, samples + taken);
        samples += taken;
        count -= taken;
        if (pending.size() == blockSize) {
            runBlock(pending.data(), pending.size());
            pending.clear();
        }
    }
}

void TrackerSource::runBlock(const double* block, std::size_t count)
{
    mTracker_add_data(tracker, block, static_cast<int>(count));
    // Counted before the early return, so that time advances even when a block yields no estimate.
    // An estimate is therefore stamped with the end of its block.
    samplesFed += count;
    if (!mTracker_process(tracker))
        return;
    Estimate e{};
    e.time = static_cast<double>(samplesFed) / sampleRate;
    mTracker_get_period_est(tracker, &e.tatumPeriod, &e.beatPeriod, &e.barPeriod,
                            &e.tatumPhase, &e.beatPhase, &e.barPhase);
    sink.estimate(e);
    anyEstimate = true;
}

std::vector<double> TrackerSource::ticks(int level)
{
    // The tick count is not known in advance: grow the capacity until the
    // tracker hands out fewer ticks than there is room for.
    for (int capacity = 1024;; capacity *= 2) {
        std::vector<double> tatum(capacity), beat(capacity), bar(capacity);
        // Each count goes in as the room available and comes back as the number of ticks.
        int nTatum = capacity, nBeat = capacity, nBar = capacity;
        mTracker_get_ticks(tracker, tatum.data(), &nTatum, beat.data(), &nBeat, bar.data(),
                           &nBar);
        const int n = level == 0 ? nTatum : level == 1 ? nBeat : nBar;
        // A full array may have been cut short, so exactly 1024 ticks lead to another try with
        // 2048. Only the requested level is tested.
        if (n < capacity) {
            std::vector<double>& chosen = level == 0 ? tatum : level == 1 ? beat : bar;
            chosen.resize(n);
            return chosen;
        }
    }
}

Analysis TrackerSource::finish()
{
    // The last block may be shorter than the others; it must run before the duration and the ticks
    // are read, as both depend on it.
    if (!pending.empty()) {
        runBlock(pending.data(), pending.size());
        pending.clear();
    }
    analysis.duration = static_cast<double>(samplesFed) / sampleRate;
    // Without any estimate the tick lists stay empty, but the duration is still reported.
    if (anyEstimate) {
        analysis.tatums = ticks(0);
        analysis.beats = ticks(1);
        analysis.bars = ticks(2);
    }
    return analysis;
}

}  // namespace analyzer
