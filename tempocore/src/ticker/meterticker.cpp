#include "meterticker.h"

#include "meterTrackerC.h"

#include <samplerate.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <vector>
#include <mutex>
#include <thread>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

const int trackerSampleRate = 44100;
/* The tracker looks at band envelopes of a few hundred Hz; the fastest sinc
 * converter keeps those intact at a fraction of the better ones' cost. */
const int resamplerQuality = SRC_SINC_FASTEST;
/* How often the timer looks for the first estimate the confidence gate lets
 * through: the first tick follows it by at most this much plus a beat. */
const int waitForEstimatesMs = 50;
/* The waiting is logged twice a second. */
const unsigned waitsPerLogLine = 500 / waitForEstimatesMs;
const int roundPauseMs = 1;
/* Pause after a round when the next due event cannot be told (no grid yet,
 * a level whose tick is still behind the clock, the registry busy): the old
 * fixed pace, so nothing is ever more than this late. */
const double roundPauseSeconds = 1e-3;
/* Added to a computed due time, so that the round at that time sees the wrap
 * (or reaches the tick) despite rounding in the phase and anti-delay
 * arithmetic. */
const double dueRoundingMargin = 1e-9;
/* Added to each deadline of the timer thread: the stream clock may run a
 * little slower than the monotonic one and is read in single precision. */
const double deadlineMarginSeconds = 20e-6;
/* A round that found nothing due means the stream clock had not reached the
 * deadline (a coarse single-precision reading late in a long session); look
 * again after at least this long instead of at once. */
const double idleRoundRetrySeconds = 0.25e-3;
/* How far ahead of their moment rounds may run together (see
 * run_rounds_ahead): about the pace at which new estimates come in. */
const double roundsAheadSeconds = 10e-3;
/* Upper bound on one sleep of the timer thread. */
const double longestPauseSeconds = 0.5;
/* Bound on how long close waits for a round or callback in progress. */
const int timerStopGraceMs = 2000;
/* Bound on how long close waits for a cancelled timer thread to end. */
const int timerCancelGraceMs = 500;
const double callbackMultiplier[METERLEVEL_COUNT] = {64.0, 32.0, 16.0};
/* The most a tick interval may differ from the tracker's period when the
 * grid moves (a release of Hold, a new tempo, a new phase): larger moves are
 * taken up over two ticks. */
const double largestMoveShare = 0.25;
const char *const levelNames[METERLEVEL_COUNT] = {"BAR", "BEAT", "TATUM"};
const int levelNotes[METERLEVEL_COUNT] = {64, 65, 66};
const int levelControllers[METERLEVEL_COUNT] = {64, 65, 66};

/* ---- tick handlers ---- */

void printout_on_beat(const double *phases, void *argument, int, double now, double)
{
    MeterTicker_t *ticker = static_cast<MeterTicker_t *>(argument);
    char marker[9] = "        ";
    // fmod keeps the sign: a phase still below 0 (negative anti-delay at the
    // start) counts from the end of the bar; a NaN phase gets no mark.
    double position = fmod(phases[METERLEVEL_BAR] * 8 + 0.5, 8);
    if (position < 0)
        position += 8;
    if (position >= 0 && position < 8)
        marker[(int)position] = '#';
    if (!ticker->printout.load())
        return;
    const MeterLevelState &bar = ticker->levels[METERLEVEL_BAR];
    const MeterLevelState &beat = ticker->levels[METERLEVEL_BEAT];
    const MeterLevelState &tatum = ticker->levels[METERLEVEL_TATUM];
    printf("%f  %s  %5.1f %5.1f tdev: %+5.1f%% k=%d %4.1f %4.1f  %5.1f\n", now, marker, 60 / beat.period.load(),
           60 / (beat.nextTick.load() - beat.prevTick.load()), beat.tdev.load() * 100, beat.gridIndex.load(),
           60 / bar.period.load(), 60 / (bar.nextTick.load() - bar.prevTick.load()), 60 / tatum.period.load());
}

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

/* sendTime NAN: at once (the control thread's switches). */
void send_note_off(MidiNoteOut *note, double sendTime = NAN)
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

/* ---- construction ---- */

void init_levels(MeterTicker_t *ticker)
{
    for (int l = 0; l < METERLEVEL_COUNT; l++) {
        MeterLevelState &state = ticker->levels[l];
        state.name = levelNames[l];
        state.level = l;
        state.estimator = prediction_estimate_lse;
        state.selector = prediction_select_next_beat;
    }
}

