/* The tick rows and the timer's rounds: what each round sends, when the next one
 * is due, and the phases readers see. */
#include "meterticker_internal.h"

/* ---- tick handlers ---- */

namespace {

/* Whether the beat just reached is the one nearest the start of a bar: the
 * bar and beat grids are estimated apart, so the bar tick may fall a little
 * before or after it. */
bool beat_opens_bar(const MidiClockOut *clock, const double *phases)
{
    const double barPeriod = clock->levels[METERLEVEL_BAR].period.load();
    const double beatPeriod = clock->levels[METERLEVEL_BEAT].period.load();
    const double beatsPerBar = barPeriod / beatPeriod;
    const double bar = phases[METERLEVEL_BAR];
    const double position = (bar - std::floor(bar)) * beatsPerBar;
    if (!(beatsPerBar >= 1.0))
        return true; // no bar to wait for
    return position < 0.5 || position > beatsPerBar - 0.5;
}

} // namespace

void midi_clock_at_beat(const double *phases, void *argument, int, double, double sendTime)
{
    MidiClockOut *clock = static_cast<MidiClockOut *>(argument);
    if (clock->enabled.load() && clock->startPending.load() &&
        (!clock->startAtBar.load() || beat_opens_bar(clock, phases))) {
        clock->startPending.store(0);
        midioutput_send_start_at(clock->out, sendTime);
        clock->running.store(1);
        // Switched off meanwhile: as with the notes, the Stop is ours unless
        // the switch took the flag.
        if (!clock->enabled.load() && clock->running.exchange(0))
            midioutput_send_stop_at(clock->out, sendTime);
    }
}

void midi_clock_update(const double *, void *argument, int, double, double sendTime)
{
    MidiClockOut *clock = static_cast<MidiClockOut *>(argument);
    if (clock->enabled.load() && !clock->startPending.load())
        midioutput_send_clock_at(clock->out, sendTime);
}

void send_note_off(MidiNoteOut *note, double sendTime)
{
    midioutput_send_note_off_at(note->out, note->sentChannel.load(), note->sentNote.load(), 0, sendTime);
}

void midi_notes_update(const double *, void *argument, int param, double, double sendTime)
{
    MidiNoteOut *note = static_cast<MidiNoteOut *>(argument);
    if (!note->enabled.load())
        return;
    if (param == 1) {
        const int channel = note->channel.load(), number = note->note.load();
        note->sentChannel.store(channel);
        note->sentNote.store(number);
        midioutput_send_note_on_at(note->out, channel, number, note->velocity, sendTime);
        note->sounding.store(1);
        // Switched off meanwhile: the switch may have looked before the note
        // was sounding, so the Note Off is ours unless it took the flag.
        if (!note->enabled.load() && note->sounding.exchange(0))
            send_note_off(note, sendTime);
    } else if (note->sounding.exchange(0)) {
        // Only a note that sounds: one ended by a switch or a new map is done.
        send_note_off(note, sendTime);
    }
}

void midi_ctrls_update(const double *phases, void *argument, int, double, double sendTime)
{
    MidiCtrlOut *ctrl = static_cast<MidiCtrlOut *>(argument);
    if (!ctrl->enabled.load())
        return;
    int value = (int)(fmod(phases[ctrl->level], 1.0) * 128);
    value = value < 0 ? 0 : value > 127 ? 127 : value;
    midioutput_send_ctrl_at(ctrl->out, ctrl->channel.load(), ctrl->controller.load(), value, sendTime);
}

