#include "tempocore.h"
#include "common.h"
#include "meterticker.h"
#include "sequencer.h"
#include "jacktransport.h"
#include "midioutput_jack.h"
#include "oscoutput.h"
#include "syncout.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <thread>
#include <vector>

struct PhaseRegistration {
    MeterLevelID level;
    void *udata;
    tc_phase_cb_fn fn;
};

struct TempoCore_t {
    /* Read by the audio thread for every block; null while stopped. */
    std::atomic<Sequencer_t *> sequencer{nullptr};
    /* Audio threads currently inside tc_process_audio: the sequencer is
     * released only once none of them can still be using it. */
    std::atomic<int> writersInside{0};
    MeterTicker_t *meterticker = nullptr;
    /* Rate of the blocks given to tc_process_audio; every new meter ticker
     * gets it. */
    double inputRate = SEQUENCER_SAMPLE_RATE;
    /* The tempo outputs; every new meter ticker feeds them. */
    SyncOut_t *sync = nullptr;
    /* What a restart keeps: a new meter ticker takes it over
     * (configure_ticker); tc_stop and tc_run restart only the sequencer and
     * the ticker. */
    MeterTickerMidiMap midiMap{0, {64, 65, 66}, {64, 65}};
    int hold = 0;
    bool clockOn = false, notesOn = false, phaseOn = false;
    double antiDelay = 0.0;
    bool halfTimeSet = false;
    double halfTime = 0.0;
    bool tempoRangeSet = false;
    double tempoRange[METERLEVEL_COUNT] = {}; /* bar, beat, tatum prior periods */
    std::vector<PhaseRegistration> phaseRegistrations;
    /* The MIDI output and the JACK client in it are the engine's for its whole
     * life, on the port last chosen; each meter ticker borrows them. */
    MidiOut_t *midi = nullptr;
    /* What tc_jack_audio_sources handed out last. */
    std::vector<std::string> sources;
    std::vector<const char *> sourceNames;
};

namespace {

/* What every new meter ticker takes over from the engine: a restart goes on
 * where the last ticker stopped, a clock that was on with a Start at the
 * next beat. */
void configure_ticker(TempoCore_t *engine, MeterTicker_t *ticker)
{
    meterticker_set_input_rate(ticker, engine->inputRate);
    meterticker_set_midi_map(ticker, &engine->midiMap);
    meterticker_set_hold(ticker, engine->hold);
    meterticker_set_anti_delay(ticker, engine->antiDelay);
    if (engine->halfTimeSet)
        meterticker_change_half_time(ticker, engine->halfTime);
    if (engine->tempoRangeSet)
        meterticker_change_myyValues(ticker, engine->tempoRange[METERLEVEL_BAR], engine->tempoRange[METERLEVEL_BEAT],
                                     engine->tempoRange[METERLEVEL_TATUM]);
    for (const PhaseRegistration &r : engine->phaseRegistrations)
        meterticker_register_phase_cb(ticker, r.level, r.udata, r.fn);
    if (engine->clockOn)
        meterticker_midiclock_out(ticker, 1);
    if (engine->notesOn)
        meterticker_midinote_out(ticker, 1);
    if (engine->phaseOn)
        meterticker_midiphase_out(ticker, 1);
}

/* Takes the sequencer away from the audio thread and waits until a block in
 * progress has been written, so the caller may release it. */
Sequencer_t *detach_sequencer(TempoCore_t *engine)
{
    Sequencer_t *seq = engine->sequencer.exchange(nullptr);
    while (engine->writersInside.load() != 0)
        std::this_thread::yield();
    return seq;
}

/* Moves to another port. Gear on the old port hears Stop if the clock played to it; a
 * clock that was on starts again on the new port at the next beat, one that was off
 * stays off (and sends nothing). */
int switch_midi_port(TempoCore_t *engine, int port)
{
    MeterTicker_t *ticker = engine->meterticker;
    if (midioutput_get_port(engine->midi) >= 0) {
        if (ticker)
            meterticker_silence_midi(ticker);
        midioutput_close(engine->midi);
    }
    /* Armed before the port opens: no Clock reaches the new port ahead of its Start. */
    if (ticker && meterticker_midiclock_enabled(ticker))
        meterticker_midiclock_out(ticker, 1);
    return midioutput_open(engine->midi, port);
}

/* A switch of the handle's, and of the running ticker when there is one. */
void set_switch(TempoCore_t *engine, bool *state, int on, void (*tickerSwitch)(MeterTicker_t *, int))
{
    *state = on != 0;
    if (engine->meterticker)
        tickerSwitch(engine->meterticker, on);
}

/* Makes the ticker the engine's and lets it feed the tempo outputs. */
void adopt_ticker(TempoCore_t *engine, MeterTicker_t *ticker)
{
    engine->meterticker = ticker;
    syncout_attach(engine->sync, ticker);
}

void close_ticker(TempoCore_t *engine)
{
    meterticker_close(engine->meterticker);
    engine->meterticker = nullptr;
}

/* A test message at full value, then at rest 50 ms later: one press, as gear that
 * learns from MIDI expects. The caller waits meanwhile. */
void press_and_release(MidiOut_t *out, void (*press)(MidiOut_t *, int, int, int),
                       void (*release)(MidiOut_t *, int, int, int), int channel, int number)
{
    press(out, channel, number, 127);
    sequencer_sleep_ms(50);
    release(out, channel, number, 0);
}

} // namespace

