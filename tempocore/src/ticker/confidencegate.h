/* The confidence gate between the tracker's estimates and the ticker's grid.
 *
 * The tracker always names a beat, on silence and on noise too.  The gate
 * reads how strongly the combs resonate above their noise floor at the beat
 * period the tracker chose (the tracker's periodicity at that delay): the
 * grid takes estimates only while that stays high.  It opens (locked) once
 * the measure is above confidencegate_on in confidencegate_on_estimates
 * estimates in a row, never in the first confidencegate_settling estimates
 * (the combs' noise floor is not reached yet there), and closes (lost) after
 * confidencegate_off_estimates in a row below confidencegate_off.
 *
 * Plain value code: one writer (whoever feeds the estimates), no threads.
 */
#ifndef CONFIDENCEGATE_H
#define CONFIDENCEGATE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Listening: no steady beat yet since the start; locked: estimates pass;
 * lost: the beat was locked and is gone (estimates are kept back). */
enum ConfidenceState { CONFIDENCE_LISTENING = 0, CONFIDENCE_LOCKED = 1, CONFIDENCE_LOST = 2 };

/* Periodicity above the noise floor (the tracker's summary measure). */
#define CONFIDENCEGATE_ON 0.12
#define CONFIDENCEGATE_OFF 0.05
/* Estimates, about half a second each. */
#define CONFIDENCEGATE_SETTLING 2
#define CONFIDENCEGATE_ON_ESTIMATES 2
#define CONFIDENCEGATE_OFF_ESTIMATES 4

struct ConfidenceGate {
    unsigned estimates; /* seen since the start */
    unsigned above;     /* in a row above the upper threshold, while not locked */
    unsigned below;     /* in a row below the lower threshold, while locked */
    int state;          /* a ConfidenceState */
};

void confidencegate_reset(struct ConfidenceGate *gate);
/* Takes the measure of one estimate; returns the state after it. */
int confidencegate_observe(struct ConfidenceGate *gate, double periodicity);

#ifdef __cplusplus
}
#endif

#endif