void init_tick_table(MeterTicker_t *ticker)
{
    MeterLevelState *levels = ticker->levels;
    MidiNoteOut *notes = ticker->notes;
    MidiCtrlOut *ctrls = ticker->ctrls;
    const TickEntry table[METERTICKER_TICK_ROWS + 1] = {
        {METERLEVEL_BAR, 1, 0, metergrid_bar_row, ticker, 0, 0},
        {METERLEVEL_BEAT, 1, 0, meterticker_update_next_tick, &levels[METERLEVEL_BEAT], 0, 0},
        {METERLEVEL_TATUM, 1, 0, metergrid_tatum_tick, ticker, 0, 0},
        {METERLEVEL_BEAT, 1, 0, midi_clock_at_beat, &ticker->clock, 0, 0},
        {METERLEVEL_BEAT, 24, 0, midi_clock_update, &ticker->clock, 0, 0},
        {METERLEVEL_BAR, 1, 0, midi_notes_update, &notes[METERLEVEL_BAR], 1, 0},
        {METERLEVEL_BAR, 1, 0.2, midi_notes_update, &notes[METERLEVEL_BAR], 0, 0},
        {METERLEVEL_BEAT, 1, 0, midi_notes_update, &notes[METERLEVEL_BEAT], 1, 0},
        {METERLEVEL_BEAT, 1, 0.2, midi_notes_update, &notes[METERLEVEL_BEAT], 0, 0},
        {METERLEVEL_TATUM, 1, 0, midi_notes_update, &notes[METERLEVEL_TATUM], 1, 0},
        {METERLEVEL_TATUM, 1, 0.2, midi_notes_update, &notes[METERLEVEL_TATUM], 0, 0},
        {METERLEVEL_BAR, 128, 0, midi_ctrls_update, &ctrls[METERLEVEL_BAR], 0, 0},
        {METERLEVEL_BEAT, 128, 0, midi_ctrls_update, &ctrls[METERLEVEL_BEAT], 0, 0},
        {METERLEVEL_TATUM, 16, 0, midi_ctrls_update, &ctrls[METERLEVEL_TATUM], 0, 0},
        {0, 0, 0, nullptr, nullptr, 0, 0},
    };
    for (int row = 0; row <= METERTICKER_TICK_ROWS; row++)
        ticker->ticks[row] = table[row];
}

/* Whether a row or callback wraps in this round: its fraction fell back
 * (C fmod keeps the sign, which decides the cases below 0), or, from 0 up,
 * its scaled phase passed a whole number since the last round even though
 * the fraction came back no smaller (a round exactly one step after the
 * last, or a timer that stalled for longer than a step). */
bool passed_whole_number(double lastFraction, double fraction, double lastScaled, double scaled)
{
    return lastFraction > fraction || (lastScaled >= 0 && std::floor(scaled) > std::floor(lastScaled));
}

/* ---- timer side ---- */

