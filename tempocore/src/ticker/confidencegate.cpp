#include "confidencegate.h"

#include <cmath>

void confidencegate_reset(ConfidenceGate *gate)
{
    gate->estimates = 0;
    gate->above = 0;
    gate->steady = 0;
    gate->below = 0;
    gate->lastPeriod = NAN;
    gate->state = CONFIDENCE_LISTENING;
}

namespace {

bool same_period(double a, double b) { return std::fabs(a - b) <= CONFIDENCEGATE_SAME_PERIOD * a; }

/* Whether the estimate shows the beat strongly enough to open the gate. */
bool opens(ConfidenceGate *gate, double measure, double period)
{
    const bool settled = gate->estimates > CONFIDENCEGATE_SETTLING;
    gate->above = settled && measure > CONFIDENCEGATE_ON ? gate->above + 1 : 0;
    const bool steady = settled && measure > CONFIDENCEGATE_STEADY;
    gate->steady = steady && (gate->steady == 0 || same_period(period, gate->lastPeriod)) ? gate->steady + 1
                   : steady                                                             ? 1
                                                                                        : 0;
    return (settled && measure > CONFIDENCEGATE_STRONG) || gate->above >= CONFIDENCEGATE_ON_ESTIMATES ||
           gate->steady >= CONFIDENCEGATE_ON_ESTIMATES;
}

} // namespace

int confidencegate_observe(ConfidenceGate *gate, ConfidenceReading reading)
{
    gate->estimates++;
    // A NaN measure, and any measure over quiet input, counts as no beat.
    const double measure = reading.level >= CONFIDENCEGATE_QUIET_LEVEL ? reading.periodicity : NAN;
    if (gate->state == CONFIDENCE_LOCKED) {
        gate->below = measure >= CONFIDENCEGATE_OFF ? 0 : gate->below + 1;
        if (gate->below >= CONFIDENCEGATE_OFF_ESTIMATES) {
            gate->state = CONFIDENCE_LOST;
            gate->above = gate->steady = 0;
        }
    } else if (opens(gate, measure, reading.beatPeriod)) {
        gate->state = CONFIDENCE_LOCKED;
        gate->below = 0;
    }
    gate->lastPeriod = reading.beatPeriod;
    return gate->state;
}
