// What an analysis run produces, independent of how it was obtained.
#ifndef KORVALA_ANALYZER_ANALYSIS_H
#define KORVALA_ANALYZER_ANALYSIS_H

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

struct Analysis {
    double duration = 0.0;  // seconds
    std::vector<Estimate> estimates;
    std::vector<double> tatums, beats, bars;  // pulse times, seconds
};

// Median of the BPM of all estimates with a positive beat period; 0 if none.
double medianBpm(const std::vector<Estimate>& estimates);

// Something that turns mono audio at 44100 Hz into an Analysis.
class MeterSource {
public:
    virtual ~MeterSource() = default;
    virtual void feed(const float* samples, std::size_t count) = 0;
    virtual Analysis finish() = 0;
};

}  // namespace analyzer

#endif
