/* The confidence gate between the tracker's estimates and the ticker's grid.
 *
 * The tracker always names a beat, on silence and on noise too.  The gate
 * reads how strongly the combs resonate above their noise floor at the beat
 * period the tracker chose (the tracker's periodicity at that delay): the
 * grid takes estimates only while that stays high.  It never opens in the
 * first confidencegate_settling estimates (the combs' noise floor is not
 * reached yet there) and opens (locked) on
 *  - one estimate above confidencegate_strong (noise and dither stay far
 *    below it), or
 *  - confidencegate_on_estimates in a row above confidencegate_on, or
 *  - as many in a row above confidencegate_steady whose beat periods agree
 *    (the tracker keeps the period it found: music, not noise);
 * and closes (lost) after confidencegate_off_estimates in a row below
 * confidencegate_off.  An estimate over input quieter than
 * confidencegate_quiet_level (dithered digital silence resonates like
 * music) counts as no beat.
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
#define CONFIDENCEGATE_STRONG 0.2
#define CONFIDENCEGATE_ON 0.12
#define CONFIDENCEGATE_STEADY 0.10
#define CONFIDENCEGATE_OFF 0.05
/* Beat periods this close (share of the period) agree. */
#define CONFIDENCEGATE_SAME_PERIOD 0.02
/* The loudest block's level over an estimate (the engine's input level:
 * 10 log10 of the RMS value; -35 is an RMS 70 dB below full scale). */
#define CONFIDENCEGATE_QUIET_LEVEL (-35.0)
/* Estimates, about half a second each. */
#define CONFIDENCEGATE_SETTLING 2
#define CONFIDENCEGATE_ON_ESTIMATES 2
#define CONFIDENCEGATE_OFF_ESTIMATES 4

struct ConfidenceGate {
    unsigned estimates; /* seen since the start */
    unsigned above;     /* in a row above confidencegate_on, while not locked */
    unsigned steady;    /* in a row above confidencegate_steady at one period, while not locked */
    unsigned below;     /* in a row below the lower threshold, while locked */
    double lastPeriod;  /* the beat period of the latest estimate */
    int state;          /* a ConfidenceState */
};

/* One estimate as the gate reads it. */
struct ConfidenceReading {
    double periodicity; /* the measure at the estimate's beat period */
    double beatPeriod;  /* seconds */
    double level;       /* the loudest input block since the estimate before */
};

void confidencegate_reset(struct ConfidenceGate *gate);
/* Takes one estimate; returns the state after it. */
int confidencegate_observe(struct ConfidenceGate *gate, struct ConfidenceReading reading);

#ifdef __cplusplus
}
#endif

#endif