void init_midi_records(MeterTicker_t *ticker)
{
    ticker->clock.out = ticker->midiOut;
    ticker->clock.levels = ticker->levels;
    for (int l = 0; l < METERLEVEL_COUNT; l++) {
        ticker->notes[l].out = ticker->midiOut;
        ticker->notes[l].note.store(levelNotes[l]);
        ticker->notes[l].sentNote.store(levelNotes[l]);
        ticker->ctrls[l].out = ticker->midiOut;
        ticker->ctrls[l].level = l;
        ticker->ctrls[l].controller.store(levelControllers[l]);
    }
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
        {METERLEVEL_BEAT, 1, 0, printout_on_beat, ticker, 0, 0},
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

/* The parts every ticker has: record, tracker, levels, tick table. */
MeterTicker_t *new_ticker()
{
    MeterTicker_t *ticker = new (std::nothrow) MeterTicker_t();
    if (!ticker)
        return nullptr;
    try {
        ticker->tracker = mTracker_init(trackerSampleRate);
    } catch (const std::exception &) {
        ticker->tracker = nullptr;
    }
    if (!ticker->tracker) {
        delete ticker;
        return nullptr;
    }
    init_levels(ticker);
    init_tick_table(ticker);
    confidencegate_reset(&ticker->gate);
    return ticker;
}

void attach_midi(MeterTicker_t *ticker, MidiOut_t *midiOut)
{
    ticker->midiOut = midiOut;
    init_midi_records(ticker);
}

void release_registry(MeterTicker_t *ticker)
{
    PhaseCallback *node = ticker->callbacks.exchange(nullptr);
    while (node) {
        PhaseCallback *next = node->next.load();
        delete node;
        node = next;
    }
}

/* Tickers whose timer thread was left running (stuck in a callback) keep
 * their record to the end of the process, since the thread reads it; a list
 * that is never freed keeps them reachable on purpose. Only closing touches it. */
std::mutex abandonedTickersLock;
std::vector<MeterTicker_t *> *abandonedTickers = new std::vector<MeterTicker_t *>;

void keep_abandoned_ticker(MeterTicker_t *ticker)
{
    std::lock_guard<std::mutex> hold(abandonedTickersLock);
    abandonedTickers->push_back(ticker);
}

void release_ticker(MeterTicker_t *ticker)
{
    if (ticker->midiOut && ticker->ownsMidiOut)
        midioutput_release(ticker->midiOut);
    mTracker_close(ticker->tracker);
    if (ticker->resampler)
        src_delete(ticker->resampler);
    release_registry(ticker);
    delete ticker;
}

/* Sleeps until the monotonic deadline, but wakes at once when close sets
 * stop or a switch came after `changesSeen` (the deadline was worked out
 * without it). */
void timer_pause_until(MeterTicker_t *ticker, std::chrono::steady_clock::time_point deadline, unsigned changesSeen)
{
    std::unique_lock<std::mutex> hold(ticker->wakeLock);
    ticker->wake.wait_until(hold, deadline, [ticker, changesSeen] {
        return ticker->stop.load() != 0 || ticker->outputChanges.load() != changesSeen;
    });
}

/* The kernel may defer a timer wake-up by the thread's slack (50 us by
 * default) to batch it with others; the timer's deadlines are the MIDI
 * send times, so ask for none. */
void sharpen_timer_wakeups()
{
#ifdef __linux__
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

/* How long the timer thread sleeps after a step at stream time now whose
 * next step is due at stream time due. */
double timer_pause_seconds(double now, double due, double previousDue)
{
    double pause = due - now;
    if (std::isnan(pause))
        return roundPauseSeconds; // a clock that gives no time: the fixed pace
    if (due == previousDue)
        pause = std::max(pause, idleRoundRetrySeconds);
    if (pause <= 0)
        return 0.0; // the round itself took until the next one was due
    return std::min(pause, longestPauseSeconds) + deadlineMarginSeconds;
}

/* Whether rounds may run before their moment: only for an output that
 * writes each message at the time it carries (a JACK MIDI port, which has a
 * lead), and while no tempo output reads its own clock in the round. */
bool may_run_rounds_ahead(MeterTicker_t *ticker)
{
    if (!(ticker->roundLead > 0))
        return false;
    const MeterTickerObserver *observer = ticker->observer.load(std::memory_order_acquire);
    return !observer || !observer->liveRounds.load();
}

/* Each wake-up of the timer thread costs far more than a round, and with the
 * phase controllers on, rounds are due every few ms.  On an output that
 * writes messages at the times they carry, the rounds due within
 * roundsAheadSeconds after the first run together, each at its own time, as
 * if the thread had woken for it: their messages leave early and wait in the
 * output, where they would have waited anyway.  What they work from (the
 * grid, the estimates) is at most this much older.  The result is the next
 * due time after them. */
double run_rounds_ahead(MeterTicker_t *ticker, double now, double due)
{
    const int mostRoundsAhead = 32;
    for (int k = 0; k < mostRoundsAhead && may_run_rounds_ahead(ticker); k++) {
        if (!(due > now && due <= now + roundsAheadSeconds))
            break;
        const double next = meterticker_timer_step_until(ticker, due);
        if (!(next > due))
            break;
        due = next;
    }
    return due;
}

void *meterticker_timer_thread(void *arg)
{
    MeterTicker_t *ticker = static_cast<MeterTicker_t *>(arg);
    tc_thread_set_name("tc-timer");
    tc_logmsg(0, "MeterTicker: timer thread started");
    sharpen_timer_wakeups();
    double previousDue = NAN;
    while (!ticker->stop.load()) {
        // Both clocks read together: the deadline is the due stream time
        // carried over to the monotonic clock.
        const auto woke = std::chrono::steady_clock::now();
        // Read before the round: a switch after this wakes the pause below.
        const unsigned changes = ticker->outputChanges.load();
        const double now = sequencer_get_current_time(ticker->sequencer);
        midioutput_note_clock(ticker->midiOut, now);
        const double due = run_rounds_ahead(ticker, now, meterticker_timer_step_until(ticker, now));
        const double pause = timer_pause_seconds(now, due, previousDue);
        previousDue = due;
        timer_pause_until(ticker,
                          woke + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(pause)),
                          changes);
    }
    return nullptr;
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

/* The callbacks write into the round's sink: its output at `sendTime`. */
void call_phase_callbacks(MeterTicker_t *ticker, const double *phases, double sendTime)
{
    tc_sink sink{ticker->midiOut, sendTime};
    int expected = REGISTRY_FREE;
    // Never wait for an unregistration: skip this round instead, the wraps
    // are then seen one round later.
    if (!ticker->guard.compare_exchange_strong(expected, REGISTRY_WALKING))
        return;
    for (PhaseCallback *node = ticker->callbacks.load(std::memory_order_acquire); node;
         node = node->next.load(std::memory_order_acquire)) {
        double phase = phases[node->level];
        double scaled = node->multiplier * phase;
        double x = fmod(scaled, 1.0);
        if (passed_whole_number(node->last, x, node->lastScaled, scaled))
            node->function(node->userData, phase, &sink);
        node->last = x;
        node->lastScaled = scaled;
    }
    ticker->guard.store(REGISTRY_FREE);
}

bool level_is_valid(int level) { return level >= 0 && level < METERLEVEL_COUNT; }

} // namespace

/* ---- lifecycle ---- */

namespace {

/* Adds the ticker as the sequencer's consumer and starts its timer thread;
 * a ticker that fails is released (with the MIDI output only if it owns it). */
int start_ticker(MeterTicker_t *ticker, Sequencer_t *seq, int result)
{
    if (result == 0) {
        if (sequencer_audio_cons_add(seq, meterticker_cbfun, ticker) != 0)
            result = 1;
        else
            ticker->consumerAdded = true;
    }
    if (result == 0) {
        int err = tc_thread_start(&ticker->timer, meterticker_timer_thread, ticker);
        if (err != 0) {
            errno = err;
            perror("TCMeterTicker: creation of timer thread failed");
            result = err;
        }
    }
    if (result != 0) {
        if (ticker->consumerAdded)
            sequencer_audio_cons_rem(seq, meterticker_cbfun, ticker);
        release_ticker(ticker);
        fputs("TCMeterTicker: initialization failed\n", stderr);
    }
    return result;
}

} // namespace

int meterticker_init(Sequencer_t *seq, int midiPort, MeterTicker_t **out)
{
    MeterTicker_t *ticker = new_ticker();
    if (!ticker) {
        fputs("TCMeterTicker: initialization failed\n", stderr);
        return 1;
    }
    int result = 0;
    ticker->sequencer = seq;
    ticker->midiPort = midiPort;
    MidiOut_t *midiOut = midioutput_init();
    if (!midiOut) {
        tc_logmsg(3, "No MIDI output available");
        result = 3;
    } else {
        attach_midi(ticker, midiOut);
        if (midioutput_open(midiOut, midiPort) != 0) {
            tc_logmsg(3, "No MIDI ports available");
            result = 3;
        }
    }
    result = start_ticker(ticker, seq, result);
    if (result == 0)
        *out = ticker;
    return result;
}

int meterticker_init_shared(Sequencer_t *seq, MidiOut_t *midiOut, MeterTicker_t **out)
{
    MeterTicker_t *ticker = new_ticker();
    if (!ticker) {
        fputs("TCMeterTicker: initialization failed\n", stderr);
        return 1;
    }
    ticker->sequencer = seq;
    ticker->ownsMidiOut = false;
    attach_midi(ticker, midiOut);
    const int result = start_ticker(ticker, seq, 0);
    if (result == 0)
        *out = ticker;
    return result;
}

int meterticker_create(MidiOut_t *midiOut, MeterTicker_t **out)
{
    MeterTicker_t *ticker = new_ticker();
    if (!ticker) {
        midioutput_release(midiOut);
        return 1;
    }
    attach_midi(ticker, midiOut);
    if (midioutput_get_port(midiOut) < 0)
        midioutput_open(midiOut, 0);
    *out = ticker;
    return 0;
}

void meterticker_close(MeterTicker_t *ticker)
{
    if (!ticker)
        return;
    {
        std::lock_guard<std::mutex> hold(ticker->wakeLock);
        ticker->stop.store(1);
    }
    ticker->wake.notify_all();
    if (ticker->timer.started) {
        tc_logmsg(0, "TCMeterTicker: stopping timer thread\n");
        tc_logmsg(0, "TCMeterTicker: joining timer thread");
        void *exitValue = nullptr;
        TCJoinResult joined = tc_thread_join_bounded(&ticker->timer, timerStopGraceMs, timerCancelGraceMs, &exitValue);
        if (joined == TC_JOIN_ABANDONED) {
            // Stuck for good (a phase callback that never returns): closing
            // must not hang with it. The thread may hold the send lock and
            // reads the record, so both stay as they are.
            fputs("TCMeterTicker: the timer thread is stuck and was left running\n", stderr);
            if (ticker->consumerAdded)
                sequencer_audio_cons_rem(ticker->sequencer, meterticker_cbfun, ticker);
            keep_abandoned_ticker(ticker);
            return;
        }
        if (joined == TC_JOIN_CANCELLED)
            tc_logmsg(2, "TCMeterTicker: timer thread did not stop and was cancelled");
        else if (joined == TC_JOIN_FAILED)
            tc_logmsg(0, "TCMeterTicker: joining timer thread failed\n");
        else if (exitValue)
            tc_logmsg(0, "TCMeterTicker: timer thread returned %d\n", (int)(intptr_t)exitValue);
    }
    if (ticker->midiOut) {
        // The gear on the port must not go on playing after the program.
        meterticker_silence_midi(ticker);
        // A shared output stays open on its port for the next ticker.
        if (ticker->ownsMidiOut) {
            tc_logmsg(0, "TCMeterTicker: closing midi output\n");
            midioutput_close(ticker->midiOut);
        }
    }
    if (ticker->consumerAdded) {
        tc_logmsg(0, "TCMeterTicker: removing audio callback\n");
        sequencer_audio_cons_rem(ticker->sequencer, meterticker_cbfun, ticker);
    }
    release_ticker(ticker);
    tc_logmsg(0, "TCMeterTicker: closed");
}

/* ---- consumer side ---- */

double meterticker_compute_input_level(const float *samples, int count)
{
    float sum = 0.0f;
    for (int i = 0; i < count; i++)
        sum += samples[i] * samples[i];
    float meanSquare = count > 0 ? sum / (float)count : 0.0f;
    if (meanSquare == 0.0f)
        return -100.0;
    // 10, not 20: the level is 10 log10 of the RMS value.
    return (float)(10.0 * log10(sqrt((double)meanSquare)));
}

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

void meterticker_store_estimates(MeterTicker_t *ticker, double barPeriod, double barRef, double beatPeriod,
                                 double beatRef, double tatumPeriod, double tatumRef)
{
    if (!(tatumPeriod > 0 && beatPeriod > 0 && barPeriod > 0))
        return;
    if (ticker->hold.load()) {
        const double kept[2 * METERLEVEL_COUNT] = {barPeriod, barRef, beatPeriod, beatRef, tatumPeriod, tatumRef};
        std::copy(kept, kept + 2 * METERLEVEL_COUNT, ticker->heldBack);
        ticker->estimatesHeldBack = true;
        return;
    }
    ticker->estimatesHeldBack = false;
    MeterLevelState *levels = ticker->levels;
    levels[METERLEVEL_BAR].period.store(barPeriod);
    levels[METERLEVEL_BAR].ref.store(barRef);
    levels[METERLEVEL_BEAT].period.store(beatPeriod);
    levels[METERLEVEL_BEAT].ref.store(beatRef);
    levels[METERLEVEL_TATUM].period.store(tatumPeriod);
    levels[METERLEVEL_TATUM].ref.store(tatumRef);
}

namespace {

/* Copies the samples into cleanInput with NaN and Inf as 0, so that one
 * broken sample cannot spoil the tracker's whole history; returns how many
 * were replaced. */
int copy_finite(MeterTicker_t *ticker, const float *samples, int count)
{
    int replaced = 0;
    for (int i = 0; i < count; i++) {
        float x = samples[i];
        if (!std::isfinite(x)) {
            x = 0.0f;
            replaced++;
        }
        ticker->cleanInput[i] = x;
    }
    return replaced;
}

void note_nonfinite(MeterTicker_t *ticker, int replaced)
{
    if (replaced == 0)
        return;
    ticker->nonFiniteSamples.fetch_add((uint64_t)replaced);
    if (ticker->nonFiniteReported)
        return;
    ticker->nonFiniteReported = true;
    tc_logmsg(2, "MeterTicker: the audio input delivers non-finite samples (NaN or Inf): %d in a stretch of "
                 "audio were analysed as silence, and so will be any later ones",
              replaced);
}

void feed_tracker(MeterTicker_t *ticker, const float *samples, int count)
{
    static_assert(SEQUENCER_RING_LENGTH * sizeof(double) <= 256 * 1024, "the copy lives on the stack");
    double copy[SEQUENCER_RING_LENGTH];
    for (int i = 0; i < count; i++)
        copy[i] = samples[i];
    mTracker_add_data(ticker->tracker, copy, count);
}

/* Converts the stretch to the tracker's rate in pieces that fit the output
 * buffer, so any ratio works without allocating here. */
void feed_tracker_resampled(MeterTicker_t *ticker, int count)
{
    SRC_DATA data = {};
    data.data_in = ticker->cleanInput;
    data.input_frames = count;
    data.src_ratio = trackerSampleRate / ticker->inputRate;
    data.end_of_input = 0;
    for (;;) {
        data.data_out = ticker->resampled;
        data.output_frames = SEQUENCER_RING_LENGTH;
        int err = src_process(ticker->resampler, &data);
        if (err != 0) {
            tc_logmsg(3, "MeterTicker: resampling failed: %s", src_strerror(err));
            return;
        }
        if (data.output_frames_gen > 0)
            feed_tracker(ticker, ticker->resampled, (int)data.output_frames_gen);
        data.data_in += data.input_frames_used;
        data.input_frames -= data.input_frames_used;
        if (data.input_frames == 0 && data.output_frames_gen < data.output_frames)
            return;
    }
}

} // namespace

int meterticker_set_input_rate(MeterTicker_t *ticker, double sampleRate)
{
    if (!(sampleRate > 0) || !src_is_valid_ratio(trackerSampleRate / sampleRate)) {
        tc_logmsg(3, "MeterTicker: input rate %g Hz cannot be converted to %d Hz", sampleRate, trackerSampleRate);
        return 1;
    }
    SRC_STATE *converter = nullptr;
    if (sampleRate != trackerSampleRate) {
        int err = 0;
        converter = src_new(resamplerQuality, 1, &err);
        if (!converter) {
            tc_logmsg(3, "MeterTicker: no resampler for %g Hz: %s", sampleRate, src_strerror(err));
            return 1;
        }
    }
    SRC_STATE *previous = nullptr;
    {
        std::lock_guard<std::mutex> hold(ticker->trackerLock);
        previous = ticker->resampler;
        ticker->resampler = converter;
        ticker->inputRate = sampleRate;
    }
    if (previous)
        src_delete(previous);
    tc_logmsg(0, "MeterTicker: input at %g Hz%s", sampleRate, converter ? ", resampled for the tracker" : "");
    return 0;
}

double meterticker_get_input_rate(MeterTicker_t *ticker)
{
    std::lock_guard<std::mutex> hold(ticker->trackerLock);
    return ticker->inputRate;
}

uint64_t meterticker_get_nonfinite_count(MeterTicker_t *ticker) { return ticker->nonFiniteSamples.load(); }

/* The loudest input block over the latest few estimates (a slow beat
 * leaves estimates with no hit in them), and a new span for the next. */
static double recent_loudest_level(MeterTicker_t *ticker)
{
    double loudest = -HUGE_VAL;
    for (double level : ticker->loudestPerEstimate)
        loudest = std::max(loudest, level);
    ticker->loudestNext = (ticker->loudestNext + 1) % METERTICKER_LEVEL_SPANS;
    ticker->loudestPerEstimate[ticker->loudestNext] = -HUGE_VAL;
    return loudest;
}

/* Passes the tracker's latest estimate through the confidence gate: whether
 * it may reach the levels.  A beat found again after it was lost moves the
 * grid as any move does (limit_grid_move: taken up within two ticks). */
static bool estimate_is_confident(MeterTicker_t *ticker, double beatPeriod)
{
    const int before = ticker->gate.state;
    const ConfidenceReading reading = {mTracker_get_periodicity_at(ticker->tracker, beatPeriod), beatPeriod,
                                       recent_loudest_level(ticker)};
    const int state = confidencegate_observe(&ticker->gate, reading);
    if (state == before)
        return state == CONFIDENCE_LOCKED;
    ticker->confidence.store(state);
    tc_logmsg(0, state == CONFIDENCE_LOCKED ? "MeterTicker: beat locked" : "MeterTicker: beat lost");
    return state == CONFIDENCE_LOCKED;
}

int meterticker_cbfun(const float *samples, int count, void *udata, double time)
{
    MeterTicker_t *ticker = static_cast<MeterTicker_t *>(udata);
    if (count > SEQUENCER_RING_LENGTH)
        count = SEQUENCER_RING_LENGTH;
    note_nonfinite(ticker, copy_finite(ticker, samples, count));
    double level = meterticker_compute_input_level(ticker->cleanInput, count);
    ticker->level.store(level);
    ticker->nonBeatyness.store(level);
    double &loudest = ticker->loudestPerEstimate[ticker->loudestNext];
    loudest = std::max(loudest, level);

    std::lock_guard<std::mutex> hold(ticker->trackerLock);
    meterticker_apply_held_estimates(ticker, time);
    tapratio_take_request(ticker, time);
    if (ticker->resampler)
        feed_tracker_resampled(ticker, count);
    else
        feed_tracker(ticker, ticker->cleanInput, count);
    if (mTracker_process(ticker->tracker)) {
        double tatumPeriod = 0, beatPeriod = 0, barPeriod = 0, tatumRef = 0, beatRef = 0, barRef = 0;
        mTracker_get_period_est(ticker->tracker, &tatumPeriod, &beatPeriod, &barPeriod, &tatumRef, &beatRef,
                                &barRef);
        if (estimate_is_confident(ticker, beatPeriod))
            tapratio_store_estimates_at(ticker, time, barPeriod, barRef, beatPeriod, beatRef, tatumPeriod, tatumRef);
    }
    return 0;
}

/* The newest estimate that went in at or before `time`, or null. */
static const MeterTickerRecentEstimate *estimate_in_force_at(const MeterTicker_t *ticker, double time)
{
    const MeterTickerRecentEstimate *found = nullptr;
    for (const MeterTickerRecentEstimate &entry : ticker->recent)
        if (entry.time <= time && (!found || entry.time > found->time))
            found = &entry;
    return found;
}

/* The grid's tempo stands for an estimate's only while the two agree: right
 * after a move of the grid its line still holds the tempo before. */
static double grid_period_for(double gridPeriod, double estimate)
{
    const double agreeShare = 0.04;
    return gridPeriod > 0 && std::fabs(gridPeriod - estimate) <= agreeShare * estimate ? gridPeriod : estimate;
}

/* Puts a held grid in force: the beat at beatPeriod through a beat at
 * beatRef; bar and tatum keep their share of the beat, from refs[l] (NAN:
 * their next tick). */
static void hold_grid(MeterTicker_t *ticker, double beatPeriod, double beatRef, const double *periods,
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
static void hold_on_grid_line(MeterTicker_t *ticker)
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

static void go_back_if_asked(MeterTicker_t *ticker, double now)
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

int meterticker_has_estimates(MeterTicker_t *ticker)
{
    for (const MeterLevelState &state : ticker->levels)
        if (state.period.load() > 0)
            return 1;
    return 0;
}

int meterticker_get_confidence(MeterTicker_t *ticker) { return ticker->confidence.load(); }

/* ---- timer side ---- */

/* Anchors the ticks on the first estimate; false while there is none. */
static bool start_ticking(MeterTicker_t *ticker, double now)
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
static void limit_grid_move(MeterTicker_t *ticker, int level)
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

static double line_tolerance(double period)
{
    const double accentSamples = 15e-3;
    const double share = 0.03;
    return std::max(accentSamples, share * period);
}

/* The tracker's grid point nearest the beat's chosen next tick: the point
 * itself, or the one a move of more than a quarter period heads for. */
static double tracker_grid_point(const MeterLevelState &beat)
{
    const double period = beat.period.load(), ref = beat.ref.load(), next = beat.nextTick.load();
    if (!(period > 0) || !std::isfinite(ref))
        return next;
    return ref + std::round((next - ref) / period) * period;
}

static void place_beat_on_line(MeterTicker_t *ticker)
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
static void move_beat_onto_new_grid(MeterTicker_t *ticker, double t)
{
    MeterLevelState &beat = ticker->levels[METERLEVEL_BEAT];
    // A tap's new level takes over at the beat tick (tapratio_after_beat_tick).
    if (ticker->tap.grids.load() != ticker->tap.gridsSeen)
        return;
    const double period = beat.period.load(), ref = beat.ref.load();
    if (period != ticker->beatPeriodSeen) {
        ticker->beatPeriodBefore = ticker->beatPeriodSeen > 0 ? ticker->beatPeriodSeen : period;
        ticker->beatPeriodSeen = period;
    }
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
static double wrap_due(const MeterLevelState &state, double phase, double multiplier, double offset)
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

/* A level's grid as the round found it, before the tick rows advance it. */
struct GridSnapshot {
    double prev, next, count;
};

static GridSnapshot take_grid_snapshot(const MeterLevelState &state)
{
    return {state.prevTick.load(), state.nextTick.load(), (double)state.tickCount.load()};
}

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
static const double clockSlewShare = 0.005;
static const double clockLagLimit = 5e-3;
/* A device following the clock counts it for its position, so a stalled
 * timer (or a stream clock that jumped) must not lose clocks: they go late,
 * in order, each with its own time.  At most a bar's worth: beyond that the
 * clock was stopped, not late. */
static const int mostClocksOwed = 96;

/* Round time at which a row's scaled phase reaches the whole number n on
 * the grid; NAN beyond the grid's next tick, which is not chosen yet. */
static double grid_time_of(const GridSnapshot &grid, double n, double multiplier, double offset)
{
    const double fraction = (n + offset) / multiplier - grid.count;
    if (!(fraction <= 1.0))
        return NAN;
    return grid.prev + fraction * (grid.next - grid.prev);
}

/* When the clock after one sent at lastAt goes, for a grid that has it at
 * gridTime, at a tempo of one clock per `interval`. */
static double smoothed_clock_time(double gridTime, double lastAt, double interval)
{
    if (!std::isfinite(lastAt) || !(interval > 0))
        return gridTime;
    const double slack = clockSlewShare * interval;
    const double paced = std::min(std::max(gridTime, lastAt + interval - slack), lastAt + interval + slack);
    return std::min(std::max(paced, gridTime - clockLagLimit), gridTime + clockLagLimit);
}

/* The time the next clock goes, on `grid`; NAN while the clock has no
 * schedule or its next clock lies beyond the grid's next tick. */
static double next_clock_time(const MidiClockOut &clock, const TickEntry &row, const GridSnapshot &grid,
                              double period)
{
    if (!std::isfinite(clock.lastIndex))
        return NAN;
    const double gridTime = grid_time_of(grid, clock.lastIndex + 1, row.multiplier, row.offset);
    return smoothed_clock_time(gridTime, clock.lastAt, period / row.multiplier);
}

/* Where the schedule stands when the clock may send again (its switch, its
 * Start) or after the grid jumped: from the last clock the grid passed
 * before this round, so that the clocks passed in this round go out, at the
 * grid's times. */
static void restart_clock_schedule(MidiClockOut *clock, const TickEntry &row, double reached)
{
    const double passedBefore = std::floor(row.lastScaled);
    const bool continues = passedBefore <= reached && passedBefore >= reached - mostClocksOwed;
    clock->lastIndex = continues ? passedBefore : reached;
    clock->lastAt = NAN;
}

/* Whether a row's next wrap can send anything.  A row whose output is
 * switched off is still walked in every round, so its fraction stays
 * current, but it sets no deadline: the phase controllers alone would wake
 * the timer hundreds of times a second for nothing.  A switch wakes the
 * timer (meterticker_outputs_changed), which then sees the row. */
static bool row_can_send(const TickEntry &row)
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

/* When a row sends next: the clock at its own schedule while it has one,
 * every other row at its next wrap. */
static double row_due(const MeterLevelState &state, const TickEntry &row, double phase)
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
static double level_due(MeterTicker_t *ticker, int level, double t0)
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
static double observer_due(MeterTicker_t *ticker, const double *phases, double due)
{
    const MeterTickerObserver *observer = ticker->observer.load(std::memory_order_acquire);
    const double steps = observer ? observer->beatSteps.load() : 0.0;
    if (!(steps > 0))
        return due;
    return std::min(due, wrap_due(ticker->levels[METERLEVEL_BEAT], phases[METERLEVEL_BEAT], steps, 0.0));
}

/* The earlier of due and the phase callbacks' next wrap; false (due
 * unchanged) while an unregistration owns the registry, as the round skips
 * the callbacks then. */
static bool callbacks_due(MeterTicker_t *ticker, const double *phases, double *due)
{
    int expected = REGISTRY_FREE;
    if (!ticker->guard.compare_exchange_strong(expected, REGISTRY_WALKING))
        return false;
    for (PhaseCallback *node = ticker->callbacks.load(std::memory_order_acquire); node;
         node = node->next.load(std::memory_order_acquire))
        *due = std::min(*due, wrap_due(ticker->levels[node->level], phases[node->level], node->multiplier, 0.0));
    ticker->guard.store(REGISTRY_FREE);
    return true;
}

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

/* The round time (clock + anti-delay + lead) at which a row that has just
 * wrapped at scaled phase `scaled` passed its whole number, on the grid the
 * round started from; the round's own time t when that cannot be told or
 * lies before the grid's previous tick (a stall). It is the moment the row's
 * message is meant for. */
static double wrap_time(const GridSnapshot &grid, double scaled, double multiplier, double offset, double t)
{
    const double fraction = (std::floor(scaled) + offset) / multiplier - grid.count;
    // A tick itself is the grid's next tick to the bit: levels that tick
    // together send for the same moment.
    const double at = fraction >= 1.0 ? grid.next : grid.prev + fraction * (grid.next - grid.prev);
    if (!(fraction >= 0.0) || !(at <= t))
        return t;
    return at;
}

/* The clock row's part of a round: every clock whose time has come by the
 * round's time t, each meant for its own time, at most one ahead of the
 * grid. */
static void send_due_clocks(TickEntry *row, const GridSnapshot &grid, const double *phases, double scaled,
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

void meterticker_change_half_time(MeterTicker_t *ticker, double seconds)
{
    std::lock_guard<std::mutex> hold(ticker->trackerLock);
    mTracker_change_half_time(ticker->tracker, seconds);
}

void meterticker_change_myyValues(MeterTicker_t *ticker, double barMyy, double beatMyy, double tatumMyy)
{
    std::lock_guard<std::mutex> hold(ticker->trackerLock);
    mTracker_change_myyValues(ticker->tracker, barMyy, beatMyy, tatumMyy);
}

/* ---- phase callback registry ---- */

void meterticker_register_phase_cb(MeterTicker_t *ticker, int level, void *udata, tc_phase_cb_fn fn)
{
    if (!level_is_valid(level)) {
        tc_logmsg(2, "MeterTicker: phase callback for unknown level %d ignored", level);
        return;
    }
    PhaseCallback *node = new PhaseCallback;
    node->level = level;
    node->multiplier = callbackMultiplier[level];
    node->function = fn;
    node->userData = udata;
    // Complete before linked: the timer thread sees the old or the new list.
    std::atomic<PhaseCallback *> *link = &ticker->callbacks;
    while (PhaseCallback *next = link->load())
        link = &next->next;
    link->store(node, std::memory_order_release);
}

void meterticker_unregister_phase_cb(MeterTicker_t *ticker, void *udata)
{
    int expected = REGISTRY_FREE;
    while (!ticker->guard.compare_exchange_weak(expected, REGISTRY_CHANGING)) {
        expected = REGISTRY_FREE;
        std::this_thread::yield();
    }
    std::atomic<PhaseCallback *> *link = &ticker->callbacks;
    while (PhaseCallback *node = link->load()) {
        if (node->userData == udata) {
            link->store(node->next.load());
            delete node;
            break;
        }
        link = &node->next;
    }
    ticker->guard.store(REGISTRY_FREE);
}

void meterticker_set_observer(MeterTicker_t *ticker, const MeterTickerObserver *observer)
{
    ticker->observer.store(observer, std::memory_order_release);
    meterticker_outputs_changed(ticker);
}

void meterticker_outputs_changed(MeterTicker_t *ticker)
{
    {
        std::lock_guard<std::mutex> hold(ticker->wakeLock);
        ticker->outputChanges.fetch_add(1);
    }
    ticker->wake.notify_all();
}

/* ---- MIDI switches ---- */

static void arm_clock_start(MidiClockOut &clock, bool atBar)
{
    clock.startAtBar.store(atBar ? 1 : 0);
    clock.startPending.store(1);
}

void meterticker_midiclock_out(MeterTicker_t *ticker, int on)
{
    MidiClockOut &clock = ticker->clock;
    if (on) {
        tc_logmsg(0, "Enabling MIDI Clock");
        clock.startAtBar.store(0);
        // Start armed before enabled: no Clock can precede the Start.
        clock.startPending.store(1);
        clock.enabled.store(1);
    } else {
        tc_logmsg(0, "Disabling MIDI Clock");
        // One Stop per switch-off of a clock that was on: switching off an off clock
        // again (the session re-applying its switches) sends none.
        const bool wasOn = clock.enabled.exchange(0) != 0;
        if (clock.running.exchange(0) || wasOn)
            midioutput_send_stop(clock.out);
    }
    meterticker_outputs_changed(ticker);
}

int meterticker_midiclock_enabled(MeterTicker_t *ticker)
{
    return ticker->clock.enabled.load() ? 1 : 0;
}

void meterticker_midinote_out(MeterTicker_t *ticker, int on)
{
    for (MidiNoteOut &note : ticker->notes) {
        if (on) {
            note.enabled.store(1);
        } else {
            note.enabled.store(0);
            if (note.sounding.exchange(0))
                send_note_off(&note);
        }
    }
    meterticker_outputs_changed(ticker);
}

void meterticker_midiphase_out(MeterTicker_t *ticker, int on)
{
    MidiCtrlOut *ctrls = ticker->ctrls;
    if (on) {
        tc_logmsg(0, "Enabling MIDI Phase");
        ctrls[METERLEVEL_BAR].enabled.store(1);
        ctrls[METERLEVEL_BEAT].enabled.store(1);
        ctrls[METERLEVEL_TATUM].enabled.store(0);
    } else {
        tc_logmsg(0, "Disabling MIDI Phase");
        // No Stop: the controllers are no clock, and a Stop would halt gear that follows the
        // clock while the clock plays on (solo switches the controllers off).
        for (int l = 0; l < METERLEVEL_COUNT; l++)
            ctrls[l].enabled.store(0);
    }
    meterticker_outputs_changed(ticker);
}

void meterticker_resync(MeterTicker_t *ticker, int level)
{
    MidiClockOut &clock = ticker->clock;
    if (!clock.enabled.load())
        return;
    tc_logmsg(0, level == METERLEVEL_BAR ? "MIDI Clock resync at the next bar" : "MIDI Clock resync at the next beat");
    clock.enabled.store(0);
    clock.running.store(0);
    midioutput_send_stop(clock.out);
    // Start armed before enabled, as when switching on.
    arm_clock_start(clock, level == METERLEVEL_BAR);
    clock.enabled.store(1);
    meterticker_outputs_changed(ticker);
}

static bool midi_value_ok(int value, int limit) { return value >= 0 && value < limit; }

bool meterticker_midi_map_valid(const MeterTickerMidiMap *map)
{
    bool ok = midi_value_ok(map->channel, 16);
    for (int note : map->notes)
        ok = ok && midi_value_ok(note, 128);
    for (int controller : map->controllers)
        ok = ok && midi_value_ok(controller, 128);
    return ok;
}

int meterticker_set_midi_map(MeterTicker_t *ticker, const MeterTickerMidiMap *map)
{
    if (!meterticker_midi_map_valid(map)) {
        tc_logmsg(2, "MeterTicker: MIDI map out of range ignored");
        return 1;
    }
    for (int l = 0; l < METERLEVEL_COUNT; l++) {
        MidiNoteOut &note = ticker->notes[l];
        note.channel.store(map->channel);
        note.note.store(map->notes[l]);
        if (note.sounding.exchange(0))
            send_note_off(&note);
    }
    for (int l = 0; l < 2; l++) {
        MidiCtrlOut &ctrl = ticker->ctrls[l];
        const int oldChannel = ctrl.channel.exchange(map->channel);
        const int oldController = ctrl.controller.exchange(map->controllers[l]);
        const bool moved = oldChannel != map->channel || oldController != map->controllers[l];
        if (moved && ctrl.enabled.load())
            midioutput_send_ctrl(ctrl.out, oldChannel, oldController, 0);
    }
    ticker->ctrls[METERLEVEL_TATUM].channel.store(map->channel);
    return 0;
}

void meterticker_get_midi_map(MeterTicker_t *ticker, MeterTickerMidiMap *map)
{
    map->channel = ticker->notes[METERLEVEL_BEAT].channel.load();
    for (int l = 0; l < METERLEVEL_COUNT; l++)
        map->notes[l] = ticker->notes[l].note.load();
    for (int l = 0; l < 2; l++)
        map->controllers[l] = ticker->ctrls[l].controller.load();
}

void meterticker_silence_midi(MeterTicker_t *ticker)
{
    if (ticker->clock.running.exchange(0))
        midioutput_send_stop(ticker->midiOut);
    for (MidiNoteOut &note : ticker->notes)
        if (note.sounding.exchange(0))
            send_note_off(&note);
}

void meterticker_send_midi_message(MeterTicker_t *ticker, int kind, int a, int b, int c)
{
    if (kind == 0)
        midioutput_send_note_on(ticker->midiOut, a, b, c);
    else
        midioutput_send_ctrl(ticker->midiOut, a, b, c);
}