extern "C" {

int tc_init(int midiPort, TempoCore_t **out)
{
    *out = nullptr;
    tc_logmsg(1, "Version %s\n", tc_version_str);
    TempoCore_t *engine = new (std::nothrow) TempoCore_t;
    if (!engine)
        return 1;
    engine->sync = syncout_init();
    engine->midi = engine->sync ? midioutput_init() : nullptr;
    Sequencer_t *seq = engine->midi ? sequencer_init() : nullptr;
    if (!seq) {
        midioutput_release(engine->midi);
        syncout_close(engine->sync);
        delete engine;
        return 1;
    }
    // Without a MIDI port the engine runs all the same (audio, Link,
    // transport, OSC); a port can be opened once one appears.
    const bool midiOpened = midioutput_open(engine->midi, midiPort) == 0;
    if (!midiOpened)
        tc_logmsg(3, "No MIDI ports available");
    MeterTicker_t *ticker = nullptr;
    const int result = meterticker_init_shared(seq, engine->midi, &ticker);
    if (result != 0) {
        sequencer_close(seq);
        midioutput_release(engine->midi);
        syncout_close(engine->sync);
        delete engine;
        return result;
    }
    adopt_ticker(engine, ticker);
    engine->sequencer.store(seq);
    *out = engine;
    return midiOpened ? 0 : 3;
}

void tc_close(TempoCore_t *engine)
{
    if (!engine)
        return;
    tc_logmsg(0, "Closing meterticker..");
    close_ticker(engine);
    midioutput_release(engine->midi);
    syncout_close(engine->sync);
    tc_logmsg(0, "Closing seq..");
    sequencer_close(detach_sequencer(engine));
    delete engine;
}

int tc_stop(TempoCore_t *engine)
{
    tc_logmsg(0, "Closing meterticker!");
    close_ticker(engine);
    tc_logmsg(0, "Closing sequencer!");
    sequencer_close(detach_sequencer(engine));
    return 0;
}

int tc_run(TempoCore_t *engine)
{
    if (engine->sequencer.load()) {
        tc_logmsg(2, "tc_run: the engine is already running");
        return 1;
    }
    Sequencer_t *seq = sequencer_init();
    if (!seq)
        return 1;
    sequencer_set_sample_rate(seq, engine->inputRate);
    MeterTicker_t *ticker = nullptr;
    if (meterticker_init_shared(seq, engine->midi, &ticker) != 0) {
        tc_logmsg(3, "tc_run: the meter ticker could not be created");
        sequencer_close(seq);
        return 1;
    }
    configure_ticker(engine, ticker);
    adopt_ticker(engine, ticker);
    engine->sequencer.store(seq);
    sequencer_start(seq);
    return 0;
}

int tc_reinit(TempoCore_t *engine)
{
    Sequencer_t *seq = engine->sequencer.load();
    if (!seq) {
        tc_logmsg(3, "tc_reinit: the engine is not running");
        return 1;
    }
    sequencer_stop(seq);
    close_ticker(engine);
    MeterTicker_t *ticker = nullptr;
    if (meterticker_init_shared(seq, engine->midi, &ticker) != 0) {
        tc_logmsg(3, "tc_reinit: the meter ticker could not be created");
        return 1;
    }
    configure_ticker(engine, ticker);
    adopt_ticker(engine, ticker);
    sequencer_start(seq);
    return 0;
}

int tc_set_input_rate(TempoCore_t *engine, double sampleRate)
{
    if (engine->meterticker && meterticker_set_input_rate(engine->meterticker, sampleRate) != 0)
        return 1;
    engine->inputRate = sampleRate;
    if (Sequencer_t *seq = engine->sequencer.load())
        sequencer_set_sample_rate(seq, sampleRate);
    return 0;
}

unsigned long long tc_get_nonfinite_samples(TempoCore_t *engine)
{
    return engine->meterticker ? meterticker_get_nonfinite_count(engine->meterticker) : 0;
}

int tc_start_sequencer(TempoCore_t *engine)
{
    Sequencer_t *seq = engine->sequencer.load();
    return seq ? sequencer_start(seq) : 1;
}

void tc_process_audio(const float *samples, unsigned long count, TempoCore_t *engine, double time)
{
    engine->writersInside.fetch_add(1);
    Sequencer_t *seq = engine->sequencer.load();
    if (seq)
        sequencer_audio_cb(samples, count, seq, time);
    engine->writersInside.fetch_sub(1);
}

void tc_register_gettime_cb(TempoCore_t *engine, void *udata, tc_gettime_fn fn)
{
    Sequencer_t *seq = engine->sequencer.load();
    if (seq)
        sequencer_register_gettime_cb(seq, udata, fn);
}

void tc_register_phase_cb(TempoCore_t *engine, MeterLevelID level, void *udata, tc_phase_cb_fn fn)
{
    if (level < 0 || level >= METERLEVEL_COUNT) {
        tc_logmsg(2, "Phase callback for unknown level %d ignored", (int)level);
        return;
    }
    engine->phaseRegistrations.push_back({level, udata, fn});
    if (engine->meterticker)
        meterticker_register_phase_cb(engine->meterticker, level, udata, fn);
}

void tc_unregister_phase_cb(TempoCore_t *engine, void *udata)
{
    std::vector<PhaseRegistration> &list = engine->phaseRegistrations;
    auto found = std::find_if(list.begin(), list.end(), [udata](const PhaseRegistration &r) { return r.udata == udata; });
    if (found != list.end())
        list.erase(found);
    if (engine->meterticker)
        meterticker_unregister_phase_cb(engine->meterticker, udata);
}

double tc_get_anti_delay(TempoCore_t *engine) { return engine->antiDelay; }

void tc_set_anti_delay(TempoCore_t *engine, double seconds)
{
    engine->antiDelay = seconds;
    if (engine->meterticker)
        meterticker_set_anti_delay(engine->meterticker, seconds);
}

void tc_send_midi_message(TempoCore_t *engine, int kind, int a, int b, int c)
{
    if (engine->meterticker)
        meterticker_send_midi_message(engine->meterticker, kind, a, b, c);
}

void tc_change_half_time(TempoCore_t *engine, double seconds)
{
    engine->halfTimeSet = true;
    engine->halfTime = seconds;
    if (engine->meterticker)
        meterticker_change_half_time(engine->meterticker, seconds);
}

void tc_change_myyValues(TempoCore_t *engine, double barMyy, double beatMyy, double tatumMyy)
{
    engine->tempoRangeSet = true;
    engine->tempoRange[METERLEVEL_BAR] = barMyy;
    engine->tempoRange[METERLEVEL_BEAT] = beatMyy;
    engine->tempoRange[METERLEVEL_TATUM] = tatumMyy;
    if (engine->meterticker)
        meterticker_change_myyValues(engine->meterticker, barMyy, beatMyy, tatumMyy);
}

double tc_get_input_level(TempoCore_t *engine)
{
    return engine->meterticker ? meterticker_get_level(engine->meterticker) : -100.0;
}

double tc_get_nonbeatyness(TempoCore_t *engine)
{
    return engine->meterticker ? meterticker_get_nonbeatyness(engine->meterticker) : 0.0;
}

void tc_get_meter_phases(TempoCore_t *engine, double *bar, double *beat, double *tatum)
{
    double phases[METERLEVEL_COUNT] = {0.0, 0.0, 0.0};
    if (engine->meterticker)
        meterticker_get_phases(engine->meterticker, phases);
    *bar = phases[METERLEVEL_BAR];
    *beat = phases[METERLEVEL_BEAT];
    *tatum = phases[METERLEVEL_TATUM];
}

double tc_get_beat_phase(TempoCore_t *engine)
{
    return engine->meterticker ? meterticker_get_phase(engine->meterticker, METERLEVEL_BEAT) : 0.0;
}

double tc_get_bpm(TempoCore_t *engine)
{
    return engine->meterticker ? meterticker_get_bpm(engine->meterticker) : 0.0;
}

int tc_get_confidence(TempoCore_t *engine)
{
    return engine->meterticker ? meterticker_get_confidence(engine->meterticker) : CONFIDENCE_LISTENING;
}

int tc_send_test_midinote(TempoCore_t *engine, unsigned level)
{
    if (level >= METERLEVEL_COUNT) {
        tc_logmsg(2, "No test note for level %u", level);
        return 1;
    }
    const int channel = engine->midiMap.channel, number = engine->midiMap.notes[level];
    tc_logmsg(0, "Sending a TEST MIDI note: %d", number);
    press_and_release(engine->midi, midioutput_send_note_on, midioutput_send_note_off, channel, number);
    return 0;
}

int tc_enable_midiclock(TempoCore_t *engine, int on)
{
    set_switch(engine, &engine->clockOn, on, meterticker_midiclock_out);
    return 0;
}

int tc_enable_midinote(TempoCore_t *engine, int on)
{
    set_switch(engine, &engine->notesOn, on, meterticker_midinote_out);
    return 0;
}

int tc_enable_midiphase(TempoCore_t *engine, int on)
{
    set_switch(engine, &engine->phaseOn, on, meterticker_midiphase_out);
    return 0;
}

int tc_get_midiclock_enabled(TempoCore_t *engine) { return engine->clockOn ? 1 : 0; }
int tc_get_midinote_enabled(TempoCore_t *engine) { return engine->notesOn ? 1 : 0; }
int tc_get_midiphase_enabled(TempoCore_t *engine) { return engine->phaseOn ? 1 : 0; }

int tc_set_mididev(TempoCore_t *engine, int port) { return switch_midi_port(engine, port); }

int tc_get_current_mididev(TempoCore_t *engine) { return midioutput_get_port(engine->midi); }

int tc_check_midi_output(TempoCore_t *engine)
{
    MeterTicker_t *ticker = engine->meterticker;
    // A receiver that comes back is a new one: while the clock plays it hears
    // nothing before a Start, sent at the next beat, and then the clocks.  A
    // clock that has not started yet (no steady beat) holds nothing back: its
    // first Start comes at the first beat anyway, and a test note or an
    // efektor's message is not kept from the gear until the band plays.
    const int clockOn = ticker && meterticker_midiclock_enabled(ticker);
    const int clockPlays = clockOn && meterticker_midiclock_running(ticker);
    if (midioutput_check_port(engine->midi, clockPlays) && clockOn)
        meterticker_midiclock_out(ticker, 1);
    switch (midioutput_status(engine->midi)) {
    case MIDIOUTPUT_PORT_GONE:
        return TC_MIDI_PORT_GONE;
    case MIDIOUTPUT_LOST:
        return TC_MIDI_OUTPUT_LOST;
    default:
        return TC_MIDI_OK;
    }
}

const char *tc_get_midi_port_name(TempoCore_t *engine) { return midioutput_get_open_name(engine->midi); }

char **tc_get_mididev_list(TempoCore_t *engine)
{
    midioutput_reinitialize_devices(engine->midi);
    return midioutput_get_names(engine->midi);
}

int tc_enable_link(TempoCore_t *engine, int on) { return syncout_enable_link(engine->sync, on); }
int tc_get_link_enabled(TempoCore_t *engine) { return syncout_link_enabled(engine->sync); }
int tc_get_link_peers(TempoCore_t *engine) { return syncout_link_peers(engine->sync); }
int tc_get_link_quantum(TempoCore_t *engine) { return syncout_link_quantum(engine->sync); }

void tc_get_link_call_times(TempoCore_t *engine, double *latest, double *longest)
{
    syncout_link_call_times(engine->sync, latest, longest);
}

int tc_enable_jack_transport(TempoCore_t *engine, int on) { return syncout_enable_jack_transport(engine->sync, on); }
int tc_get_jack_transport_enabled(TempoCore_t *engine) { return syncout_jack_transport_enabled(engine->sync); }
int tc_jack_server_running(void) { return jacktransport_server_running(); }

int tc_jack_client_running(TempoCore_t *engine)
{
    JackMidiOut *jack = midioutput_jack_client(engine->midi);
    return jack && !midioutput_jack_server_gone(jack) ? 1 : 0;
}

int tc_jack_renew_client(TempoCore_t *engine)
{
    return midioutput_renew_jack_client(engine->midi);
}

const char *const *tc_jack_audio_sources(TempoCore_t *engine)
{
    JackMidiOut *jack = midioutput_jack_client(engine->midi);
    engine->sources = jack ? midioutput_jack_audio_sources(jack) : std::vector<std::string>();
    engine->sourceNames.clear();
    for (const std::string &name : engine->sources)
        engine->sourceNames.push_back(name.c_str());
    engine->sourceNames.push_back(nullptr);
    return engine->sourceNames.data();
}

int tc_jack_open_input(TempoCore_t *engine, const char *const *sources, int count, tc_jack_input_fn fn, void *udata)
{
    JackMidiOut *jack = midioutput_jack_client(engine->midi);
    if (!jack)
        return 1;
    std::vector<std::string> names;
    for (int i = 0; i < count; i++)
        names.emplace_back(sources[i] ? sources[i] : "");
    return midioutput_jack_open_input(jack, names, fn, udata);
}

void tc_jack_close_input(TempoCore_t *engine)
{
    if (JackMidiOut *jack = midioutput_jack_client(engine->midi))
        midioutput_jack_close_input(jack);
}

double tc_jack_input_time(TempoCore_t *engine)
{
    return midioutput_input_seconds(engine->midi);
}

double tc_jack_sample_rate(TempoCore_t *engine)
{
    JackMidiOut *jack = midioutput_jack_client(engine->midi);
    return jack ? midioutput_jack_sample_rate(jack) : 0.0;
}

void tc_jack_latencies(TempoCore_t *engine, unsigned *capture, unsigned *playback, unsigned *period)
{
    uint32_t c = 0, p = 0, n = 0;
    if (JackMidiOut *jack = midioutput_jack_client(engine->midi))
        midioutput_jack_latencies(jack, &c, &p, &n);
    *capture = c;
    *playback = p;
    *period = n;
}

unsigned long tc_jack_cycles(TempoCore_t *engine)
{
    JackMidiOut *jack = midioutput_jack_client(engine->midi);
    return jack ? midioutput_jack_cycles(jack) : 0;
}

int tc_set_osc_target(TempoCore_t *engine, const char *target)
{
    char message[256];
    const int result = syncout_set_osc_target(engine->sync, target, message, sizeof message);
    // The phase steps it sends may be due before the timer's deadline.
    if (engine->meterticker)
        meterticker_outputs_changed(engine->meterticker);
    return result;
}

const char *tc_get_osc_target(TempoCore_t *engine) { return syncout_osc_target(engine->sync); }

int tc_check_osc_target(const char *target, char *message, size_t messageSize)
{
    return oscoutput_check_target(target, message, messageSize);
}

int tc_midi_output_uses_jack(TempoCore_t *engine) { return midioutput_uses_jack(engine->midi); }

void tc_set_hold(TempoCore_t *engine, int on)
{
    engine->hold = on ? 1 : 0;
    if (engine->meterticker)
        meterticker_set_hold(engine->meterticker, engine->hold);
}

void tc_set_hold_since(TempoCore_t *engine, double secondsAgo)
{
    engine->hold = 1;
    if (engine->meterticker)
        meterticker_set_hold_since(engine->meterticker, secondsAgo);
}

int tc_get_hold(TempoCore_t *engine) { return engine->hold; }

int tc_resync(TempoCore_t *engine, int level)
{
    if (level != METERLEVEL_BEAT && level != METERLEVEL_BAR) {
        tc_logmsg(2, "No resync at level %d", level);
        return 1;
    }
    if (engine->meterticker)
        meterticker_resync(engine->meterticker, level);
    return 0;
}

int tc_set_midi_map(TempoCore_t *engine, int channel, const int notes[3], const int controllers[2])
{
    MeterTickerMidiMap map{};
    map.channel = channel;
    for (int l = 0; l < METERLEVEL_COUNT; l++)
        map.notes[l] = notes[l];
    map.controllers[0] = controllers[0];
    map.controllers[1] = controllers[1];
    if (!meterticker_midi_map_valid(&map)) {
        tc_logmsg(2, "MIDI map out of range ignored");
        return 1;
    }
    if (engine->meterticker)
        meterticker_set_midi_map(engine->meterticker, &map);
    engine->midiMap = map;
    return 0;
}

int tc_send_test_controller(TempoCore_t *engine, unsigned level)
{
    if (level > METERLEVEL_BEAT) {
        tc_logmsg(2, "No phase controller for level %u", level);
        return 1;
    }
    const int channel = engine->midiMap.channel, controller = engine->midiMap.controllers[level];
    tc_logmsg(0, "Sending a TEST MIDI controller: %d", controller);
    press_and_release(engine->midi, midioutput_send_ctrl, midioutput_send_ctrl, channel, controller);
    return 0;
}


/* ---- taps ---- */

int tc_tap(TempoCore_t *engine, double secondsAgo)
{
    MeterTicker_t *ticker = engine->meterticker;
    if (!ticker || !meterticker_sequencer(ticker))
        return TAPLEVEL_NONE;
    const double t = sequencer_get_current_time(meterticker_sequencer(ticker)) - (secondsAgo > 0 ? secondsAgo : 0.0);
    double beat = 0.0;
    const int level = tapratio_tap(ticker, t, &beat);
    if (level == TAPLEVEL_NONE)
        return tapratio_level(ticker);
    // Held before the taps' grid goes in, so that no estimate comes between.
    if (level == TAPLEVEL_TAP)
        tc_set_hold(engine, 1);
    tapratio_request(ticker, level, beat, t);
    return level;
}

void tc_tap_end(TempoCore_t *engine)
{
    if (engine->meterticker)
        tapratio_request(engine->meterticker, TAPLEVEL_NONE, 0.0, 0.0);
}

int tc_get_tap_level(TempoCore_t *engine)
{
    return engine->meterticker ? tapratio_level(engine->meterticker) : TAPLEVEL_NONE;
}

} // extern "C"
