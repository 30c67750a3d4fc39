#include "meterPerPha2Pulse.h"

#include <algorithm>

namespace meterTracker {

void meterPerPha2Pulse(const std::vector<double>& periods, const std::vector<double>& phases,
                       std::vector<double>& pulses)
{
    pulses.resize(1);
    const std::size_t n = std::min(phases.size(), periods.size());
    if (n == 0)
        return;

    std::size_t i = 0;
    pulses[0] = phases[0];
    for (;;) {
        // The gap filling looks at estimate i + 1 even when it is skipped
        // below. A non-positive period would never advance: no filling then.
        if (i + 1 < n && periods[i] > 0.0) {
            const double limit = phases[i + 1] - periods[i] / 2.0;
            for (double k = 1.0;; k += 1.0) {
                const double pulse = phases[i] + k * periods[i];
                if (!(pulse < limit))
                    break;
                pulses.push_back(pulse);
            }
        }
        std::size_t j = i + 1;
        std::size_t r = i;
        while (j < n && phases[r] + periods[r] / 2.0 > phases[j]) {
            r = j;
            ++j;
        }
        if (j >= n)
            return;
        i = j;
        pulses.push_back(phases[i]);
    }
}

// The loop of meterPerPha2Pulse, stopped whenever it needs an estimate beyond
// the n known ones and resumed there by the next update.
void PulseTrack::update(const double* periods, const double* phases, std::size_t n,
                        std::vector<double>& pulses)
{
    if (seen == 0) {
        pulses.resize(1);
        if (n == 0)
            return;
        pulses[0] = phases[0];
        accepted = 0;
        gapFilled = false;
        chainLast = 0;
    }
    seen = n;
    for (;;) {
        const std::size_t i = accepted;
        if (!gapFilled) {
            if (i + 1 >= n)
                return;  // the gap after the newest estimate waits for the next one
            if (periods[i] > 0.0) {
                const double limit = phases[i + 1] - periods[i] / 2.0;
                for (double k = 1.0;; k += 1.0) {
                    const double pulse = phases[i] + k * periods[i];
                    if (!(pulse < limit))
                        break;
                    pulses.push_back(pulse);
                }
            }
            gapFilled = true;
            chainLast = i;
        }
        std::size_t j = chainLast + 1;
        while (j < n && phases[chainLast] + periods[chainLast] / 2.0 > phases[j]) {
            chainLast = j;
            ++j;
        }
        if (j >= n)
            return;
        accepted = j;
        gapFilled = false;
        pulses.push_back(phases[j]);
    }
}

}  // namespace meterTracker
