#ifndef MIDIOUTPUT_H
#define MIDIOUTPUT_H

/*
 * MIDI output of the engine: one output port, opened by index, and the
 * builders of every message the engine sends.
 *
 * An output is backed by RtMidi (ALSA sequencer ports), by its own JACK client
 * (JACK MIDI ports; see midioutput_jack.h) or by a recording sink
 * (midioutput_init_recording). The sink behaves like a single port named
 * "Recording sink": it must be opened before messages are kept, closing it drops
 * later messages, and every kept message carries the time at which it was sent.
 * The meter ticker uses the same calls on both, so it runs unchanged in
 * simulated time.
 *
 * Threads: sends may come from any thread, one at a time under the output's
 * send lock; no send blocks (on JACK a full queue drops the message, and an
 * output whose server has gone fails at once). Opening, closing, checking and
 * re-enumerating are made by one thread (the GUI thread), which never holds
 * the send lock across a call that waits for the JACK server.
 */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MidiOut_t MidiOut_t;

/* Time source of a recording sink: "now" in seconds. */
typedef double (*midioutput_clock_fn)(void *udata);

/* Bytes kept per recorded message; longer messages keep their length but only
 * this many bytes. */
#define MIDIOUTPUT_RECORDED_BYTES 16

typedef struct MidiRecordedMsg_t {
    double time; /* seconds: the sink's "now" when the message was sent */
    double meantFor; /* the stream time the sender meant it for; NAN: at once */
    int length;  /* length of the message as sent */
    unsigned char bytes[MIDIOUTPUT_RECORDED_BYTES];
} MidiRecordedMsg_t;

/* Creates an output and enumerates its ports; no port is open. When a JACK
 * server answers it opens the engine's JACK client "Korvala" (its MIDI port
 * "midi_out", and the audio input on the same client: midioutput_jack.h), and
 * JACK ports are its ports unless JACK lists none and the ALSA sequencer
 * does. An output without any port (logged as an error) lists ports that
 * appear later, on its JACK client, also one of a server that starts later.
 * Null only when out of memory. */
MidiOut_t *midioutput_init(void);

struct JackMidiOut;
/* The engine's JACK client, null while none runs. It is replaced when its
 * server went away and one answers again (midioutput_renew_jack_client,
 * midioutput_reinitialize_devices, midioutput_open): ask again after those. */
struct JackMidiOut *midioutput_jack_client(MidiOut_t *out);
/* When the JACK client is gone or there never was one: opens a new one if a
 * server answers now. 1 when a new client runs, else 0. */
int midioutput_renew_jack_client(MidiOut_t *out);
/* The audio input's clock on the JACK client (seconds since its first
 * captured frame); 0 without one. Any thread. */
double midioutput_input_seconds(MidiOut_t *out);

/* Creates an output whose only port is a recording sink. clock gives the time of
 * each message; when it is null, the time last given to midioutput_set_time is
 * used. */
MidiOut_t *midioutput_init_recording(midioutput_clock_fn clock, void *udata);

/* Closes the port if one is open and releases the output and its names array. */
void midioutput_release(MidiOut_t *out);

/* Opens port `port` (a negative index opens port 0). 0 on success; 1 with the
 * line "Could not open midi output: ..." on standard output on failure. */
int midioutput_open(MidiOut_t *out, int port);

/* Closes the open port; later messages are dropped until a port is opened. */
void midioutput_close(MidiOut_t *out);

/* Index of the open port, -1 when none is open. */
int midioutput_get_port(MidiOut_t *out);
/* 1 when the output goes to JACK ports, 0 for ALSA (or a recording sink). */
int midioutput_uses_jack(MidiOut_t *out);

/* Re-reads the port list. The port that is open stays open (its index follows
 * its name). A JACK output whose server has gone is replaced by a new client
 * when a server runs again; no port is open on it until one is opened, or
 * until midioutput_check_port finds the old port's name on the new server. */
void midioutput_reinitialize_devices(MidiOut_t *out);

/* State of the output, for the user to see. */
enum {
    MIDIOUTPUT_OK = 0,        /* open on its port, or simply not open */
    MIDIOUTPUT_PORT_GONE = 1, /* the open port disappeared; it is reconnected when it is back */
    MIDIOUTPUT_LOST = 2       /* the JACK server went away: nothing can be sent until a port is opened again */
};
int midioutput_status(MidiOut_t *out);
/* Looks whether the open port is still there, and reconnects to a port of the
 * same name that has come back. 1 when it has just reconnected, else 0. Cheap
 * enough to run once a second. With untilStart, the port that came back gets
 * nothing before the next Start (a clock receiver must hear Start first). */
