#include "tapratio.h"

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

} // namespace

extern "C" {

double tapratio_nearest_on_grid(double t, double period, double ref)
{
    return ref + std::round((t - ref) / period) * period;
}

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
    ratio->anchor = tapratio_nearest_on_grid(lastTap, beatPeriod, beatRef);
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
    const double near = tapratio_nearest_on_grid(ref, cycle, ratio->anchor);
    ratio->anchor = tapratio_nearest_on_grid(near, period, ref);
    ratio->lastBeat = period;
    estimate[2] = period * r->factor;
    estimate[3] = ratio->anchor;
    if (r->scalesBar)
        estimate[0] *= r->factor;
    return 1;
}

} // extern "C"
