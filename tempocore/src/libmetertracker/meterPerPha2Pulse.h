#ifndef METERTRACKER_METERPERPHA2PULSE_H
#define METERTRACKER_METERPERPHA2PULSE_H

#include <cstddef>
#include <vector>

namespace meterTracker {

// Turns a sequence of (period, phase) estimates into pulse times: each kept
// estimate contributes its phase, gaps up to the next estimate are filled
// with whole periods, and an estimate closer than half a period to the last
// kept one is skipped. pulses keeps its first element when there are no
// estimates.
void meterPerPha2Pulse(const std::vector<double>& periods, const std::vector<double>& phases,
                       std::vector<double>& pulses);

// meterPerPha2Pulse over a sequence of estimates that only grows: each update
// continues where the last one stopped, so it costs only the new estimates,
// and pulses equals what meterPerPha2Pulse makes of the whole sequence.
class PulseTrack {
public:
    // The next update starts from the first estimate again.
    void restart() { seen = 0; }
    // periods and phases hold n estimates, the ones of earlier updates
    // unchanged; n is at least the n of the last update.
    void update(const double* periods, const double* phases, std::size_t n,
                std::vector<double>& pulses);

private:
    std::size_t seen = 0;        // estimates taken into account; 0: none yet
    std::size_t accepted = 0;    // the last estimate whose phase is a pulse
    bool gapFilled = false;      // the pulses after it up to the next are in
    std::size_t chainLast = 0;   // last of the estimates skipped after it (or it)
};

}  // namespace meterTracker

#endif
