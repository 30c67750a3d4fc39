/* Tempocore: the real-time meter engine.
 *
 * Audio blocks go in through tc_process_audio (audio thread); the engine
 * tracks bar, beat and tatum, keeps their running phases on a 1 ms timer
 * thread and drives MIDI clock, notes and phase controllers.  Every function
 * except tc_process_audio is meant for one control thread (the GUI thread).
 * Integer results are 0 for success unless stated otherwise.
 */
#ifndef TEMPOCORE_H
#define TEMPOCORE_H

#include <stdarg.h>
#include <stddef.h>
#include "confidencegate.h"
#include "tapratio.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TC_PRINTF_LIKE(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define TC_PRINTF_LIKE(fmt_index, first_arg)
#endif

/* The engine handle: created by tc_init, released by tc_close. */
typedef struct TempoCore_t TempoCore_t;

typedef enum MeterLevelID {
    METERLEVEL_BAR = 0,
    METERLEVEL_BEAT = 1,
    METERLEVEL_TATUM = 2,
    METERLEVEL_COUNT = 3
} MeterLevelID;

/* The stream clock: seconds since the audio stream started.  Called from the
 * timer thread and the control thread, so it must be callable concurrently. */
typedef float (*tc_gettime_fn)(void *udata);

/* What a phase callback writes its messages into: the round's MIDI output at
 * the moment the round's phases stand for.  Valid only during the call. */
typedef struct tc_sink tc_sink;

/* Called on the timer thread with the level's full phase (ticks since start
 * plus the position in the current period) and the round's sink.  Must
 * return quickly; it sends through tc_sink_send, never tc_send_midi_message. */
typedef void (*tc_phase_cb_fn)(void *udata, double phase, tc_sink *out);

/* From a phase callback: kind 0 Note On (channel a, note b, velocity c), any
 * other kind Control Change, meant for the sink's time (a JACK output writes
 * it at that frame).  Never blocks, as every send of the engine's MIDI
 * output.  A null sink sends nothing. */
void tc_sink_send(tc_sink *out, int kind, int a, int b, int c);
/* Stream time in seconds the sink's messages are meant for (the phases'
 * moment less the anti-delay). */
double tc_sink_time(const tc_sink *out);

typedef void (*tc_logmsg_handler_t)(int level, void *udata, const char *fmt, va_list args);

extern const char tc_version_str[];
/* Log sink (null discards log lines) and its user data; set them before
 * tc_init.  The handler may be called from any engine thread. */
extern tc_logmsg_handler_t tc_logmsg_handler;
extern void *tc_logmsg_handler_udata;

/* Levels: 0 progress, 1 information, 2 warning, 3 error. */
void tc_logmsg(int level, const char *fmt, ...) TC_PRINTF_LIKE(2, 3);
void tc_logmsg_stderr(int level, void *udata, const char *fmt, va_list args);

/* Makes the engine in *engine; a negative MIDI port index opens port 0.
 * Returns 0; 1 (general) or the error number of a failed thread creation,
 * with *engine null; or 3 when no MIDI port can be opened, with an engine
 * that runs with MIDI off: audio, Link, transport and OSC work, and a port
 * that appears later can be opened (tc_get_mididev_list, tc_set_mididev). */
int tc_init(int midiPort, TempoCore_t **engine);
void tc_close(TempoCore_t *engine);
/* tc_stop ends the sequencer and the meter ticker, tc_run starts new ones and
 * tc_reinit a new ticker on the running sequencer.  What the handle was told
 * holds through them: the MIDI output on its port, the clock, note and phase
 * switches (a clock that was on starts again with Start at the next beat), the
 * MIDI map, anti-delay, half time, tempo range, Hold, the phase callbacks,
 * the input rate and the tempo outputs. */
int tc_stop(TempoCore_t *engine);
int tc_run(TempoCore_t *engine);
int tc_reinit(TempoCore_t *engine);
int tc_start_sequencer(TempoCore_t *engine);

/* Rate in Hz of the blocks given to tc_process_audio, 44100 until set.  The
 * engine converts other rates to the tracker's 44100 Hz on its analysis
 * thread.  Call while no audio flows (before the stream starts); it holds
 * for later tc_run and tc_reinit.  1 when the rate cannot be converted. */
int tc_set_input_rate(TempoCore_t *engine, double sampleRate);
/* NaN and Inf samples the engine has analysed as 0, for the current meter
 * ticker (they are reported once through the log, as a warning). */
unsigned long long tc_get_nonfinite_samples(TempoCore_t *engine);

/* Audio thread: mono samples at the input rate (tc_set_input_rate),
 * delivered at stream time `time`.  Never blocks or allocates; ignored while
 * the engine is stopped. */
void tc_process_audio(const float *samples, unsigned long count, TempoCore_t *engine, double time);
void tc_register_gettime_cb(TempoCore_t *engine, void *udata, tc_gettime_fn fn);

