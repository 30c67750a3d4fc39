// What an analysis run produces, independent of how it was obtained.
#ifndef KORVALA_ANALYZER_ANALYSIS_H
#define KORVALA_ANALYZER_ANALYSIS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace analyzer {

// One estimate of the tracker; periods in seconds, phases are pulse times in
// seconds from the start of the file.
struct Estimate {
    double time;  // seconds of audio analysed when the estimate came
    double tatumPeriod, beatPeriod, barPeriod;
    double tatumPhase, beatPhase, barPhase;

    double bpm() const { return beatPeriod > 0.0 ? 60.0 / beatPeriod : 0.0; }
};

// Receives the series a source produces while it runs, so that they need
// not be held for the whole file.
class ResultSink {
public:
    virtual ~ResultSink() = default;
    virtual void estimate(const Estimate& e) = 0;
    // A MIDI message the engine sent at `seconds`, in send order.
    virtual void midi(double seconds, const std::uint8_t* bytes, std::size_t length) = 0;
};

// What is known at the end of a run; the series went to the sink.
struct Analysis {
    double duration = 0.0;  // seconds
    std::vector<double> tatums, beats, bars;  // pulse times, seconds
};

// Median of the given BPM values; 0 if none.
double medianBpm(std::vector<double> bpms);

// Something that turns mono audio at 44100 Hz into an Analysis.
class MeterSource {
public:
    virtual ~MeterSource() = default;
    virtual void feed(const float* samples, std::size_t count) = 0;
    virtual Analysis finish() = 0;
};

}  // namespace analyzer

#endif
