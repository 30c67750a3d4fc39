#ifndef PREDICTION_H
#define PREDICTION_H

/*
 * State of one meter level (bar, beat or tatum) and the functions that predict
 * its ticks: estimators derive period and reference time from a list of pulse
 * times, selectors choose the next tick from period and reference.
 *
 * Threads: period and ref are written by the consumer thread; prevTick,
 * nextTick, tickCount, tdev and gridIndex by the timer thread; the GUI thread
 * reads the tick times to compute phases. Each field has one writer and is
 * atomic, so a reader sees either the old or the new value.
 */

#include <atomic>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MeterLevelState MeterLevelState;

/* Derives period and ref from pulse times v[0 .. count - 1] (increasing; a 0
 * ends the list early). */
typedef void (*prediction_estimator_fn)(MeterLevelState *state, const double *v, int count);
/* Advances the level by one tick at time now. */
typedef void (*prediction_selector_fn)(MeterLevelState *state, double now);

struct MeterLevelState {
    const char *name; /* "BAR", "BEAT", "TATUM" */
    int level;        /* MeterLevelID */
    prediction_estimator_fn estimator;
    prediction_selector_fn selector;
    std::atomic<double> period;   /* seconds; 0 until the first estimate */
    std::atomic<double> ref;      /* seconds; a time at which a pulse falls */
    std::atomic<double> prevTick; /* seconds; time of the last tick */
    std::atomic<double> nextTick; /* seconds; predicted time of the next tick */
    std::atomic<double> tdev;     /* relative deviation at the last advance */
    std::atomic<int> gridIndex;   /* grid point k chosen at the last advance */
    std::atomic<int> tickCount;   /* ticks since start: whole part of the phase */
};

/* Least-squares line through the pulse times against their index; ref is the
 * fitted time of the last pulse. Fewer than two values give NaN. */
void prediction_estimate_lse(MeterLevelState *state, const double *v, int count);

/* The last interval; count must be at least 2. */
void prediction_estimate_delta1(MeterLevelState *state, const double *v, int count);

/* Mean of the most frequent interval cluster (clusters 15 ms wide; a later
 * cluster wins only when its mean is below 0.15 s). */
void prediction_estimate_elite(MeterLevelState *state, const double *v, int count);

/* Moves the tick onto the point of the current grid (ref + k * period) nearest to
 * one period after the tick just reached. */
void prediction_select_next_beat(MeterLevelState *state, double now);

/* Like prediction_select_next_beat, but keeps the previous interval when the grid point
 * is 0.2 periods or more away from it. */
void prediction_select_phase_matching(MeterLevelState *state);

#ifdef __cplusplus
}
#endif

#endif
