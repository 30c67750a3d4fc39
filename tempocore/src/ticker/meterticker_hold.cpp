/* Hold and rejoin: estimates kept back, and a hold that goes back a while. */
#include "meterticker_internal.h"

void meterticker_store_estimates_at(MeterTicker_t *ticker, double time, double barPeriod, double barRef,
                                    double beatPeriod, double beatRef, double tatumPeriod, double tatumRef)
{
    meterticker_store_estimates(ticker, barPeriod, barRef, beatPeriod, beatRef, tatumPeriod, tatumRef);
    if (ticker->hold.load() || !(tatumPeriod > 0 && beatPeriod > 0 && barPeriod > 0))
        return;
    MeterTickerRecentEstimate &entry = ticker->recent[ticker->recentNext];
    const double values[2 * METERLEVEL_COUNT] = {barPeriod, barRef, beatPeriod, beatRef, tatumPeriod, tatumRef};
    std::copy(values, values + 2 * METERLEVEL_COUNT, entry.values);
    entry.gridBeatPeriod = ticker->gridBeatPeriod.load();
    entry.time = time;
    ticker->recentNext = (ticker->recentNext + 1) % METERTICKER_RECENT_ESTIMATES;
}
namespace {

/* The newest estimate that went in at or before `time`, or null. */
const MeterTickerRecentEstimate *estimate_in_force_at(const MeterTicker_t *ticker, double time)
{
    const MeterTickerRecentEstimate *found = nullptr;
    for (const MeterTickerRecentEstimate &entry : ticker->recent)
        if (entry.time <= time && (!found || entry.time > found->time))
            found = &entry;
    return found;
}

/* The grid's tempo stands for an estimate's only while the two agree: right
 * after a move of the grid its line still holds the tempo before. */
double grid_period_for(double gridPeriod, double estimate)
{
    const double agreeShare = 0.04;
    return gridPeriod > 0 && std::fabs(gridPeriod - estimate) <= agreeShare * estimate ? gridPeriod : estimate;
}

/* Puts a held grid in force: the beat at beatPeriod through a beat at
 * beatRef; bar and tatum keep their share of the beat, from refs[l] (NAN:
 * their next tick). */
void hold_grid(MeterTicker_t *ticker, double beatPeriod, double beatRef, const double *periods,
               const double *refs)
{
    const double scale = beatPeriod / periods[METERLEVEL_BEAT];
    if (!(beatPeriod > 0) || !std::isfinite(beatRef) || !(scale > 0))
        return;
    for (int l = 0; l < METERLEVEL_COUNT; l++) {
        MeterLevelState &state = ticker->levels[l];
        double ref = l == METERLEVEL_BEAT ? beatRef : refs[l];
        if (!std::isfinite(ref))
            ref = state.nextTick.load() > 0 ? state.nextTick.load() : state.ref.load();
        state.period.store(l == METERLEVEL_BEAT ? beatPeriod : periods[l] * scale);
        state.ref.store(ref);
    }
}

/* Hold: the grid runs on along the line through its latest beats, at the
 * tempo the clock had, not at the estimate in force (a whole number of the
 * tracker's accent samples, and off the grid's phase by its last
 * correction). */
void hold_on_grid_line(MeterTicker_t *ticker)
{
    const double at = ticker->gridBeatLineTime.load();
    double periods[METERLEVEL_COUNT];
    const double nextTicks[METERLEVEL_COUNT] = {NAN, NAN, NAN};
    for (int l = 0; l < METERLEVEL_COUNT; l++)
        periods[l] = ticker->levels[l].period.load();
    const double period = grid_period_for(ticker->gridBeatPeriod.load(), periods[METERLEVEL_BEAT]);
    if (period != periods[METERLEVEL_BEAT])
        hold_grid(ticker, period, at, periods, nextTicks);
}

void go_back_if_asked(MeterTicker_t *ticker, double now)
{
    const unsigned asked = ticker->lookbacks.load();
    if (asked == ticker->lookbacksSeen)
        return;
    ticker->lookbacksSeen = asked;
    const MeterTickerRecentEstimate *earlier = estimate_in_force_at(ticker, now - ticker->holdLookback.load());
    if (!ticker->hold.load() || !earlier)
        return;
    double periods[METERLEVEL_COUNT], refs[METERLEVEL_COUNT];
    for (int l = 0; l < METERLEVEL_COUNT; l++) {
        periods[l] = earlier->values[2 * l];
        refs[l] = earlier->values[2 * l + 1];
    }
    const double beatPeriod = grid_period_for(earlier->gridBeatPeriod, periods[METERLEVEL_BEAT]);
    hold_grid(ticker, beatPeriod, refs[METERLEVEL_BEAT], periods, refs);
}

} // namespace

void meterticker_apply_held_estimates(MeterTicker_t *ticker, double now)
{
    const bool held = ticker->hold.load() != 0;
    if (held && !ticker->holdSeen)
        hold_on_grid_line(ticker);
    ticker->holdSeen = held;
    go_back_if_asked(ticker, now);
    if (!ticker->estimatesHeldBack || ticker->hold.load())
        return;
    const double *kept = ticker->heldBack;
    meterticker_store_estimates(ticker, kept[0], kept[1], kept[2], kept[3], kept[4], kept[5]);
}

void meterticker_set_hold(MeterTicker_t *ticker, int on)
{
    tc_logmsg(0, on ? "MeterTicker: grid held" : "MeterTicker: grid released");
    ticker->hold.store(on ? 1 : 0);
}

void meterticker_set_hold_since(MeterTicker_t *ticker, double secondsAgo)
{
    meterticker_set_hold(ticker, 1);
    if (!(secondsAgo > 0))
        return;
    ticker->holdLookback.store(secondsAgo);
    ticker->lookbacks.fetch_add(1);
}

int meterticker_get_hold(MeterTicker_t *ticker) { return ticker->hold.load(); }