int midioutput_check_port(MidiOut_t *out, int untilStart);
/* Name of the port that was opened (also while it is gone); null when no port
 * was opened. Valid until the next open, close or check. */
const char *midioutput_get_open_name(MidiOut_t *out);
/* Messages a JACK output dropped because its queue was full (the server
 * stopped running its cycles). */
unsigned long midioutput_dropped(MidiOut_t *out);

/* Port names in port order, null-terminated. The array belongs to the output and
 * stays valid until the next midioutput_reinitialize_devices or release. */
char **midioutput_get_names(MidiOut_t *out);

/* Sends one raw message if a port is open; otherwise drops it. Never blocks.
 * As soon as possible (what the control thread sends), or meant for stream
 * time streamTime in seconds (NAN: as soon as possible; see Timing). */
void midioutput_send_msg(MidiOut_t *out, const unsigned char *bytes, int length);
void midioutput_send_msg_at(MidiOut_t *out, const unsigned char *bytes, int length, double streamTime);

/* What a phase callback writes into: the round's output and the stream time
 * the round's messages are meant for (tc_sink_send). The timer thread makes
 * one per round; it is valid only during the callbacks it is handed to. */
struct tc_sink {
    MidiOut_t *out;
    double time;
};

/* Timing. A JACK output writes each message at the frame of the stream time
 * it is meant for, when the sender names one (the _at sends); the sender then
 * hands it over at least midioutput_lead_seconds before that time. ALSA
 * sequencer ports and the recording sink send at once, whatever the time
 * (their lead is 0; the sink keeps the time in meantFor). */
/* Tells a JACK output the stream clock's reading `now`, taken just before:
 * its mapping to JACK frames is learnt from these. Call it from the sending
 * thread, often (every wake of the timer). */
void midioutput_note_clock(MidiOut_t *out, double now);
/* How long before its stream time a timed message has to be handed over:
 * one JACK period and room for a late sender; 0 on other outputs. */
double midioutput_lead_seconds(MidiOut_t *out);
/* Where a message meant for streamTime reaches a JACK port, as seconds from
 * now on the machine's clock (JACK's estimate of that frame's time); NAN on
 * other outputs and while a JACK output has no clock mapping yet. */
double midioutput_landing_from_now(MidiOut_t *out, double streamTime);

/* Message builders. ch is the 0-based channel, only its low 4 bits are used;
 * data bytes are the low 8 bits of the arguments, sent unchanged. */
void midioutput_send_note_on(MidiOut_t *out, int ch, int note, int velocity);
void midioutput_send_note_off(MidiOut_t *out, int ch, int note, int velocity);
void midioutput_send_ctrl(MidiOut_t *out, int ch, int controller, int value);
void midioutput_send_effect(MidiOut_t *out, int ch, int a, int b);
void midioutput_send_clock(MidiOut_t *out);
void midioutput_send_start(MidiOut_t *out);
void midioutput_send_stop(MidiOut_t *out);
/* The same, meant for stream time streamTime (the timer thread's sends). */
void midioutput_send_note_on_at(MidiOut_t *out, int ch, int note, int velocity, double streamTime);
void midioutput_send_note_off_at(MidiOut_t *out, int ch, int note, int velocity, double streamTime);
void midioutput_send_ctrl_at(MidiOut_t *out, int ch, int controller, int value, double streamTime);
void midioutput_send_clock_at(MidiOut_t *out, double streamTime);
void midioutput_send_start_at(MidiOut_t *out, double streamTime);
void midioutput_send_stop_at(MidiOut_t *out, double streamTime);

/* Called on the sending thread, under the send lock, right after each message
 * that went to an open port, with the stream time it was meant for (NAN: at
 * once); it must return quickly and must not send. Lets a measurement take
 * the moment each message leaves. Null removes it. */
typedef void (*midioutput_observer_fn)(void *udata, const unsigned char *bytes, int length, double streamTime);
void midioutput_set_send_observer(MidiOut_t *out, midioutput_observer_fn fn, void *udata);

/* Recording sink only (the calls do nothing, or return 0 / 1, on an RtMidi
 * output). */
void midioutput_set_time(MidiOut_t *out, double now);
int midioutput_recorded_count(MidiOut_t *out);
/* Copies message `index` (in send order) into *msg; 0 on success, 1 when there
 * is no such message. */
int midioutput_get_recorded(MidiOut_t *out, int index, MidiRecordedMsg_t *msg);
void midioutput_clear_recorded(MidiOut_t *out);

#ifdef __cplusplus
}
#endif

#endif
