/* The meter ticker's life: construction, start and close. */
#include "meterticker_internal.h"

namespace {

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
            tc_logmsg(3, "TCMeterTicker: creation of timer thread failed: %s", strerror(err));
            result = err;
        }
    }
    if (result != 0) {
        if (ticker->consumerAdded)
            sequencer_audio_cons_rem(seq, meterticker_cbfun, ticker);
        release_ticker(ticker);
        tc_logmsg(3, "TCMeterTicker: initialization failed");
    }
    return result;
}

} // namespace

int meterticker_init(Sequencer_t *seq, int midiPort, MeterTicker_t **out)
{
    MeterTicker_t *ticker = new_ticker();
    if (!ticker) {
        tc_logmsg(3, "TCMeterTicker: initialization failed");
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
        tc_logmsg(3, "TCMeterTicker: initialization failed");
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
            tc_logmsg(2, "TCMeterTicker: the timer thread is stuck and was left running");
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

Sequencer_t *meterticker_sequencer(const MeterTicker_t *ticker) { return ticker->sequencer; }
MidiOut_t *meterticker_midi_output(const MeterTicker_t *ticker) { return ticker->midiOut; }