namespace {

/* Anchors the ticks on the first estimate; false while there is none. */
bool start_ticking(MeterTicker_t *ticker, double now)
{
    if (ticker->ticking)
        return true;
    if (!meterticker_has_estimates(ticker)) {
        if (ticker->waitsForEstimates++ % waitsPerLogLine == 0)
            tc_logmsg(0, "Meterticker: waiting for period estimates ...");
        return false;
    }
    meterticker_place_first_ticks(ticker, now);
    ticker->ticking = true;
    return true;
}

/* When the tracker's grid moved (a release of Hold, a new tempo, a phase
 * correction), the advance has chosen the grid point nearest one period on,
 * up to half a period early or late.  A move of more than a quarter of the
 * period is taken up in two ticks: half now, the rest at the next advance,
 * which then lands on the grid.  No interval is more than a quarter off the
 * tracker's period, so the MIDI clock on it keeps its count and pace. */
void limit_grid_move(MeterTicker_t *ticker, int level)
{
    MeterLevelState &state = ticker->levels[level];
    const double reached = state.prevTick.load(), chosen = state.nextTick.load(), period = state.period.load();
    const double move = chosen - reached - period;
    if (!(period > 0) || !(reached > 0) || std::fabs(move) <= largestMoveShare * period)
        return;
    const double half = std::max(-largestMoveShare * period, std::min(largestMoveShare * period, move / 2));
    state.nextTick.store(reached + period + half);
}

/* The beat's ticks run on a line through the tracker's latest grid points.
 * The tracker's period is a whole number of its accent samples (5.8 ms
 * steps), so its grid runs a little fast or slow and its next estimate pulls
 * it back by an accent sample: beats on it would be a few ms short for
 * seconds and then one long.  The line through the points averages that
 * out; the notes, the clock and the tempo outputs all follow it, so they
 * keep one tempo and one phase.  A grid point off the line by more than the
 * accent samples explain is a move of the band (a new tempo, a new phase, a
 * release of Hold): the line starts again from the new grid's points and the
 * ticks take the grid's own until it has a few.
 * Until the line has that many beats the tracker's grid stands: a line
 * through two or three of them says more of one correction than of the tempo. */
const int fewestBeatsOnTheLine = 6;

double line_tolerance(double period)
{
    const double accentSamples = 15e-3;
    const double share = 0.03;
    return std::max(accentSamples, share * period);
}

/* The tracker's grid point nearest the beat's chosen next tick: the point
 * itself, or the one a move of more than a quarter period heads for. */
double tracker_grid_point(const MeterLevelState &beat)
{
    const double period = beat.period.load(), ref = beat.ref.load(), next = beat.nextTick.load();
    if (!(period > 0) || !std::isfinite(ref))
        return next;
    return ref + std::round((next - ref) / period) * period;
}

void place_beat_on_line(MeterTicker_t *ticker)
{
    MeterLevelState &beat = ticker->levels[METERLEVEL_BEAT];
    GridTempo_t *line = &ticker->gridTempo;
    const double count = beat.tickCount.load() + 1.0; // the tick just chosen
    const double gridPoint = tracker_grid_point(beat);
    const double estimate = beat.period.load();
    if (line->size >= fewestBeatsOnTheLine &&
        !(std::fabs(gridPoint - gridtempo_time_at(line, count)) <= line_tolerance(estimate)))
        gridtempo_reset(line);
    gridtempo_add_tick(line, count, gridPoint, estimate);
    const double period = line->size >= fewestBeatsOnTheLine ? gridtempo_period(line) : NAN;
    if (period > 0)
        beat.nextTick.store(gridtempo_time_at(line, count));
    ticker->gridBeatPeriod.store(period > 0 ? period : 0.0);
    ticker->gridBeatLineTime.store(period > 0 ? beat.prevTick.load() : NAN);
}

/* A new estimate that moves the grid (a new tempo, a release of Hold) moves
 * the beat's next tick at once rather than at the advance after it, which
 * was placed on the old grid: the beat reaches the new grid a beat sooner.
 * Corrections the line takes up stay where they are, and so does a tick
 * the round (at time t) would move behind it. */
void move_beat_onto_new_grid(MeterTicker_t *ticker, double t)
{
    MeterLevelState &beat = ticker->levels[METERLEVEL_BEAT];
    // A tap's new level takes over at the beat tick (tapratio_after_beat_tick).
    if (ticker->tap.grids.load() != ticker->tap.gridsSeen)
        return;
    const unsigned stored = ticker->estimatesStored.load(std::memory_order_acquire);
    if (stored == ticker->estimatesSeen)
        return; // each estimate is looked at once, in the first round after it
    ticker->estimatesSeen = stored;
    const double period = beat.period.load(), ref = beat.ref.load();
    ticker->beatPeriodBefore = ticker->beatPeriodSeen > 0 ? ticker->beatPeriodSeen : period;
    ticker->beatPeriodSeen = period;
    // While the tracker is still settling on the new tempo its estimates
    // differ: a tick moved by one of them could end a beat far off the tempo
    // it settles on.  The advance takes the grid then.
    const double settledShare = 0.01;
    if (!(std::fabs(period - ticker->beatPeriodBefore) <= settledShare * period))
        return;
    const double reached = beat.prevTick.load(), placed = beat.nextTick.load();
    if (!(period > 0) || !std::isfinite(ref) || !(reached > 0) || !(placed > t))
        return;
    const double tolerance = line_tolerance(period);
    if (std::fabs(placed - (ref + std::round((placed - ref) / period) * period)) <= tolerance)
        return; // on the grid in force
    const double gridPoint = ref + std::round((reached + period - ref) / period) * period;
    if (std::fabs(gridPoint - placed) <= tolerance || !(gridPoint > t))
        return;
    beat.nextTick.store(gridPoint);
    limit_grid_move(ticker, METERLEVEL_BEAT);
    if (!(beat.nextTick.load() > t)) {
        beat.nextTick.store(placed);
        return;
    }
    gridtempo_reset(&ticker->gridTempo);
    ticker->gridBeatPeriod.store(0.0);
    ticker->gridBeatLineTime.store(NAN);
    metergrid_beat_moved(ticker);
}

} // namespace

