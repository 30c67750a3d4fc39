// Simulated engine for efektor tests, included by one test source per executable: it defines the
// engine's C interface, so the real session runs on top of it. It keeps the phase
// callback registry as the engine does and calls the callbacks of a level at the level's
// subdivision points (64 per bar, 32 per beat, 16 per tatum) in simulated time, and records
// every MIDI message the session hands it.
#ifndef KORVALA_TESTS_SIMULATED_ENGINE_H
#define KORVALA_TESTS_SIMULATED_ENGINE_H

#include "tempocore.h"

#include <algorithm>
#include <cmath>
#include <vector>

// The simulated rounds' sink: the phase of the callback it is handed to.
struct tc_sink
{
    double phase;
};

namespace simulated {

struct Message
{
    int kind;     // 0 Note On, otherwise Control Change
    int channel;
    int number;
    int value;
    double phase; // phase of the callback that sent it, NAN outside a callback
    bool viaSink; // written into a callback's sink (the timer thread's way), not sent directly
};

// One callback at one level. udata is the only key for removal and lookup, so an object registered
// at several levels has several entries with the same udata.
struct Registration
{
    MeterLevelID level;
    void *udata;
    tc_phase_cb_fn fn;
};

struct Engine
{
    std::vector<Registration> callbacks;
    std::vector<Message> sent;
    double callbackPhase = NAN;
};

// The single state behind all the C functions below, whichever handle they are given. It lasts for
// the whole process, so registrations and messages carry over from one test to the next unless
// removed.
inline Engine &engine()
{
    static Engine instance;
    return instance;
}

inline int callbacksPerPeriod(MeterLevelID level)
{
    return level == METERLEVEL_BAR ? 64 : level == METERLEVEL_BEAT ? 32 : 16;
}

// Calls every callback of `level` at each subdivision point from `fromPhase` (included) for
// `periods` periods. Callbacks registered or removed meanwhile take effect at the next point.
inline void run(MeterLevelID level, double fromPhase, double periods)
{
    const int perPeriod = callbacksPerPeriod(level);
    const long points = std::lround(periods * perPeriod);
    for (long k = 0; k < points; ++k) {
        const double phase = fromPhase + static_cast<double>(k) / perPeriod;
        const std::vector<Registration> now = engine().callbacks;
        for (const Registration &r : now) {
            if (r.level != level)
                continue;
            engine().callbackPhase = phase;
            tc_sink sink{phase};
            r.fn(r.udata, phase, &sink);
        }
    }
    engine().callbackPhase = NAN;
}

// Levels come in registration order, with duplicates kept; an empty result means that udata has
// nothing registered.
inline std::vector<MeterLevelID> levelsOf(void *udata)
{
    std::vector<MeterLevelID> levels;
    for (const Registration &r : engine().callbacks)
        if (r.udata == udata)
            levels.push_back(r.level);
    return levels;
}

inline std::vector<int> values(const std::vector<Message> &messages)
{
    std::vector<int> v;
    for (const Message &m : messages)
        v.push_back(m.value);
    return v;
}

// Forgets the messages only; registered callbacks stay.
inline void clear() { engine().sent.clear(); }

} // namespace simulated

