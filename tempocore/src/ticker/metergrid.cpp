#include "metergrid.h"

#include "meterticker_internal.h"

#include <cmath>

namespace {

/* Bars of more beats (and even) are two bars. */
const int longestBar = 6;
/* Where the periods say nothing. */
const int usualBeatsPerBar = 4;

/* The bar's phase runs (b + the beat's fraction) / barBeats through the bar, b
 * the beat in progress: the bar's interval spans the bar's beats at the
 * beat's current interval, and its end is the beat's next tick itself when
 * that ends the bar. */
void anchor_bar(MeterTicker_t *ticker)
{
    const MeterGrid &grid = ticker->grid;
    const MeterLevelState &beat = ticker->levels[METERLEVEL_BEAT];
    MeterLevelState &bar = ticker->levels[METERLEVEL_BAR];
    const double prev = beat.prevTick.load(), next = beat.nextTick.load(), interval = next - prev;
    const int b = grid.beatInBar, left = grid.barBeats - 1 - b;
    bar.prevTick.store(prev - b * interval);
    bar.nextTick.store(left == 0 ? next : next + left * interval);
}

} // namespace

int metergrid_beats_per_bar(double barPeriod, double beatPeriod)
{
    const double ratio = barPeriod / beatPeriod;
    if (!std::isfinite(ratio) || !(ratio > 0))
        return usualBeatsPerBar;
    int n = (int)std::lround(std::fmin(ratio, 64.0));
    if (n < 2)
        n = 2;
    if (n > longestBar && n % 2 == 0)
        n /= 2;
    return n;
}

int metergrid_tatums_per_beat(double beatPeriod, double tatumPeriod)
{
    const double ratio = beatPeriod / tatumPeriod;
    if (!std::isfinite(ratio) || !(ratio > 1))
        return 1;
    return (int)std::lround(std::fmin(ratio, 64.0));
}

int metergrid_beat_in_tracker_bar(double t, double barPeriod, double barRef, double beatPeriod, int beatsPerBar)
{
    if (!(barPeriod > 0 && beatPeriod > 0 && beatsPerBar > 0) || !std::isfinite(t - barRef))
        return 0;
    const double intoBar = t - (barRef + std::floor((t - barRef) / barPeriod) * barPeriod);
    if (barPeriod - intoBar < beatPeriod / 2)
        return 0; // nearest the next bar line
    const long beats = std::lround(intoBar / beatPeriod);
    return (int)(((beats % beatsPerBar) + beatsPerBar) % beatsPerBar);
}

int metergrid_bar_length(int beatsPerBar, int beatInTrackerBar)
{
    if (beatInTrackerBar <= 0 || beatInTrackerBar >= beatsPerBar)
        return beatsPerBar;
    const int shorter = beatsPerBar - beatInTrackerBar;
    return 2 * shorter >= beatsPerBar ? shorter : shorter + beatsPerBar;
}

void metergrid_place(MeterTicker_t *ticker)
{
    MeterGrid &grid = ticker->grid;
    const MeterLevelState &beat = ticker->levels[METERLEVEL_BEAT];
    MeterLevelState &bar = ticker->levels[METERLEVEL_BAR];
    MeterLevelState &tatum = ticker->levels[METERLEVEL_TATUM];
    const double first = beat.nextTick.load(), period = beat.period.load();
    const int n = metergrid_beats_per_bar(bar.period.load(), period);
    const int upcoming = metergrid_beat_in_tracker_bar(first, bar.period.load(), bar.ref.load(), period, n);
    grid.beatsPerBar = grid.barBeats = n;
    grid.beatInBar = (upcoming + n - 1) % n;
    grid.tatumsPerBeat = metergrid_tatums_per_beat(period, tatum.period.load());
    grid.tatumInBeat = grid.tatumsPerBeat - 1;
    // Until the first beat every level runs from 0 (no tick yet): the bar's
    // phase reaches (b + 1) / n there, where the beat's intervals take over.
    const int b = grid.beatInBar;
    bar.nextTick.store(b == n - 1 ? first : first * n / (b + 1));
    tatum.nextTick.store(first);
}

void metergrid_follow_beat(MeterTicker_t *ticker, double meantFor)
{
    MeterGrid &grid = ticker->grid;
    const MeterLevelState &beat = ticker->levels[METERLEVEL_BEAT];
    MeterLevelState &bar = ticker->levels[METERLEVEL_BAR];
    if (++grid.beatInBar >= grid.barBeats) {
        grid.beatInBar = 0;
        bar.tickCount.store(bar.tickCount.load() + 1);
        ticker->lastTickTime[METERLEVEL_BAR] = meantFor;
        const double period = beat.period.load(), barPeriod = bar.period.load();
        grid.beatsPerBar = metergrid_beats_per_bar(barPeriod, period);
        const int inTrackerBar =
            metergrid_beat_in_tracker_bar(beat.prevTick.load(), barPeriod, bar.ref.load(), period, grid.beatsPerBar);
        grid.barBeats = metergrid_bar_length(grid.beatsPerBar, inTrackerBar);
    }
    anchor_bar(ticker);
}

void metergrid_beat_moved(MeterTicker_t *ticker)
{
    anchor_bar(ticker);
    const MeterGrid &grid = ticker->grid;
    const MeterLevelState &beat = ticker->levels[METERLEVEL_BEAT];
    MeterLevelState &tatum = ticker->levels[METERLEVEL_TATUM];
    const double prev = beat.prevTick.load(), next = beat.nextTick.load();
    const int j = grid.tatumInBeat, k = grid.tatumsPerBeat;
    const double following = j >= k - 1 ? next : prev + (j + 1) * (next - prev) / k;
    if (following > tatum.prevTick.load())
        tatum.nextTick.store(following);
}

void metergrid_tatum_tick(const double *, void *argument, int, double, double)
{
    MeterTicker_t *ticker = static_cast<MeterTicker_t *>(argument);
    MeterGrid &grid = ticker->grid;
    const MeterLevelState &beat = ticker->levels[METERLEVEL_BEAT];
    MeterLevelState &tatum = ticker->levels[METERLEVEL_TATUM];
    const double reached = tatum.nextTick.load();
    const double prev = beat.prevTick.load(), next = beat.nextTick.load();
    if (reached == prev) {
        // The beat ticked in this round (its row comes first): a new beat.
        grid.tatumsPerBeat = metergrid_tatums_per_beat(beat.period.load(), tatum.period.load());
        grid.tatumInBeat = 0;
    } else if (grid.tatumInBeat + 1 < grid.tatumsPerBeat) {
        grid.tatumInBeat++;
    }
    const int j = grid.tatumInBeat, k = grid.tatumsPerBeat;
    double following = j == k - 1 ? next : prev + (j + 1) * (next - prev) / k;
    if (!(following > reached))
        following = reached + (next - prev) / k; // never a tick without an interval
    tatum.prevTick.store(reached);
    tatum.nextTick.store(following);
    tatum.tickCount.store(tatum.tickCount.load() + 1);
}

void metergrid_bar_row(const double *, void *, int, double, double) {}
