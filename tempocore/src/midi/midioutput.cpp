#include "midioutput.h"

#include "common.h"
#include "midioutput_jack.h"

#include <rtmidi/RtMidi.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

/* The engine's one JACK client: its MIDI output and its audio input. */
const char clientName[] = "Korvala";
const char connectionName[] = "midi_out";
const char sinkPortName[] = "Recording sink";
/* Part of a JACK output's lead beyond its period: how late the timer thread
 * may wake and still hand a message over before its cycle is processed. On
 * the rig at a load of 8 to 12 on 15 cores, a bare loop sleeping until
 * deadlines woke 4 to 5 ms late at p99 and up to 13 ms late at worst; one
 * late clock is enough to double the clock's interval spread at the port. */
const double senderLatenessAllowance = 0.010;

} // namespace

struct MidiOut_t {
    RtMidiOut *out = nullptr;   /* ALSA sequencer ports through RtMidi */
    JackMidiOut *jack = nullptr; /* JACK ports: replaced after the server went away */
    bool usesJack = false;
    char **names = nullptr; /* null-terminated copies of the port names */
    /* Written under sendLock; read without it by midioutput_get_port. */
    std::atomic<int> port{-1};
    std::mutex sendLock;
    midioutput_observer_fn observer = nullptr; /* under sendLock */
    void *observerUdata = nullptr;

    /* Control thread: the port that was opened, kept while it is gone. */
    std::string openName;
    bool portGone = false;
    /* Set when the JACK server went away, cleared by the next open. */
    std::atomic<bool> lost{false};
    /* A receiver that came back is a new one: while set, nothing but a Start
     * reaches the port (under sendLock). */
    bool untilStart = false;

    /* Recording sink. */
    bool recording = false;
    midioutput_clock_fn clock = nullptr;
    void *clockUdata = nullptr;
    std::atomic<double> callerTime{0.0};
    std::vector<MidiRecordedMsg_t> recorded; /* under sendLock */
};

