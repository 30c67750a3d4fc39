#include "tapratio.h"

#include "meterticker.h"

#include <algorithm>
#include <cmath>

namespace {

struct LevelRatio {
    int level;
    double factor;
    /* Tracker beats in the shortest stretch where both grids have a beat
     * again: the anchor moves by whole stretches so it keeps its place. */
    int trackerBeatsPerCycle;
    /* Octaves move the whole meter (the tracker's priors pull bar and beat
     * together); three against two divides the same bar otherwise. */
    bool scalesBar;
    const char *name;
};

const LevelRatio levelRatios[] = {
    {TAPLEVEL_X1, 1.0, 1, false, "x1"},
    {TAPLEVEL_X2, 2.0, 2, true, "x2"},
    {TAPLEVEL_X1_2, 0.5, 1, true, "x1/2"},
    {TAPLEVEL_X3_2, 1.5, 3, false, "x3/2"},
    {TAPLEVEL_X2_3, 2.0 / 3.0, 2, false, "x2/3"},
};

const LevelRatio *ratio_of(int level)
{
    for (const LevelRatio &r : levelRatios)
        if (r.level == level)
            return &r;
    return nullptr;
}

/* The point of the grid (period, ref) nearest t. */
double nearest_on_grid(double t, double period, double ref)
{
    return ref + std::round((t - ref) / period) * period;
}

} // namespace

extern "C" {

void taprun_reset(TapRun *run) { run->count = 0; }

double tap_median(double *values, int count)
{
    if (count <= 0)
        return 0.0;
    std::sort(values, values + count);
    return count % 2 ? values[count / 2] : 0.5 * (values[count / 2 - 1] + values[count / 2]);
}

double taprun_add(TapRun *run, double t)
{
    if (run->count > 0) {
        const double gap = t - run->taps[run->count - 1];
        if (!(gap > 0 && gap < TAPRUN_GAP_SECONDS))
            run->count = 0;
    }
    if (run->count == TAPRUN_MOST_TAPS) {
        std::copy(run->taps + 1, run->taps + TAPRUN_MOST_TAPS, run->taps);
        run->count--;
    }
    run->taps[run->count++] = t;
    double intervals[TAPRUN_MOST_TAPS];
    for (int i = 1; i < run->count; i++)
        intervals[i - 1] = run->taps[i] - run->taps[i - 1];
    return tap_median(intervals, run->count - 1);
}

int tapratio_choose(double trackerBeat, double tappedBeat)
{
    if (!(trackerBeat > 0) || !(tappedBeat > 0))
        return TAPLEVEL_TAP;
    int best = TAPLEVEL_TAP;
    double bestDistance = INFINITY;
    for (const LevelRatio &r : levelRatios) {
        const double distance = std::fabs(std::log(trackerBeat * r.factor / tappedBeat));
        if (distance < bestDistance) {
            bestDistance = distance;
            best = r.level;
        }
    }
    const double offBy = std::fabs(trackerBeat * tapratio_factor(best) / tappedBeat - 1.0);
    return offBy <= TAPRATIO_CHOICE_TOLERANCE ? best : TAPLEVEL_TAP;
}

double tapratio_factor(int level)
{
    const LevelRatio *r = ratio_of(level);
    return r ? r->factor : 1.0;
}

const char *tapratio_name(int level)
{
    if (level == TAPLEVEL_TAP)
        return "TAP";
    const LevelRatio *r = ratio_of(level);
    return r ? r->name : "";
}

void tapratio_reset(TapRatio *ratio)
{
    *ratio = TapRatio{TAPLEVEL_NONE, 1.0, 0.0, 0.0, 0.0, 0};
}

void tapratio_begin(TapRatio *ratio, int level, double beatPeriod, double beatRef, double lastTap)
{
    tapratio_reset(ratio);
    ratio->level = level;
    ratio->factor = tapratio_factor(level);
    ratio->trackerBeat = ratio->lastBeat = beatPeriod;
    ratio->anchor = nearest_on_grid(lastTap, beatPeriod, beatRef);
}

int tapratio_apply(TapRatio *ratio, double *estimate)
{
    const LevelRatio *r = ratio_of(ratio->level);
    if (!r)
        return 1;
    const double period = estimate[2], ref = estimate[3];
    if (!(std::fabs(period / ratio->trackerBeat - 1.0) <= TAPRATIO_KEEP_TOLERANCE)) {
        if (++ratio->outside < TAPRATIO_OUTSIDE_ESTIMATES)
            return 0;
        tapratio_reset(ratio);
        return 1;
    }
    ratio->outside = 0;
    // The anchor comes up to this estimate by whole cycles of the last grid,
    // then onto the nearest beat of this one.
    const double cycle = r->trackerBeatsPerCycle * ratio->lastBeat;
    const double near = nearest_on_grid(ref, cycle, ratio->anchor);
    ratio->anchor = nearest_on_grid(near, period, ref);
    ratio->lastBeat = period;
    estimate[2] = period * r->factor;
    estimate[3] = ratio->anchor;
    if (r->scalesBar)
        estimate[0] *= r->factor;
    return 1;
}

} // extern "C"

/* ---- the engine's side ---- */

int tapratio_tap(MeterTicker_t *ticker, double t, double *beat)
{
    TapState &tap = ticker->tap;
    *beat = taprun_add(&tap.run, t);
    if (!(*beat > 0))
        return TAPLEVEL_NONE;
    const bool steady = meterticker_get_confidence(ticker) == CONFIDENCE_LOCKED;
    return tapratio_choose(steady ? tap.trackerBeat.load() : 0.0, *beat);
}

