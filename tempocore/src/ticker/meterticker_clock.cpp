/* The MIDI clock's schedule. */
#include "meterticker_internal.h"

namespace {

/* ---- the MIDI clock's schedule ----
 * A device following the clock hears every change of its interval, and the
 * beat grid's corrections (the tracker moving its phase, a bar line pulling
 * the beat) make single beats a few ms shorter or longer: 24 clocks each a
 * quarter of a ms off, which a drum machine plays as swing.  The clock takes
 * such a change up over more clocks instead: each interval stays within
 * clockSlewShare of the tempo's, and the clock never drifts further than
 * clockLagLimit from the grid (past that it follows the grid's intervals, as
 * after a jump of the grid).  Tempo changes need no taking up: the interval
 * is the tempo's own. */
const double clockSlewShare = 0.005;
const double clockLagLimit = 5e-3;

/* A device following the clock counts it for its position, so a stalled
 * timer (or a stream clock that jumped) must not lose clocks: they go late,
 * in order, each with its own time.  At most a bar's worth: beyond that the
 * clock was stopped, not late. */
const int mostClocksOwed = 96;

/* Round time at which a row's scaled phase reaches the whole number n on
 * the grid; NAN beyond the grid's next tick, which is not chosen yet. */
double grid_time_of(const GridSnapshot &grid, double n, double multiplier, double offset)
{
    const double fraction = (n + offset) / multiplier - grid.count;
    if (!(fraction <= 1.0))
        return NAN;
    return grid.prev + fraction * (grid.next - grid.prev);
}

/* When the clock after one sent at lastAt goes, for a grid that has it at
 * gridTime, at a tempo of one clock per `interval`. */
double smoothed_clock_time(double gridTime, double lastAt, double interval)
{
    if (!std::isfinite(lastAt) || !(interval > 0))
        return gridTime;
    const double slack = clockSlewShare * interval;
    const double paced = std::min(std::max(gridTime, lastAt + interval - slack), lastAt + interval + slack);
    return std::min(std::max(paced, gridTime - clockLagLimit), gridTime + clockLagLimit);
}

} // namespace

/* The time the next clock goes, on `grid`; NAN while the clock has no
 * schedule or its next clock lies beyond the grid's next tick. */
double next_clock_time(const MidiClockOut &clock, const TickEntry &row, const GridSnapshot &grid,
                       double period)
{
    if (!std::isfinite(clock.lastIndex))
        return NAN;
    const double gridTime = grid_time_of(grid, clock.lastIndex + 1, row.multiplier, row.offset);
    return smoothed_clock_time(gridTime, clock.lastAt, period / row.multiplier);
}

namespace {

/* Where the schedule stands when the clock may send again (its switch, its
 * Start) or after the grid jumped: from the last clock the grid passed
 * before this round, so that the clocks passed in this round go out, at the
 * grid's times. */
void restart_clock_schedule(MidiClockOut *clock, const TickEntry &row, double reached)
{
    const double passedBefore = std::floor(row.lastScaled);
    const bool continues = passedBefore <= reached && passedBefore >= reached - mostClocksOwed;
    clock->lastIndex = continues ? passedBefore : reached;
    clock->lastAt = NAN;
}

} // namespace

/* The clock row's part of a round: every clock whose time has come by the
 * round's time t, each meant for its own time, at most one ahead of the
 * grid. */
void send_due_clocks(TickEntry *row, const GridSnapshot &grid, const double *phases, double scaled,
                     double period, double t, double antiDelay, double now)
{
    MidiClockOut *clock = static_cast<MidiClockOut *>(row->argument);
    if (!row_can_send(*row) || !std::isfinite(scaled)) {
        clock->lastIndex = clock->lastAt = NAN;
        return;
    }
    const double reached = std::floor(scaled);
    const bool gridJumped = clock->lastIndex < reached - mostClocksOwed || clock->lastIndex > reached + 1;
    if (!std::isfinite(clock->lastIndex) || gridJumped)
        restart_clock_schedule(clock, *row, reached);
    for (int sent = 0; sent < mostClocksOwed && clock->lastIndex <= reached; sent++) {
        const double at = next_clock_time(*clock, *row, grid, period);
        if (!(at <= t))
            break;
        row->handler(phases, row->argument, row->param, now, at - antiDelay);
        clock->lastIndex += 1;
        clock->lastAt = at;
    }
}