namespace {

void free_names(char **names)
{
    if (!names)
        return;
    for (char **n = names; *n; n++)
        delete[] * n;
    delete[] names;
}

char *copy_string(const std::string &s)
{
    char *c = new char[s.size() + 1];
    std::memcpy(c, s.c_str(), s.size() + 1);
    return c;
}

/* Replaces the names array; the previous one is released only now, so an array
 * handed out earlier stays valid up to this enumeration. */
void set_names(MidiOut_t *out, const std::vector<std::string> &names)
{
    char **fresh = new char *[names.size() + 1];
    for (size_t i = 0; i < names.size(); i++) {
        tc_logmsg(1, "MIDI out#%d: %s", (int)i, names[i].c_str());
        fresh[i] = copy_string(names[i]);
    }
    fresh[names.size()] = nullptr;
    free_names(out->names);
    out->names = fresh;
}

/* Ports can come and go between the count and the name query, so a name that
 * cannot be read is left empty. */
std::vector<std::string> port_names(RtMidiOut *rt)
{
    std::vector<std::string> names;
    const unsigned count = rt->getPortCount();
    for (unsigned i = 0; i < count; i++) {
        try {
            names.push_back(rt->getPortName(i));
        } catch (RtMidiError &) {
            names.emplace_back();
        }
    }
    return names;
}

std::vector<std::string> enumerate(MidiOut_t *out)
{
    if (out->recording)
        return {sinkPortName};
    if (out->usesJack)
        return out->jack ? midioutput_jack_port_names(out->jack) : std::vector<std::string>();
    return port_names(out->out);
}

int index_of(const std::vector<std::string> &names, const std::string &name)
{
    for (size_t i = 0; i < names.size(); i++)
        if (names[i] == name)
            return (int)i;
    return -1;
}

RtMidiOut *create_rtmidi(RtMidi::Api api)
{
    try {
        return new RtMidiOut(api, clientName);
    } catch (RtMidiError &e) {
        tc_logmsg(0, "midioutput: %s API not usable: %s", RtMidi::getApiDisplayName(api).c_str(),
                  e.getMessage().c_str());
        return nullptr;
    }
}

unsigned count_ports(RtMidiOut *rt)
{
    try {
        return rt->getPortCount();
    } catch (RtMidiError &) {
        return 0;
    }
}

/* The platform's default RtMidi API when it lists an output port and is not
 * JACK: RtMidi's JACK back end waits in a loop when the server stops running
 * its cycles, so JACK ports go through the output's own JACK client. */
RtMidiOut *create_rtmidi_with_ports(bool *anyCreated)
{
    RtMidiOut *rt = create_rtmidi(RtMidi::UNSPECIFIED);
    *anyCreated = rt != nullptr;
    if (rt && rt->getCurrentApi() != RtMidi::UNIX_JACK && count_ports(rt) > 0)
        return rt;
    delete rt;
    return nullptr;
}

bool server_gone(MidiOut_t *out)
{
    return out->usesJack && (!out->jack || midioutput_jack_server_gone(out->jack));
}

bool jack_client_dead(MidiOut_t *out)
{
    return !out->recording && (!out->jack || midioutput_jack_server_gone(out->jack));
}

/* A new JACK client in place of one whose server went away (or that never
 * was); none while no server runs. The port's connection went with the
 * server: its name is kept, so that a port of that name on the new server is
 * fed again. */
void replace_dead_jack_client(MidiOut_t *out)
{
    if (!jack_client_dead(out))
        return;
    const bool hadClient = out->jack != nullptr;
    // The timer thread reads the dead client's frame clock under the send lock
    // until it sees the loss; the open below unmaps what that read touches.
    { std::lock_guard<std::mutex> lock(out->sendLock); }
    JackMidiOut *fresh = midioutput_jack_open(clientName, connectionName);
    if (!fresh && !hadClient)
        return;
    JackMidiOut *dead;
    {
        std::lock_guard<std::mutex> lock(out->sendLock);
        dead = out->jack;
        out->jack = fresh;
        if (out->usesJack)
            out->port = -1;
    }
    if (out->usesJack && hadClient) {
        out->lost = true;
        out->portGone = !out->openName.empty();
    }
    midioutput_jack_close(dead);
    if (fresh)
        tc_logmsg(1, "midioutput: a JACK server runs %s", hadClient ? "again" : "now");
}

/* Connects to port `name`: on JACK without the send lock, since the call waits
 * for the server; RtMidi's ALSA back end must not send while it opens. */
void connect_port(MidiOut_t *out, int index, const std::string &name)
{
    if (out->usesJack) {
        std::string error;
        if (midioutput_jack_connect(out->jack, name, &error) != 0)
            throw RtMidiError(error, RtMidiError::DRIVER_ERROR);
        std::lock_guard<std::mutex> lock(out->sendLock);
        out->port = index;
        return;
    }
    std::lock_guard<std::mutex> lock(out->sendLock);
    if (!out->recording)
        out->out->openPort(index, connectionName);
    out->port = index;
}

void record(MidiOut_t *out, const unsigned char *bytes, int length, double streamTime)
{
    MidiRecordedMsg_t msg{};
    msg.time = out->clock ? out->clock(out->clockUdata) : out->callerTime.load();
    msg.meantFor = streamTime;
    msg.length = length;
    std::memcpy(msg.bytes, bytes, length < MIDIOUTPUT_RECORDED_BYTES ? length : MIDIOUTPUT_RECORDED_BYTES);
    out->recorded.push_back(msg);
}

void send3(MidiOut_t *out, int status, int a, int b, double streamTime)
{
    const unsigned char bytes[3] = {(unsigned char)status, (unsigned char)a, (unsigned char)b};
    midioutput_send_msg_at(out, bytes, 3, streamTime);
}

void send1(MidiOut_t *out, int status, double streamTime)
{
    const unsigned char byte = (unsigned char)status;
    midioutput_send_msg_at(out, &byte, 1, streamTime);
}

} // namespace

