/*
 * MIDI output written to JACK directly: one JACK client with one MIDI output
 * port. Senders put messages into a lock-free ring; the JACK process callback
 * writes them into the port's buffer at the start of the next cycle. Nothing
 * here blocks a sender: a full ring drops the message (and counts it), and
 * once the server has gone away every send fails at once.
 *
 * Threads: midioutput_jack_send from one sender at a time (the caller serialises
 * senders); everything else from the control thread.
 */
#ifndef MIDIOUTPUT_JACK_H
#define MIDIOUTPUT_JACK_H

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

JackMidiSendResult midioutput_jack_send(JackMidiOut *jack, const unsigned char *bytes, int length);
/* Waits (a few cycles at most) until the queued messages have been written to
 * the port. */
void midioutput_jack_flush(JackMidiOut *jack);

bool midioutput_jack_server_gone(JackMidiOut *jack);
unsigned long midioutput_jack_dropped(JackMidiOut *jack);

#endif
