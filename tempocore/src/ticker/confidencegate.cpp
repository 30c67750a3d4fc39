#include "confidencegate.h"

void confidencegate_reset(ConfidenceGate *gate)
{
    gate->estimates = 0;
    gate->above = 0;
    gate->below = 0;
    gate->state = CONFIDENCE_LISTENING;
}

int confidencegate_observe(ConfidenceGate *gate, double periodicity)
{
    gate->estimates++;
    if (gate->state == CONFIDENCE_LOCKED) {
        // A NaN measure counts as no beat.
        gate->below = periodicity >= CONFIDENCEGATE_OFF ? 0 : gate->below + 1;
        if (gate->below >= CONFIDENCEGATE_OFF_ESTIMATES) {
            gate->state = CONFIDENCE_LOST;
            gate->above = 0;
        }
        return gate->state;
    }
    const bool settled = gate->estimates > CONFIDENCEGATE_SETTLING;
    gate->above = settled && periodicity > CONFIDENCEGATE_ON ? gate->above + 1 : 0;
    if (gate->above >= CONFIDENCEGATE_ON_ESTIMATES) {
        gate->state = CONFIDENCE_LOCKED;
        gate->below = 0;
    }
    return gate->state;
}