extern "C" {

MidiOut_t *midioutput_init(void)
{
    MidiOut_t *out = new (std::nothrow) MidiOut_t;
    if (!out)
        return nullptr;
    tc_prepare_jack_client_open();
    out->jack = midioutput_jack_open(clientName, connectionName);
    /* JACK ports go through the client that also takes the audio input, so
     * that both count the same frames; the ALSA sequencer when JACK lists no
     * MIDI port and it does. */
    bool alsaCreated = false;
    if (!out->jack || midioutput_jack_port_names(out->jack).empty())
        out->out = create_rtmidi_with_ports(&alsaCreated);
    const bool anyCreated = out->jack || alsaCreated;
    out->usesJack = out->out == nullptr;
    const RtMidi::Api api = out->usesJack ? RtMidi::UNIX_JACK : out->out->getCurrentApi();
    set_names(out, enumerate(out));
    if (!out->names[0])
        tc_logmsg(3, anyCreated ? "No MIDI ports" : "Midi output initialization failed");
    else
        tc_logmsg(1, "MIDI output uses the %s API", RtMidi::getApiDisplayName(api).c_str());
    return out;
}

JackMidiOut *midioutput_jack_client(MidiOut_t *out)
{
    return out->jack;
}

int midioutput_renew_jack_client(MidiOut_t *out)
{
    if (!jack_client_dead(out))
        return 0;
    replace_dead_jack_client(out);
    return out->jack && !midioutput_jack_server_gone(out->jack) ? 1 : 0;
}

double midioutput_input_seconds(MidiOut_t *out)
{
    std::lock_guard<std::mutex> lock(out->sendLock);
    return out->jack ? midioutput_jack_input_seconds(out->jack) : 0.0;
}

int midioutput_uses_jack(MidiOut_t *out) { return out && out->usesJack ? 1 : 0; }

MidiOut_t *midioutput_init_recording(midioutput_clock_fn clock, void *udata)
{
    MidiOut_t *out = new (std::nothrow) MidiOut_t;
    if (!out)
        return nullptr;
    out->recording = true;
    out->clock = clock;
    out->clockUdata = udata;
    set_names(out, enumerate(out));
    return out;
}

void midioutput_release(MidiOut_t *out)
{
    if (!out)
        return;
    if (out->port >= 0)
        midioutput_close(out);
    delete out->out;
    midioutput_jack_close(out->jack);
    free_names(out->names);
    delete out;
}

int midioutput_open(MidiOut_t *out, int port)
{
    const int p = port < 0 ? 0 : port;
    try {
        replace_dead_jack_client(out);
        if (server_gone(out))
            throw RtMidiError("the JACK server has gone away", RtMidiError::DRIVER_ERROR);
        /* The list as it is now: ports come and go. RtMidi's JACK back end
         * opened an unconnected port for an index beyond the list instead of
         * failing, so the index is checked here for every back end. */
        const std::vector<std::string> names = enumerate(out);
        const unsigned count = (unsigned)names.size();
        if ((unsigned)p >= count)
            throw RtMidiError("no output port " + std::to_string(p) + " (" + std::to_string(count) +
                                  " ports)",
                              RtMidiError::INVALID_PARAMETER);
        /* A sink has no device to report: programs that record with it keep
         * their standard output to themselves. */
        if (!out->recording)
            tc_logmsg(0, "midioutput: opening port %d: %s", p, names[p].c_str());
        {
            std::lock_guard<std::mutex> lock(out->sendLock);
            out->untilStart = false;
        }
        connect_port(out, p, names[p]);
        out->openName = names[p];
        out->portGone = false;
        out->lost = false;
    } catch (RtMidiError &e) {
        tc_logmsg(3, "Could not open midi output: %s", e.getMessage().c_str());
        return 1;
    }
    return 0;
}

void midioutput_close(MidiOut_t *out)
{
    tc_logmsg(0, "midioutput: closing port");
    {
        std::lock_guard<std::mutex> lock(out->sendLock);
        out->port = -1;
        if (!out->recording && !out->usesJack)
            out->out->closePort();
    }
    /* What was queued before the port closed still leaves. */
    if (out->usesJack && out->jack)
        midioutput_jack_disconnect(out->jack);
    out->openName.clear();
    out->portGone = false;
}

int midioutput_get_port(MidiOut_t *out)
{
    return out->port;
}

void midioutput_reinitialize_devices(MidiOut_t *out)
{
    replace_dead_jack_client(out);
    const std::vector<std::string> names = enumerate(out);
    set_names(out, names);
    /* Indices follow the list: the open port keeps its name, not its place. */
    const int index = index_of(names, out->openName);
    if (out->port >= 0 && index >= 0)
        out->port = index;
}

char **midioutput_get_names(MidiOut_t *out)
{
    return out->names;
}

int midioutput_status(MidiOut_t *out)
{
    if (out->lost || server_gone(out))
        return MIDIOUTPUT_LOST;
    return out->portGone ? MIDIOUTPUT_PORT_GONE : MIDIOUTPUT_OK;
}

int midioutput_check_port(MidiOut_t *out, int untilStart)
{
    if (out->recording || out->openName.empty())
        return 0;
    if (server_gone(out)) {
        out->lost = true;
        return 0;
    }
    const std::vector<std::string> names = enumerate(out);
    const int index = index_of(names, out->openName);
    if (!out->portGone) {
        if (index >= 0)
            return 0;
        tc_logmsg(2, "MIDI port %s is gone", out->openName.c_str());
        std::lock_guard<std::mutex> lock(out->sendLock);
        out->port = -1;
        if (!out->usesJack)
            out->out->closePort();
        out->portGone = true;
        return 0;
    }
    if (index < 0)
        return 0;
    if (untilStart) {
        std::lock_guard<std::mutex> lock(out->sendLock);
        out->untilStart = true;
    }
    try {
        connect_port(out, index, names[index]);
    } catch (RtMidiError &e) {
        tc_logmsg(2, "MIDI port %s is back but cannot be opened: %s", out->openName.c_str(), e.getMessage().c_str());
        return 0;
    }
    tc_logmsg(1, "MIDI port %s is back", out->openName.c_str());
    set_names(out, names);
    out->portGone = false;
    out->lost = false;
    return 1;
}

const char *midioutput_get_open_name(MidiOut_t *out)
{
    return out->openName.empty() ? nullptr : out->openName.c_str();
}

unsigned long midioutput_dropped(MidiOut_t *out)
{
    std::lock_guard<std::mutex> lock(out->sendLock);
    return out->jack ? midioutput_jack_dropped(out->jack) : 0;
}

void midioutput_send_msg(MidiOut_t *out, const unsigned char *bytes, int length)
{
    midioutput_send_msg_at(out, bytes, length, NAN);
}

void midioutput_send_msg_at(MidiOut_t *out, const unsigned char *bytes, int length, double streamTime)
{
    if (!bytes || length <= 0)
        return;
    /* The port is tested under the lock, so a message never meets a port that
     * is being closed. Nothing under the lock waits: RtMidi's ALSA back end
     * writes to the sequencer at once, and the JACK output only queues. */
    std::lock_guard<std::mutex> lock(out->sendLock);
    if (out->port < 0)
        return;
    if (out->untilStart) {
        if (bytes[0] != 0xFA)
            return;
        out->untilStart = false;
    }
    if (out->recording) {
        record(out, bytes, length, streamTime);
    } else if (out->usesJack) {
        const JackMidiSendResult sent =
            out->jack ? midioutput_jack_send(out->jack, bytes, length, streamTime) : JACKMIDI_SERVER_GONE;
        if (sent == JACKMIDI_SERVER_GONE)
            out->lost = true;
        if (sent != JACKMIDI_QUEUED)
            return;
    } else {
        try {
            out->out->sendMessage(bytes, (size_t)length);
        } catch (RtMidiError &) {
            /* A failed send is not reported to the sender. */
        }
    }
    if (out->observer)
        out->observer(out->observerUdata, bytes, length, streamTime);
}

void midioutput_note_clock(MidiOut_t *out, double now)
{
    if (!out->usesJack)
        return;
    std::lock_guard<std::mutex> lock(out->sendLock);
    if (out->jack && !midioutput_jack_server_gone(out->jack))
        midioutput_jack_note_clock(out->jack, now, midioutput_jack_frame_now(out->jack));
}

double midioutput_lead_seconds(MidiOut_t *out)
{
    if (!out->usesJack)
        return 0.0;
    std::lock_guard<std::mutex> lock(out->sendLock);
    return out->jack ? midioutput_jack_period_seconds(out->jack) + senderLatenessAllowance : 0.0;
}

double midioutput_landing_from_now(MidiOut_t *out, double streamTime)
{
    if (!out->usesJack)
        return NAN;
    std::lock_guard<std::mutex> lock(out->sendLock);
    if (!out->jack)
        return NAN;
    const double now = midioutput_jack_clock_now(out->jack);
    return midioutput_jack_landing_seconds(out->jack, streamTime) - now;
}

void midioutput_set_send_observer(MidiOut_t *out, midioutput_observer_fn fn, void *udata)
{
    std::lock_guard<std::mutex> lock(out->sendLock);
    out->observer = fn;
    out->observerUdata = udata;
}

void midioutput_send_note_on_at(MidiOut_t *out, int ch, int note, int velocity, double streamTime)
{
    send3(out, 0x90 | (ch & 0x0F), note, velocity, streamTime);
}

void midioutput_send_note_off_at(MidiOut_t *out, int ch, int note, int velocity, double streamTime)
{
    send3(out, 0x80 | (ch & 0x0F), note, velocity, streamTime);
}

void midioutput_send_ctrl_at(MidiOut_t *out, int ch, int controller, int value, double streamTime)
{
    send3(out, 0xB0 | (ch & 0x0F), controller, value, streamTime);
}

void midioutput_send_clock_at(MidiOut_t *out, double streamTime)
{
    send1(out, 0xF8, streamTime);
}

void midioutput_send_start_at(MidiOut_t *out, double streamTime)
{
    send1(out, 0xFA, streamTime);
}

void midioutput_send_stop_at(MidiOut_t *out, double streamTime)
{
    send1(out, 0xFC, streamTime);
}

void midioutput_send_note_on(MidiOut_t *out, int ch, int note, int velocity)
{
    midioutput_send_note_on_at(out, ch, note, velocity, NAN);
}

void midioutput_send_note_off(MidiOut_t *out, int ch, int note, int velocity)
{
    midioutput_send_note_off_at(out, ch, note, velocity, NAN);
}

void midioutput_send_ctrl(MidiOut_t *out, int ch, int controller, int value)
{
    midioutput_send_ctrl_at(out, ch, controller, value, NAN);
}

void midioutput_send_effect(MidiOut_t *out, int ch, int a, int b)
{
    midioutput_send_ctrl_at(out, ch, a, b, NAN);
}

void midioutput_send_clock(MidiOut_t *out)
{
    midioutput_send_clock_at(out, NAN);
}

void midioutput_send_start(MidiOut_t *out)
{
    midioutput_send_start_at(out, NAN);
}

void midioutput_send_stop(MidiOut_t *out)
{
    midioutput_send_stop_at(out, NAN);
}

/* A phase callback's messages: the round's output, at the round's time. */
void tc_sink_send(tc_sink *out, int kind, int a, int b, int c)
{
    if (!out || !out->out)
        return;
    if (kind == 0)
        midioutput_send_note_on_at(out->out, a, b, c, out->time);
    else
        midioutput_send_ctrl_at(out->out, a, b, c, out->time);
}

double tc_sink_time(const tc_sink *out)
{
    return out ? out->time : NAN;
}

void midioutput_set_time(MidiOut_t *out, double now)
{
    out->callerTime = now;
}

int midioutput_recorded_count(MidiOut_t *out)
{
    std::lock_guard<std::mutex> lock(out->sendLock);
    return (int)out->recorded.size();
}

int midioutput_get_recorded(MidiOut_t *out, int index, MidiRecordedMsg_t *msg)
{
    std::lock_guard<std::mutex> lock(out->sendLock);
    if (index < 0 || index >= (int)out->recorded.size())
        return 1;
    *msg = out->recorded[index];
    return 0;
}

void midioutput_clear_recorded(MidiOut_t *out)
{
    std::lock_guard<std::mutex> lock(out->sendLock);
    out->recorded.clear();
}

} // extern "C"
