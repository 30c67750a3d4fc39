/* Tap: the performer tells the tracker which metrical level the band plays.
 *
 * The tracker's commonest error is the level (a 60 BPM click taken at 120, a
 * 180 BPM one at 90), and no rule on the audio alone picks it better.  A run
 * of taps (each less than TAPRUN_GAP_SECONDS after the one before) gives a
 * tapped beat from its second tap on: the median of the run's intervals.
 * Of the tracker's beat period times 1, 2, 1/2, 3/2 and 2/3 the one nearest
 * the tapped beat (in ratio) is chosen when it lies within
 * TAPRATIO_CHOICE_TOLERANCE of it: the grid then takes the tracker's
 * estimates times that ratio, its beats on the tracker beat nearest the last
 * tap, for as long as the tracker's tempo stays within
 * TAPRATIO_KEEP_TOLERANCE of what it was at the tap.  Estimates outside are
 * kept back; TAPRATIO_OUTSIDE_ESTIMATES of them in a row end the ratio.  When
 * none lies near enough (or the tracker has no steady beat) the taps set
 * tempo and phase themselves, with the grid held (TAPLEVEL_TAP).
 *
 * Threads: the run and the choice belong to the control thread (tc_tap); the
 * ratio's life to the consumer thread, which takes the control thread's
 * request with its next block.  What crosses is atomics with one writer.
 */
#ifndef TAPRATIO_H
#define TAPRATIO_H

#ifdef __cplusplus
#include <atomic>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* What the grid is on: the tracker's own level, a ratio of it, the taps. */
enum TapLevel {
    TAPLEVEL_NONE = 0,
    TAPLEVEL_X1 = 1,
    TAPLEVEL_X2 = 2,
    TAPLEVEL_X1_2 = 3,
    TAPLEVEL_X3_2 = 4,
    TAPLEVEL_X2_3 = 5,
    TAPLEVEL_TAP = 6
};

#define TAPRUN_GAP_SECONDS 2.0
#define TAPRUN_MOST_TAPS 16
#define TAPRATIO_CHOICE_TOLERANCE 0.08
#define TAPRATIO_KEEP_TOLERANCE 0.10
#define TAPRATIO_OUTSIDE_ESTIMATES 4

/* Taps of the run in progress, oldest first (the oldest drop out beyond
 * TAPRUN_MOST_TAPS). */
struct TapRun {
    double taps[TAPRUN_MOST_TAPS];
    int count;
};

/* The point of the grid (period, ref) nearest t. */
double tapratio_nearest_on_grid(double t, double period, double ref);

void taprun_reset(struct TapRun *run);
/* Adds a tap at time t (seconds); a tap TAPRUN_GAP_SECONDS or more after the
 * last one (or before it) starts a new run.  Returns the tapped beat in
 * seconds, 0 for the first tap of a run. */
double taprun_add(struct TapRun *run, double t);
/* Median of count values (sorted in place); 0 for none. */
double tap_median(double *values, int count);

/* The level whose period (trackerBeat times its ratio) lies nearest the
 * tapped beat, or TAPLEVEL_TAP when none is within the tolerance or there is
 * no tracker beat (trackerBeat not above 0). */
int tapratio_choose(double trackerBeat, double tappedBeat);
/* The ratio of a level's beat to the tracker's (1 for none and TAP). */
double tapratio_factor(int level);
/* How the window shows a level: "x2", "x1/2", "TAP"; "" for none. */
const char *tapratio_name(int level);

/* A ratio in force, consumer side. */
struct TapRatio {
    int level;            /* a TapLevel; TAPLEVEL_NONE when none is in force */
    double factor;        /* tapratio_factor(level) */
    double trackerBeat;   /* the tracker's beat period at the tap */
    double lastBeat;      /* the tracker's beat period of the last estimate taken */
    double anchor;        /* a beat of the tapped level, on the tracker's grid */
    unsigned outside;     /* estimates in a row outside the keep tolerance */
};

void tapratio_reset(struct TapRatio *ratio);
/* A ratio chosen by a tap at lastTap, on a tracker grid (beatPeriod,
 * beatRef): its beats on the tracker beat nearest the tap. */
void tapratio_begin(struct TapRatio *ratio, int level, double beatPeriod, double beatRef, double lastTap);
/* The ratio's part in one estimate (the six values: bar, beat, tatum period
 * and ref), changed in place.  1: store them; 0: keep the estimate back (its
 * tempo is outside the tolerance).  The ratio ends (level none, the
 * estimate left as it is) on the TAPRATIO_OUTSIDE_ESTIMATES-th outside in a
 * row. */
int tapratio_apply(struct TapRatio *ratio, double *estimate);

#ifdef __cplusplus
}

/* The engine's tap state, a member of the meter ticker. */
struct TapState {
    /* Control thread. */
    TapRun run;
    /* Request from the control thread: fields first, then seq (odd while
     * they are written).  The consumer takes it when seq changed and is
     * even, and reads it again if seq moved meanwhile. */
    std::atomic<unsigned> seq{0};
    std::atomic<int> requestLevel{TAPLEVEL_NONE};
    std::atomic<double> requestBeat{0.0};
    std::atomic<double> requestLastTap{0.0};
    /* Consumer thread (seqSeen written after the request is in force). */
    std::atomic<unsigned> seqSeen{0};
    TapRatio ratio = {TAPLEVEL_NONE, 1.0, 0.0, 0.0, 0.0, 0};
    double estimate[6] = {}; /* the tracker's last confident estimate */
    bool haveEstimate = false;
    /* Consumer writes, anyone reads: the level in force, and the tracker's
     * beat period of its last confident estimate (0: none). */
    std::atomic<int> level{TAPLEVEL_NONE};
    std::atomic<double> trackerBeat{0.0};
    /* Counts grids the taps put on the levels (consumer writes, after the
     * levels); the timer takes each one at the next beat tick. */
    std::atomic<unsigned> grids{0};
    unsigned gridsSeen = 0; /* timer thread */
};

struct MeterTicker_t;
/* Control thread: a tap at stream time t joins the run.  Returns the level
 * the taps choose (the tapped beat in *beat), TAPLEVEL_NONE for the first
 * tap of a run.  Nothing changes until tapratio_request. */
int tapratio_tap(MeterTicker_t *ticker, double t, double *beat);
/* Control thread: hands a choice to the consumer (TAPLEVEL_NONE: the ratio
 * or the taps' tempo ends).  TAPLEVEL_TAP wants the hold on before. */
void tapratio_request(MeterTicker_t *ticker, int level, double beat, double lastTap);
/* The level in force, or the one requested while the consumer has not taken
 * it yet. */
int tapratio_level(MeterTicker_t *ticker);
/* Consumer thread, with every block (now: its stream time): takes a
 * request, and ends the taps' tempo once its hold is off. */
void tapratio_take_request(MeterTicker_t *ticker, double now);
/* Timer thread, after each beat tick (and its move limit): a grid the taps
 * put on since the last takes over at once, its next beat the first at
 * least half a beat after the tick just reached, with no rejoin. */
void tapratio_after_beat_tick(MeterTicker_t *ticker);
/* Consumer thread: meterticker_store_estimates_at with the ratio's part. */
void tapratio_store_estimates_at(MeterTicker_t *ticker, double time, double barPeriod, double barRef,
                                 double beatPeriod, double beatRef, double tatumPeriod, double tatumRef);
#endif

#endif
