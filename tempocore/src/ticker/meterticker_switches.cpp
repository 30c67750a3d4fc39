/* The switches: MIDI clock, notes and phase controllers, the MIDI map, and the
 * outputs' wake-up of the timer. */
#include "meterticker_internal.h"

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

namespace {

void arm_clock_start(MidiClockOut &clock, bool atBar)
{
    clock.startAtBar.store(atBar ? 1 : 0);
    clock.startPending.store(1);
}

} // namespace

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

int meterticker_midiclock_running(MeterTicker_t *ticker) { return ticker->clock.running.load() ? 1 : 0; }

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

namespace {

bool midi_value_ok(int value, int limit) { return value >= 0 && value < limit; }

} // namespace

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
