// Runs the meter tracker directly, block by block, as the engine feeds it.
#ifndef KORVALA_ANALYZER_TRACKER_SOURCE_H
#define KORVALA_ANALYZER_TRACKER_SOURCE_H

#include <vector>

#include "analysis.h"

namespace analyzer {

// The main window's tempo presets: bar, beat and tatum prior medians (s).
struct TempoPreset {
    double bar, beat, tatum;
};
// Preset 0, 1 or 2 (others are clamped into that range).
TempoPreset tempoPreset(int tempoRange);

class TrackerSource : public MeterSource {
public:
    static constexpr unsigned sampleRate = 44100;  // Hz
    static constexpr std::size_t blockSize = 128;  // samples, the engine's block

    TrackerSource(double halfLife, int tempoRange, ResultSink& sink);
    ~TrackerSource() override;
    TrackerSource(const TrackerSource&) = delete;
    TrackerSource& operator=(const TrackerSource&) = delete;

    void feed(const float* samples, std::size_t count) override;
    Analysis finish() override;

private:
    void runBlock(const double* block, std::size_t count);
    std::vector<double> ticks(int level);

    void* tracker;
    std::vector<double> pending;  // samples of the incomplete block
    std::size_t samplesFed = 0;
    ResultSink& sink;
    bool anyEstimate = false;
    Analysis analysis;
};

}  // namespace analyzer

#endif