/* Registrations hold for later tc_run and tc_reinit. */
void tc_register_phase_cb(TempoCore_t *engine, MeterLevelID level, void *udata, tc_phase_cb_fn fn);
/* Removes the first callback registered with udata; when it returns, that
 * callback is not running and will not be called again. */
void tc_unregister_phase_cb(TempoCore_t *engine, void *udata);

/* Anti-delay, half time and tempo range hold for later tc_run and tc_reinit. */
double tc_get_anti_delay(TempoCore_t *engine);
/* Call before opening a JACK client (PortAudio's initialisation opens one): after a
 * JACK server went away, the engine then stops reading the stream clock of the lost
 * server's clients, which the open would pull from under it. */
void tc_prepare_jack_client_open(void);
void tc_set_anti_delay(TempoCore_t *engine, double seconds);

/* kind 0: Note On (channel a, note b, velocity c); any other kind: Control
 * Change (channel a, controller b, value c).  Channels are 0-based.  Control
 * thread: sent as soon as possible (phase callbacks use their sink). */
void tc_send_midi_message(TempoCore_t *engine, int kind, int a, int b, int c);

void tc_change_half_time(TempoCore_t *engine, double seconds);
void tc_change_myyValues(TempoCore_t *engine, double barMyy, double beatMyy, double tatumMyy);

double tc_get_input_level(TempoCore_t *engine);
double tc_get_nonbeatyness(TempoCore_t *engine);
void tc_get_meter_phases(TempoCore_t *engine, double *bar, double *beat, double *tatum);
double tc_get_beat_phase(TempoCore_t *engine);
double tc_get_bpm(TempoCore_t *engine);
/* Whether the tracker has a steady beat: a ConfidenceState (confidencegate.h);
 * CONFIDENCE_LISTENING without a running engine. */
int tc_get_confidence(TempoCore_t *engine);

/* level is a MeterLevelID; blocks the caller for about 50 ms. */
int tc_send_test_midinote(TempoCore_t *engine, unsigned level);
/* The switches; they hold for later tc_run and tc_reinit.  Switching the clock
 * on arms a Start for the next beat, also when it was on already. */
int tc_enable_midiclock(TempoCore_t *engine, int on);
int tc_enable_midinote(TempoCore_t *engine, int on);
int tc_enable_midiphase(TempoCore_t *engine, int on);
int tc_get_midiclock_enabled(TempoCore_t *engine);
int tc_get_midinote_enabled(TempoCore_t *engine);
int tc_get_midiphase_enabled(TempoCore_t *engine);
int tc_set_mididev(TempoCore_t *engine, int port);
int tc_get_current_mididev(TempoCore_t *engine);
/* What became of the MIDI output: fine, its port disappeared (it is
 * reconnected by this call once a port of the same name is back, and the
 * clock then starts again with Start at the next beat), or the audio server
 * went away (a port must be chosen again once a server runs). Once a second
 * is often enough. */
enum { TC_MIDI_OK = 0, TC_MIDI_PORT_GONE = 1, TC_MIDI_OUTPUT_LOST = 2 };
int tc_check_midi_output(TempoCore_t *engine);
/* Name of the port last opened (also while it is gone), or null. Valid until
 * the next MIDI call. */
const char *tc_get_midi_port_name(TempoCore_t *engine);
/* 1 when the MIDI output goes to JACK ports, 0 for ALSA or no output: other
 * MIDI ports of the application take the same way. */
int tc_midi_output_uses_jack(TempoCore_t *engine);
/* Null-terminated port names, owned by the engine, valid until the next call. */
char **tc_get_mididev_list(TempoCore_t *engine);

/* Tempo outputs for other programs and machines.  They belong to the engine
 * handle and keep their state through tc_stop, tc_run and tc_reinit; they
 * are fed from the timer thread, never the audio thread. */
/* Link session: tempo, beat grid (quantum = beats per bar) and play state
 * follow the tracker and the MIDI clock's Start and Stop.  Off until
 * switched on: its discovery reaches every machine on the network. */
int tc_enable_link(TempoCore_t *engine, int on);
int tc_get_link_enabled(TempoCore_t *engine);
int tc_get_link_peers(TempoCore_t *engine);
/* Beats per bar last published to the session, 0 before the first beat. */
int tc_get_link_quantum(TempoCore_t *engine);
/* Latest and longest time, in seconds, a timer round spent in Link's calls. */
void tc_get_link_call_times(TempoCore_t *engine, double *latest, double *longest);
/* JACK timebase master with a client of its own ("Korvala Transport"); 1
 * when no JACK server runs or it refuses. */
int tc_enable_jack_transport(TempoCore_t *engine, int on);
int tc_get_jack_transport_enabled(TempoCore_t *engine);
/* Whether a JACK server can be reached now. */
int tc_jack_server_running(void);
/* The engine's JACK client "Korvala", opened by tc_init when a JACK server
 * answers: its MIDI port "midi_out" and the audio input's ports "in_N", one
 * process callback for both, so that the input's and the MIDI's frames are
 * one clock.  1 while it runs. */