extern "C" {

// Carries no state: the handle only has to be a valid, non-null pointer.
struct TempoCore_t
{
    int unused;
};

void tc_sink_send(tc_sink *out, int kind, int a, int b, int c)
{
    if (out)
        simulated::engine().sent.push_back({kind, a, b, c, simulated::engine().callbackPhase, true});
}

double tc_sink_time(const tc_sink *out) { return out ? out->phase : NAN; }

tc_logmsg_handler_t tc_logmsg_handler = nullptr;
void *tc_logmsg_handler_udata = nullptr;

void tc_logmsg(int, const char *, ...) {}
void tc_logmsg_stderr(int, void *, const char *, va_list) {}

int tc_init(int, TempoCore_t **engine)
{
    static TempoCore_t handle{0};
    *engine = &handle;
    return 0;
}
void tc_close(TempoCore_t *) {}
int tc_stop(TempoCore_t *) { return 0; }
int tc_run(TempoCore_t *) { return 0; }
int tc_reinit(TempoCore_t *) { return 0; }
int tc_start_sequencer(TempoCore_t *) { return 0; }
void tc_process_audio(const float *, unsigned long, TempoCore_t *, double) {}
void tc_register_gettime_cb(TempoCore_t *, void *, tc_gettime_fn) {}
int tc_set_input_rate(TempoCore_t *, double) { return 0; }
unsigned long long tc_get_nonfinite_samples(TempoCore_t *) { return 0; }

void tc_register_phase_cb(TempoCore_t *, MeterLevelID level, void *udata, tc_phase_cb_fn fn)
{
    // No check for duplicates: registering the same pair twice makes run() call it twice per
    // point.
    simulated::engine().callbacks.push_back({level, udata, fn});
}

void tc_unregister_phase_cb(TempoCore_t *, void *udata)
{
    auto &callbacks = simulated::engine().callbacks;
    // Removes just the oldest entry with this udata, whatever its level. An object registered for
    // bar and then beat loses bar on the first call and beat on the second; a call without a match
    // does nothing.
    auto found = std::find_if(callbacks.begin(), callbacks.end(),
                              [udata](const simulated::Registration &r) { return r.udata == udata; });
    if (found != callbacks.end())
        callbacks.erase(found);
}

double tc_get_anti_delay(TempoCore_t *) { return 0.0; }
void tc_prepare_jack_client_open(void) {}
void tc_set_anti_delay(TempoCore_t *, double) {}

void tc_send_midi_message(TempoCore_t *, int kind, int a, int b, int c)
{
    simulated::engine().sent.push_back({kind, a, b, c, simulated::engine().callbackPhase, false});
}

void tc_change_half_time(TempoCore_t *, double) {}
void tc_change_myyValues(TempoCore_t *, double, double, double) {}
double tc_get_input_level(TempoCore_t *) { return -100.0; }
double tc_get_nonbeatyness(TempoCore_t *) { return 0.0; }
void tc_get_meter_phases(TempoCore_t *, double *bar, double *beat, double *tatum)
{
    *bar = *beat = *tatum = 0.0;
}
double tc_get_beat_phase(TempoCore_t *) { return 0.0; }
double tc_get_bpm(TempoCore_t *) { return 120.0; }
int tc_get_confidence(TempoCore_t *) { return CONFIDENCE_LOCKED; }
int tc_send_test_midinote(TempoCore_t *, unsigned) { return 0; }
static int simulatedSwitches[3] = {0, 0, 0}; // clock, notes, phase
int tc_enable_midiclock(TempoCore_t *, int on) { simulatedSwitches[0] = on != 0; return 0; }
int tc_enable_midinote(TempoCore_t *, int on) { simulatedSwitches[1] = on != 0; return 0; }
int tc_enable_midiphase(TempoCore_t *, int on) { simulatedSwitches[2] = on != 0; return 0; }
int tc_get_midiclock_enabled(TempoCore_t *) { return simulatedSwitches[0]; }
int tc_get_midinote_enabled(TempoCore_t *) { return simulatedSwitches[1]; }
int tc_get_midiphase_enabled(TempoCore_t *) { return simulatedSwitches[2]; }
int tc_set_mididev(TempoCore_t *, int) { return 0; }
int tc_get_current_mididev(TempoCore_t *) { return 0; }
int tc_check_midi_output(TempoCore_t *) { return TC_MIDI_OK; }
const char *tc_get_midi_port_name(TempoCore_t *) { return "Simulated port"; }
char **tc_get_mididev_list(TempoCore_t *)
{
    static char name[] = "Simulated port";
    static char *list[] = {name, nullptr};
    return list;
}
int tc_enable_link(TempoCore_t *, int) { return 0; }
int tc_get_link_enabled(TempoCore_t *) { return 0; }
int tc_get_link_peers(TempoCore_t *) { return 0; }
int tc_get_link_quantum(TempoCore_t *) { return 0; }
void tc_get_link_call_times(TempoCore_t *, double *latest, double *longest) { *latest = *longest = 0; }
int tc_enable_jack_transport(TempoCore_t *, int) { return 1; }
int tc_get_jack_transport_enabled(TempoCore_t *) { return 0; }
int tc_jack_server_running(void) { return 0; }
int tc_jack_client_running(TempoCore_t *) { return 0; }
int tc_jack_renew_client(TempoCore_t *) { return 0; }
const char *const *tc_jack_audio_sources(TempoCore_t *)
{
    static const char *none[] = {nullptr};
    return none;
}
int tc_jack_open_input(TempoCore_t *, const char *const *, int, tc_jack_input_fn, void *) { return 1; }
void tc_jack_close_input(TempoCore_t *) {}
double tc_jack_input_time(TempoCore_t *) { return 0.0; }
double tc_jack_sample_rate(TempoCore_t *) { return 0.0; }
void tc_jack_latencies(TempoCore_t *, unsigned *capture, unsigned *playback, unsigned *period)
{
    *capture = *playback = *period = 0;
}
unsigned long tc_jack_cycles(TempoCore_t *) { return 0; }
int tc_set_osc_target(TempoCore_t *, const char *) { return 0; }
const char *tc_get_osc_target(TempoCore_t *) { return ""; }
int tc_check_osc_target(const char *, char *message, size_t size)
{
    if (message && size > 0)
        message[0] = '\0';
    return 0;
}
void tc_set_hold(TempoCore_t *, int) {}
void tc_set_hold_since(TempoCore_t *, double) {}
int tc_get_hold(TempoCore_t *) { return 0; }
int tc_tap(TempoCore_t *, double) { return TAPLEVEL_NONE; }
void tc_tap_end(TempoCore_t *) {}
int tc_get_tap_level(TempoCore_t *) { return TAPLEVEL_NONE; }
int tc_resync(TempoCore_t *, int) { return 0; }
int tc_set_midi_map(TempoCore_t *, int, const int *, const int *) { return 0; }
int tc_send_test_controller(TempoCore_t *, unsigned) { return 0; }
int tc_midi_output_uses_jack(TempoCore_t *) { return 0; }

} // extern "C"

#endif
