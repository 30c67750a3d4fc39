/*
 * Meter tracker: the tracker class and its C-linkage interface.
 *
 * The engine sees a tracker only as an opaque handle and drives it through
 * the mTracker_ functions below. All calls on one handle must be serialised
 * by the caller; no function takes a lock.
 */
#ifndef METERTRACKERC_H
#define METERTRACKERC_H

#ifdef __cplusplus
extern "C" {
#endif

/* Creates a tracker for audio at srate Hz; never returns null. */
void* mTracker_init(int srate);
/* Destroys a tracker; a null handle is ignored. */
void mTracker_close(void* tracker);
/* Forgets all audio, estimates and ticks; parameters stay. */
void mTracker_reset(void* tracker);
/* Appends count mono samples; produces nothing by itself. */
void mTracker_add_data(void* tracker, const double* samples, int count);
/* Returns 1 when at least one new estimate was produced during this call. */
int mTracker_process(void* tracker);
/* Latest estimate: periods (s) then phases (absolute s), each tatum, beat,
 * bar; all six are -1 before the first estimate. */
void mTracker_get_period_est(void* tracker, double* tatumPeriod,
                             double* beatPeriod, double* barPeriod,
                             double* tatumPhase, double* beatPhase,
                             double* barPhase);
/* Mean beat salience of the latest estimate. */
double mTracker_get_beatyness(void* tracker);
/* Prior medians in seconds, effective from the next estimate. */
void mTracker_change_myyValues(void* tracker, double barMyy, double beatMyy,
                               double tatumMyy);
/* Sets the half time in seconds; returns the new leak factor. */
double mTracker_change_half_time(void* tracker, double seconds);
/* Per level, *n is the array capacity on entry and the number copied on
 * return; the newest ticks are copied in time order, the rest zero-filled. */
void mTracker_get_ticks(void* tracker, double* tatum, int* nTatum,
                        double* beat, int* nBeat, double* bar, int* nBar);
/* Writes the three tick lists to a text file; a null path does nothing. */
void mTracker_dump_metfile(void* tracker, const char* path);

#ifdef __cplusplus
}
#endif

#endif /* METERTRACKERC_H */
