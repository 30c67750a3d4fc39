/*
 * MIDI output written to JACK directly: one JACK client with one MIDI output
 * port. Senders put messages into a lock-free ring, each with the time it is
 * meant to reach the port; the JACK process callback writes each into the
 * port's buffer at the frame of its cycle that matches that time, so gear
 * hears the sender's timing to the frame instead of the cycle. Nothing here
 * blocks a sender: a full ring drops the message (and counts it), and once
 * the server has gone away every send fails at once.
 *
 * Intended times are on the sender's clock (the engine's stream clock). Its
 * mapping to JACK frames is learnt from pairs of readings of both clocks
 * (midioutput_jack_note_clock); the stream clock is expected to run at the
 * server's frame rate, as the audio input is a JACK stream on the same server.
 * A message goes out in the first cycle that reaches its frame, after every
 * message queued before it: order is always kept, and a message whose frame
 * has passed (or that has no intended time) leaves at the earliest frame
 * order allows, in the next cycle.
 *
 * Threads: midioutput_jack_send and midioutput_jack_note_clock from one sender
 * at a time (the caller serialises senders); midioutput_jack_write_cycle is the
 * process callback's work; everything else from the control thread.
 */
#ifndef MIDIOUTPUT_JACK_H
#define MIDIOUTPUT_JACK_H

#include <cstdint>
#include <string>
#include <vector>

struct JackMidiOut;

enum JackMidiSendResult { JACKMIDI_QUEUED = 0, JACKMIDI_DROPPED = 1, JACKMIDI_SERVER_GONE = 2 };

/* Opens a client with its output port and activates it; null (quietly) when
 * no server runs. Never starts a server. */
JackMidiOut *midioutput_jack_open(const char *clientName, const char *portName);
/* Lets queued messages leave, then closes the client; a client whose server
 * has gone is only forgotten (a few kilobytes stay allocated). */
void midioutput_jack_close(JackMidiOut *jack);

/* The JACK MIDI input ports of other clients: the ports this output can feed. */
std::vector<std::string> midioutput_jack_port_names(JackMidiOut *jack);
/* True while a port of that full name exists. */
bool midioutput_jack_port_exists(JackMidiOut *jack, const std::string &port);

/* Connects the output port to `port`; 0, or 1 with the reason in *error. */
int midioutput_jack_connect(JackMidiOut *jack, const std::string &port, std::string *error);
/* Lets queued messages leave, then removes every connection of the port. */
void midioutput_jack_disconnect(JackMidiOut *jack);

/* Queues a message meant to reach the port at stream time intendedTime
 * (seconds on the sender's clock); NAN, or a time before the clock mapping is
 * known, means as soon as possible. */
JackMidiSendResult midioutput_jack_send(JackMidiOut *jack, const unsigned char *bytes, int length,
                                        double intendedTime);
/* One pair of readings taken together: the sender's clock at streamTime and
 * the JACK frame time `frame`. */
void midioutput_jack_note_clock(JackMidiOut *jack, double streamTime, uint32_t frame);
/* The server's current frame time, to pair with a reading of the sender's clock. */
uint32_t midioutput_jack_frame_now(JackMidiOut *jack);
/* Length of one cycle in seconds. */
double midioutput_jack_period_seconds(JackMidiOut *jack);
/* Where a message meant for streamTime lands, on JACK's clock (the server's
 * estimate of the frame's wall time, seconds of jack_get_time), and that
 * clock now; NAN before the mapping is learnt or after the server left. */
double midioutput_jack_landing_seconds(JackMidiOut *jack, double streamTime);
double midioutput_jack_clock_now(JackMidiOut *jack);

/* The process callback's work for the cycle of `frames` frames that starts at
 * JACK frame cycleStart: writes the messages that are due in it into
 * portBuffer (a MIDI output port buffer) and leaves later ones queued. Never
 * locks, allocates or makes a system call. */
void midioutput_jack_write_cycle(JackMidiOut *jack, void *portBuffer, uint32_t frames, uint32_t cycleStart);
/* The output port's buffer for a cycle of `frames` frames. */
void *midioutput_jack_port_buffer(JackMidiOut *jack, uint32_t frames);
/* Waits (a few cycles at most) until the queued messages have been written to
 * the port. */
void midioutput_jack_flush(JackMidiOut *jack);

bool midioutput_jack_server_gone(JackMidiOut *jack);
unsigned long midioutput_jack_dropped(JackMidiOut *jack);
/* Cycles the process callback has run: one that stops counting means a
 * stalled server. */
unsigned long midioutput_jack_cycles(JackMidiOut *jack);

/* Audio input through the same client: its ports in_0 .. in_N-1, each fed by
 * one source port of another client. Every cycle the process callback hands
 * the ports' buffers to the input's handler (on the process thread: it must
 * not lock, allocate or make a system call), with the stream time of the
 * cycle's first frame as it was captured: seconds since the first captured
 * frame of this input, the capture latency JACK reports for the ports taken
 * off. While an input is open, messages are placed by the same reckoning: a
 * message meant for stream time t reaches the destination (the playback
 * latency JACK reports for the MIDI port taken off) at the frame where the
 * sound of stream time t was captured, also after the period or a latency
 * changed. */
typedef void (*jack_input_fn)(void *udata, const float *const *ports, int portCount, unsigned long frames,
                              double streamTime);
enum { JACK_INPUT_MAX_PORTS = 64 };
/* Replaces the input's ports with `count` new ones connected to sources[i]
 * (a source that cannot be connected leaves its port unfed: silence). 0, or
 * 1 with nothing open. count 0 only closes the input. */
int midioutput_jack_open_input(JackMidiOut *jack, const std::vector<std::string> &sources, jack_input_fn fn,
                               void *udata);
void midioutput_jack_close_input(JackMidiOut *jack);
/* The input's clock: seconds since its first captured frame by the server's
 * frame clock; 0 before the first cycle. Any thread. */
double midioutput_jack_input_seconds(JackMidiOut *jack);
double midioutput_jack_sample_rate(JackMidiOut *jack);
/* Latencies JACK reports now, in frames: capture latency of the input's ports
 * (largest of them), playback latency of the MIDI port, and the period. */
void midioutput_jack_latencies(JackMidiOut *jack, uint32_t *capture, uint32_t *playback, uint32_t *period);
/* Audio output ports of other clients, the physical ones first. */
std::vector<std::string> midioutput_jack_audio_sources(JackMidiOut *jack);

#endif