int meterticker_timer_step(MeterTicker_t *ticker, double now)
{
    if (!start_ticking(ticker, now))
        return waitForEstimatesMs;
    meterticker_timer_round(ticker, now);
    return roundPauseMs;
}

double meterticker_timer_step_until(MeterTicker_t *ticker, double now)
{
    if (!start_ticking(ticker, now))
        return now + waitForEstimatesMs / 1000.0;
    meterticker_timer_round(ticker, now);
    return meterticker_next_due(ticker);
}

/* The time t (clock + anti-delay) after t0 at which fmod(phase x multiplier
 * - offset, 1) next falls back, for a level at full phase `phase` at t0;
 * the level's next tick when that lies beyond it (the advance there moves
 * the grid).  C fmod keeps the sign, so the fraction falls back when the
 * scaled phase passes a whole number other than 0. */
double wrap_due(const MeterLevelState &state, double phase, double multiplier, double offset)
{
    const double prev = state.prevTick.load(), next = state.nextTick.load();
    double target = std::floor(phase * multiplier - offset) + 1.0;
    if (target == 0.0)
        target = 1.0;
    const double fraction = (target + offset) / multiplier - state.tickCount.load();
    if (!(fraction < 1.0))
        return next;
    return prev + fraction * (next - prev);
}

namespace {

GridSnapshot take_grid_snapshot(const MeterLevelState &state)
{
    return {state.prevTick.load(), state.nextTick.load(), (double)state.tickCount.load()};
}

} // namespace

/* Whether a row's next wrap can send anything.  A row whose output is
 * switched off is still walked in every round, so its fraction stays
 * current, but it sets no deadline: the phase controllers alone would wake
 * the timer hundreds of times a second for nothing.  A switch wakes the
 * timer (meterticker_outputs_changed), which then sees the row. */
bool row_can_send(const TickEntry &row)
{
    if (row.handler == midi_ctrls_update)
        return static_cast<const MidiCtrlOut *>(row.argument)->enabled.load() != 0;
    if (row.handler == midi_notes_update) {
        const MidiNoteOut *note = static_cast<const MidiNoteOut *>(row.argument);
        return row.param == 1 ? note->enabled.load() != 0 : note->sounding.load() != 0;
    }
    if (row.handler == midi_clock_update) {
        const MidiClockOut *clock = static_cast<const MidiClockOut *>(row.argument);
        return clock->enabled.load() != 0 && clock->startPending.load() == 0;
    }
    if (row.handler == midi_clock_at_beat) {
        const MidiClockOut *clock = static_cast<const MidiClockOut *>(row.argument);
        return clock->enabled.load() != 0 && clock->startPending.load() != 0;
    }
    return true;
}

namespace {

/* When a row sends next: the clock at its own schedule while it has one,
 * every other row at its next wrap. */
double row_due(const MeterLevelState &state, const TickEntry &row, double phase)
{
    if (row.handler == midi_clock_update) {
        const MidiClockOut &clock = *static_cast<const MidiClockOut *>(row.argument);
        const double scheduled = next_clock_time(clock, row, take_grid_snapshot(state), state.period.load());
        if (std::isfinite(scheduled))
            return scheduled;
    }
    return wrap_due(state, phase, row.multiplier, row.offset);
}

/* Earliest due time over the tick rows of one level that can send, at most
 * its next tick. */
double level_due(MeterTicker_t *ticker, int level, double t0)
{
    const MeterLevelState &state = ticker->levels[level];
    const double phase = meterticker_full_phase(&state, t0);
    double due = state.nextTick.load();
    for (const TickEntry *row = ticker->ticks; row->handler; row++)
        if (row->level == level && row_can_send(*row))
            due = std::min(due, row_due(state, *row, phase));
    return due;
}

/* The earlier of due and the observer's next step of its own. */
double observer_due(MeterTicker_t *ticker, const double *phases, double due)
{
    const MeterTickerObserver *observer = ticker->observer.load(std::memory_order_acquire);
    const double steps = observer ? observer->beatSteps.load() : 0.0;
    if (!(steps > 0))
        return due;
    return std::min(due, wrap_due(ticker->levels[METERLEVEL_BEAT], phases[METERLEVEL_BEAT], steps, 0.0));
}

} // namespace

