/* One grid for bar, beat and tatum.
 *
 * The tracker estimates the three levels apart, so their grids drift against
 * each other by a few ms: gear on the bar note and gear on the beat note would
 * flam.  Here the beat leads (its ticks move onto the tracker's beat grid as
 * before) and the other two follow it: a beat has k tatums and a bar n beats,
 * so every bar tick is a beat tick and every beat tick a tatum tick, at the
 * same time to the bit.
 *  - k = max(1, round(beat period / tatum period)), taken at each beat;
 *  - n = max(2, round(bar period / beat period)), halved when above 6 and
 *    even, taken at each bar tick; so is the bar's first beat: the beat the
 *    tracker's bar grid lies nearest to.  A bar that has to move to reach it
 *    is shortened (or lengthened) once; the beat count never jumps.
 *
 * Timer thread only, like the levels' tick fields.
 */
#ifndef METERGRID_H
#define METERGRID_H

struct MeterTicker_t;

struct MeterGrid {
    int beatsPerBar = 4;   /* n: the meter, what tempo outputs take as the bar */
    int barBeats = 4;      /* beats of the bar in progress (n, or once n moved) */
    int beatInBar = 0;     /* the beat in progress, from 0 */
    int tatumsPerBeat = 1; /* k of the beat in progress */
    int tatumInBeat = 0;   /* the tatum in progress, from 0 */
};

int metergrid_beats_per_bar(double barPeriod, double beatPeriod);
int metergrid_tatums_per_beat(double beatPeriod, double tatumPeriod);
/* Which beat of a bar of `beatsPerBar` the tracker's bar grid (period, ref)
 * makes of a beat at time t: 0 when t is nearest a bar line. */
int metergrid_beat_in_tracker_bar(double t, double barPeriod, double barRef, double beatPeriod, int beatsPerBar);
/* Beats in a bar that starts at a beat the tracker calls beat `beatInTrackerBar`:
 * so many that the next bar starts on the tracker's bar line, as near n as
 * that allows. */
int metergrid_bar_length(int beatsPerBar, int beatInTrackerBar);

/* After the beat's first tick is placed: the bar and tatum grids from it. */
void metergrid_place(MeterTicker_t *ticker);
/* After each beat tick (and the beat's rejoin step): the bar from the beat,
 * and the bar tick when the bar is complete.  meantFor: the stream time the
 * beat tick is meant for. */
void metergrid_follow_beat(MeterTicker_t *ticker, double meantFor);
/* After the beat's next tick moved between ticks (the grid moved): the bar
 * and the tatums of the beat in progress follow it. */
void metergrid_beat_moved(MeterTicker_t *ticker);
/* Tick rows of the two followers (argument: the ticker).  The bar's row only
 * keeps its place in the table: the beat's row moves it. */
void metergrid_tatum_tick(const double *phases, void *argument, int param, double now, double sendTime);
void metergrid_bar_row(const double *phases, void *argument, int param, double now, double sendTime);

#endif