int tc_jack_client_running(TempoCore_t *engine);
/* After its server went away (or when there was none): opens a new client if
 * a server answers now; 1 when one runs that did not before. */
int tc_jack_renew_client(TempoCore_t *engine);
/* Audio output ports of other clients ("client:port"), physical ones first;
 * null-terminated, owned by the engine, valid until the next call. */
const char *const *tc_jack_audio_sources(TempoCore_t *engine);
/* Called on JACK's process thread each cycle with the input ports' buffers
 * and the stream time (seconds) at which the cycle's first frame was
 * captured.  It must not lock, allocate or make a system call. */
typedef void (*tc_jack_input_fn)(void *udata, const float *const *ports, int portCount, unsigned long frames,
                                 double time);
/* Replaces the audio input: ports in_0 .. in_{count-1}, in_i fed by
 * sources[i]; fn gets their audio from the next cycle on.  The input's clock
 * starts at its first captured frame, and the MIDI output places its
 * messages by the latencies JACK reports (input ports' capture latency, the
 * MIDI port's playback latency), following changes of period and latency.
 * 1 when there is no client or the ports cannot be made. */
int tc_jack_open_input(TempoCore_t *engine, const char *const *sources, int count, tc_jack_input_fn fn, void *udata);
/* When this returns, fn is not called again. */
void tc_jack_close_input(TempoCore_t *engine);
/* The input's clock in seconds (0 before its first cycle); any thread. */
double tc_jack_input_time(TempoCore_t *engine);
/* The server's rate in Hz; 0 without a client. */
double tc_jack_sample_rate(TempoCore_t *engine);
/* Frames as JACK reports them now. */
void tc_jack_latencies(TempoCore_t *engine, unsigned *capture, unsigned *playback, unsigned *period);
/* Process cycles so far: a count that stands still means a stalled server. */
unsigned long tc_jack_cycles(TempoCore_t *engine);
/* OSC over UDP to "host:port" ("[v6host]:port"); empty or null: off.  1 for
 * a bad target (the previous one stays), reason in the log. */
int tc_set_osc_target(TempoCore_t *engine, const char *target);
/* "" when off; valid until the next OSC call. */
const char *tc_get_osc_target(TempoCore_t *engine);
/* 0 when target is a usable host:port; otherwise 1 and the reason in
 * message (when given). Needs no engine. */
int tc_check_osc_target(const char *target, char *message, size_t messageSize);
/* Hold (on non-zero): the grid runs on at the last estimate's tempo and
 * phase while the tracker keeps listening; off again, the ticks move onto
 * the tracker's grid by at most one MIDI clock per tick.  Holds for later
 * tc_run and tc_reinit. */
void tc_set_hold(TempoCore_t *engine, int on);
/* Hold on, at the tempo and phase that were in force secondsAgo (as for
 * input that had already been quiet that long when it was found silent). */
void tc_set_hold_since(TempoCore_t *engine, double secondsAgo);
int tc_get_hold(TempoCore_t *engine);
/* A tap of the performer's, secondsAgo before now (the time a message took
 * to get here).  From the second tap of a run (taps less than 2 s apart) the
 * grid takes the tracker's level nearest the tapped beat, or, when none is
 * near (TAPLEVEL_TAP), the taps' tempo and phase with the hold on (the
 * caller's hold switch follows; releasing it returns to the tracker).
 * Returns the level chosen, or the one in force for a run's first tap: a
 * TapLevel (tapratio.h).  The choice reaches the grid with the next audio
 * block. */
int tc_tap(TempoCore_t *engine, double secondsAgo);
/* Ends the taps' level (the tempo range changed). */
void tc_tap_end(TempoCore_t *engine);
/* The TapLevel in force; TAPLEVEL_NONE while the grid follows the tracker. */
int tc_get_tap_level(TempoCore_t *engine);
/* A running MIDI clock sends Stop now and Start at the next beat (level
 * METERLEVEL_BEAT) or at the next beat that opens a bar (METERLEVEL_BAR);
 * nothing while the clock is off.  1 for another level or without MIDI. */
int tc_resync(TempoCore_t *engine, int level);
/* Channel (0-based) of the level notes and phase controllers, the notes of
 * bar, beat, tatum and the controllers of bar and beat phase (defaults 0;
 * 64, 65, 66; 64, 65).  Holds for later tc_run and tc_reinit; 1 (nothing
 * changed) for a value out of range. */
int tc_set_midi_map(TempoCore_t *engine, int channel, const int notes[3], const int controllers[2]);
/* The phase controller of a level (bar or beat) alone, at 127 then 0 after
 * about 50 ms (the caller is blocked meanwhile), for MIDI learn. */
int tc_send_test_controller(TempoCore_t *engine, unsigned level);

#ifdef __cplusplus
}
#endif

#endif