double meterticker_next_due(MeterTicker_t *ticker)
{
    // Worked out on the last round's time (clock + anti-delay + lead, held
    // when the clock stepped back), returned on the stream clock.
    const double t0 = ticker->lastRoundTime;
    const double antiDelay = ticker->antiDelay.load() + ticker->roundLead;
    const double fixedPace = t0 + roundPauseSeconds - antiDelay;
    double phases[METERLEVEL_COUNT];
    double due = t0 + longestPauseSeconds;
    for (int l = 0; l < METERLEVEL_COUNT; l++) {
        // A tick still at or behind the round (a stall, a level without a
        // grid) advances one period per round, at the fixed pace.
        if (!(ticker->levels[l].nextTick.load() > t0))
            return fixedPace;
        phases[l] = meterticker_full_phase(&ticker->levels[l], t0);
        due = std::min(due, level_due(ticker, l, t0));
    }
    if (!callbacks_due(ticker, phases, &due))
        due = std::min(due, t0 + roundPauseSeconds);
    due = observer_due(ticker, phases, due);
    if (!(due > t0))
        return fixedPace;
    return due - antiDelay + dueRoundingMargin;
}

namespace {

/* The round time (clock + anti-delay + lead) at which a row that has just
 * wrapped at scaled phase `scaled` passed its whole number, on the grid the
 * round started from; the round's own time t when that cannot be told or
 * lies before the grid's previous tick (a stall). It is the moment the row's
 * message is meant for. */
double wrap_time(const GridSnapshot &grid, double scaled, double multiplier, double offset, double t)
{
    const double fraction = (std::floor(scaled) + offset) / multiplier - grid.count;
    // A tick itself is the grid's next tick to the bit: levels that tick
    // together send for the same moment.
    const double at = fraction >= 1.0 ? grid.next : grid.prev + fraction * (grid.next - grid.prev);
    if (!(fraction >= 0.0) || !(at <= t))
        return t;
    return at;
}

} // namespace

void meterticker_place_first_ticks(MeterTicker_t *ticker, double now)
{
    for (MeterLevelState &state : ticker->levels) {
        double period = state.period.load();
        double ref = state.ref.load();
        if (!(period > 0))
            continue;
        long long k = (long long)ceil((now - ref) / period);
        state.nextTick.store(k * period + ref);
    }
    metergrid_place(ticker);
}

int meterticker_beats_per_bar(const MeterTicker_t *ticker) { return ticker->grid.beatsPerBar; }
int meterticker_beat_in_bar(const MeterTicker_t *ticker) { return ticker->grid.beatInBar; }

void meterticker_timer_round(MeterTicker_t *ticker, double now)
{
    // The rounds' time never runs backwards: a stream clock that steps back
    // a little (an audio server correcting its estimate) or a smaller
    // anti-delay would otherwise make fractions fall back and fire ticks.
    const double antiDelay = ticker->antiDelay.load();
    const double lead = ticker->midiOut ? midioutput_lead_seconds(ticker->midiOut) : 0.0;
    double t = now + antiDelay + lead;
    if (ticker->roundsStarted && t < ticker->lastRoundTime) {
        now += ticker->lastRoundTime - t;
        t = ticker->lastRoundTime;
    }
    ticker->roundsStarted = true;
    ticker->lastRoundTime = t;
    ticker->roundLead = lead;

    move_beat_onto_new_grid(ticker, t);
    double phases[METERLEVEL_COUNT];
    GridSnapshot grids[METERLEVEL_COUNT];
    for (int l = 0; l < METERLEVEL_COUNT; l++) {
        phases[l] = meterticker_full_phase(&ticker->levels[l], t);
        grids[l] = take_grid_snapshot(ticker->levels[l]);
    }
    // A level whose next tick has been reached is advanced even when its
    // fraction did not fall back (it stays at 0 while clamped): otherwise a
    // tick reached in the very first round, or one that is still behind the
    // clock after a stall longer than a period, would stop the level for good.
    bool tickDue[METERLEVEL_COUNT];
    for (int l = 0; l < METERLEVEL_COUNT; l++)
        tickDue[l] = t >= ticker->levels[l].nextTick.load();
    for (TickEntry *row = ticker->ticks; row->handler; row++) {
        double scaled = phases[row->level] * row->multiplier - row->offset;
        double x = fmod(scaled, 1.0);
        bool wrapped = passed_whole_number(row->last, x, row->lastScaled, scaled);
        if ((row->handler == meterticker_update_next_tick || row->handler == metergrid_tatum_tick) &&
            tickDue[row->level])
            wrapped = true;
        if (row->handler == midi_clock_update) {
            send_due_clocks(row, grids[row->level], phases, scaled, ticker->levels[row->level].period.load(), t,
                            antiDelay, now);
        } else if (wrapped) {
            const double meantFor = wrap_time(grids[row->level], scaled, row->multiplier, row->offset, t) - antiDelay;
            row->handler(phases, row->argument, row->param, now, meantFor);
            if (row->handler == meterticker_update_next_tick) {
                ticker->lastTickTime[row->level] = meantFor;
                limit_grid_move(ticker, row->level);
                tapratio_after_beat_tick(ticker);
                if (row->level == METERLEVEL_BEAT)
                    place_beat_on_line(ticker);
                metergrid_follow_beat(ticker, meantFor);
            } else if (row->handler == metergrid_tatum_tick) {
                ticker->lastTickTime[row->level] = meantFor;
            }
        }
        row->last = x;
        row->lastScaled = scaled;
    }
    // What the phase callbacks send is meant for the phases' moment, as the
    // ticks' messages are.
    call_phase_callbacks(ticker, phases, t - antiDelay);
    if (const MeterTickerObserver *observer = ticker->observer.load(std::memory_order_acquire))
        observer->round(observer->udata, ticker, phases, now);
}