void tapratio_request(MeterTicker_t *ticker, int level, double beat, double lastTap)
{
    TapState &tap = ticker->tap;
    tap.seq.fetch_add(1);
    tap.requestLevel.store(level);
    tap.requestBeat.store(beat);
    tap.requestLastTap.store(lastTap);
    tap.seq.fetch_add(1);
}

int tapratio_level(MeterTicker_t *ticker) { return ticker->tap.level.load(); }

namespace {

/* The taps' own grid: beat on the last tap; bar and tatum keep how many
 * beats and tatums the grid had, the bar its nearest beat. */
void set_tapped_grid(MeterTicker_t *ticker, double beat, double lastTap)
{
    MeterLevelState *levels = ticker->levels;
    const double barPeriod = levels[METERLEVEL_BAR].period.load(), barRef = levels[METERLEVEL_BAR].ref.load();
    const double beatPeriod = levels[METERLEVEL_BEAT].period.load();
    const double tatumPeriod = levels[METERLEVEL_TATUM].period.load();
    const int beats = metergrid_beats_per_bar(barPeriod, beatPeriod);
    const int tatums = metergrid_tatums_per_beat(beatPeriod, tatumPeriod);
    const double barLine = std::isfinite(barRef) && barPeriod > 0 ? nearest_on_grid(barRef, beat, lastTap) : lastTap;
    levels[METERLEVEL_BAR].period.store(beats * beat);
    levels[METERLEVEL_BAR].ref.store(barLine);
    levels[METERLEVEL_BEAT].period.store(beat);
    levels[METERLEVEL_BEAT].ref.store(lastTap);
    levels[METERLEVEL_TATUM].period.store(beat / tatums);
    levels[METERLEVEL_TATUM].ref.store(lastTap);
}

/* The last confident estimate again, through the ratio now in force. */
void store_last_estimate(MeterTicker_t *ticker, double now)
{
    TapState &tap = ticker->tap;
    if (!tap.haveEstimate)
        return;
    double e[6];
    std::copy(tap.estimate, tap.estimate + 6, e);
    if (tapratio_apply(&tap.ratio, e))
        meterticker_store_estimates_at(ticker, now, e[0], e[1], e[2], e[3], e[4], e[5]);
}

} // namespace

void tapratio_take_request(MeterTicker_t *ticker, double now)
{
    TapState &tap = ticker->tap;
    if (tap.ratio.level == TAPLEVEL_TAP && !ticker->hold.load())
        tapratio_reset(&tap.ratio); // the hold was let go: back to the tracker, as any hold
    const unsigned seq = tap.seq.load();
    if (seq != tap.seqSeen && seq % 2 == 0) {
        const int level = tap.requestLevel.load();
        const double beat = tap.requestBeat.load(), lastTap = tap.requestLastTap.load();
        if (tap.seq.load() == seq) {
            tap.seqSeen = seq;
            if (level == TAPLEVEL_TAP) {
                tapratio_reset(&tap.ratio);
                tap.ratio.level = TAPLEVEL_TAP;
                set_tapped_grid(ticker, beat, lastTap);
                tap.grids.fetch_add(1);
            } else if (level == TAPLEVEL_NONE || !tap.haveEstimate) {
                tapratio_reset(&tap.ratio);
                store_last_estimate(ticker, now);
            } else {
                tapratio_begin(&tap.ratio, level, tap.estimate[2], tap.estimate[3], lastTap);
                store_last_estimate(ticker, now);
                // A hold keeps it back: its release rejoins gently then.
                if (!ticker->hold.load())
                    tap.grids.fetch_add(1);
            }
        }
    }
    if (tap.level.load() != tap.ratio.level)
        tap.level.store(tap.ratio.level);
}

void tapratio_store_estimates_at(MeterTicker_t *ticker, double time, double barPeriod, double barRef,
                                 double beatPeriod, double beatRef, double tatumPeriod, double tatumRef)
{
    TapState &tap = ticker->tap;
    double e[6] = {barPeriod, barRef, beatPeriod, beatRef, tatumPeriod, tatumRef};
    if (tatumPeriod > 0 && beatPeriod > 0 && barPeriod > 0) {
        std::copy(e, e + 6, tap.estimate);
        tap.haveEstimate = true;
        tap.trackerBeat.store(beatPeriod);
    }
    const int kept = tapratio_apply(&tap.ratio, e);
    tap.level.store(tap.ratio.level);
    if (kept)
        meterticker_store_estimates_at(ticker, time, e[0], e[1], e[2], e[3], e[4], e[5]);
}

void tapratio_after_beat_tick(MeterTicker_t *ticker)
{
    TapState &tap = ticker->tap;
    const unsigned grids = tap.grids.load();
    if (grids == tap.gridsSeen)
        return;
    tap.gridsSeen = grids;
    MeterLevelState &beat = ticker->levels[METERLEVEL_BEAT];
    const double period = beat.period.load(), ref = beat.ref.load(), reached = beat.prevTick.load();
    if (!(period > 0) || !std::isfinite(reached))
        return;
    ticker->rejoinStep[METERLEVEL_BEAT] = 0.0;
    beat.nextTick.store(ref + std::ceil((reached + period / 2 - ref) / period) * period);
}
