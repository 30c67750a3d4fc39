/* The taps' part in the meter ticker: the request from the control thread,
 * the ratio on the consumer's estimates, the switch at the timer's beat tick
 * (tapratio.h).  Apart from the value code so that the application can name
 * a level without the engine. */
#include "tapratio.h"

#include "meterticker_internal.h"

#include <algorithm>
#include <cmath>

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

int tapratio_level(MeterTicker_t *ticker)
{
    const TapState &tap = ticker->tap;
    const unsigned seq = tap.seq.load();
    if (seq != tap.seqSeen.load())
        return tap.requestLevel.load();
    return tap.level.load();
}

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
    const double barLine = std::isfinite(barRef) && barPeriod > 0 ? tapratio_nearest_on_grid(barRef, beat, lastTap) : lastTap;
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
            tap.level.store(tap.ratio.level);
            tap.seqSeen.store(seq);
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
    beat.nextTick.store(ref + std::ceil((reached + period / 2 - ref) / period) * period);
}
