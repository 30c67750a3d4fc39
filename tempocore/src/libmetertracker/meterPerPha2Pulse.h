#ifndef METERTRACKER_METERPERPHA2PULSE_H
#define METERTRACKER_METERPERPHA2PULSE_H

#include <vector>

namespace meterTracker {

// Turns a sequence of (period, phase) estimates into pulse times: each kept
// estimate contributes its phase, gaps up to the next estimate are filled
// with whole periods, and an estimate closer than half a period to the last
// kept one is skipped. pulses keeps its first element when there are no
// estimates.
void meterPerPha2Pulse(const std::vector<double>& periods, const std::vector<double>& phases,
                       std::vector<double>& pulses);

}  // namespace meterTracker

#endif