void meterticker_update_next_tick(const double *, void *state, int, double now, double)
{
    prediction_select_next_beat(static_cast<MeterLevelState *>(state), now);
}

/* ---- readers ---- */

double meterticker_full_phase(const MeterLevelState *state, double t)
{
    double prev = state->prevTick.load();
    double next = state->nextTick.load();
    double ratio = (t - prev) / (next - prev);
    // Written so that a NaN ratio stays NaN.
    return state->tickCount.load() + (1 < ratio ? 1.0 : ratio);
}

void meterticker_get_phases_at(MeterTicker_t *ticker, double now, double *phases)
{
    double t = now + ticker->antiDelay.load();
    for (int l = 0; l < METERLEVEL_COUNT; l++)
        phases[l] = meterticker_full_phase(&ticker->levels[l], t);
}

void meterticker_get_phases(MeterTicker_t *ticker, double *phases)
{
    meterticker_get_phases_at(ticker, sequencer_get_current_time(ticker->sequencer), phases);
}

double meterticker_get_phase(MeterTicker_t *ticker, int meterlevel)
{
    assert(meterlevel > 0 && meterlevel < METERLEVEL_COUNT);
    double t = sequencer_get_current_time(ticker->sequencer) + ticker->antiDelay.load();
    return meterticker_full_phase(&ticker->levels[meterlevel], t);
}

double meterticker_get_level(MeterTicker_t *ticker) { return ticker->level.load(); }
double meterticker_get_nonbeatyness(MeterTicker_t *ticker) { return ticker->nonBeatyness.load(); }
double meterticker_grid_beat_period(MeterTicker_t *ticker)
{
    const double period = ticker->gridBeatPeriod.load();
    return period > 0 ? period : ticker->levels[METERLEVEL_BEAT].period.load();
}

double meterticker_get_bpm(MeterTicker_t *ticker) { return 60.0 / meterticker_grid_beat_period(ticker); }
void meterticker_set_anti_delay(MeterTicker_t *ticker, double seconds) { ticker->antiDelay.store(seconds); }
double meterticker_get_anti_delay(MeterTicker_t *ticker) { return ticker->antiDelay.load(); }

const MeterLevelState *meterticker_level_state(const MeterTicker_t *ticker, int level)
{
    return &ticker->levels[level];
}

double meterticker_round_lead(const MeterTicker_t *ticker) { return ticker->roundLead; }
double meterticker_last_tick_time(const MeterTicker_t *ticker, int level) { return ticker->lastTickTime[level]; }
double meterticker_grid_beat_line_time(MeterTicker_t *ticker) { return ticker->gridBeatLineTime.load(); }
