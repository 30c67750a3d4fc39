// Runs the engine's meter ticker over the file in simulated time, as the live
// engine would run it: blocks of 128 samples analysed at the stream time they
// are complete, the timer stepped once per simulated millisecond (every 50 ms
// while it waits for the first estimate). The result holds the times at which
// the engine ticks bar, beat and tatum; every MIDI message it sends with
// clock, notes and phase controllers switched on goes to the sink after each
// block, switching the outputs off at the end adding the Stop and any Note
// Off still owed.
#ifndef KORVALA_ANALYZER_ENGINE_SOURCE_H
#define KORVALA_ANALYZER_ENGINE_SOURCE_H

#include <vector>

#include "analysis.h"

struct MeterTicker_t;
struct MidiOut_t;

namespace analyzer {

class EngineSource : public MeterSource {
public:
    static constexpr unsigned sampleRate = 44100;  // Hz
    static constexpr std::size_t blockSize = 128;  // samples, the audio layer's block

    EngineSource(double halfLife, int tempoRange, double antiDelay, ResultSink& sink);
    ~EngineSource() override;
    EngineSource(const EngineSource&) = delete;
    EngineSource& operator=(const EngineSource&) = delete;

    bool ready() const { return ticker != nullptr; }
    void feed(const float* samples, std::size_t count) override;
    Analysis finish() override;

private:
    void runBlock(const float* block, std::size_t count);
    void runTimerUntil(double seconds);
    void noteNewEstimate(double time);
    void passOnMidi();

    MidiOut_t* midiOut = nullptr;
    MeterTicker_t* ticker = nullptr;
    std::vector<float> pending;  // samples of the incomplete block
    std::size_t samplesFed = 0;
    long long nextRoundMs = 0;   // simulated time of the next timer step
    int tickCounts[3] = {0, 0, 0};
    Estimate lastEstimate{};
    ResultSink& sink;
    Analysis analysis;
};

}  // namespace analyzer

#endif
