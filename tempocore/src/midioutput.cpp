#include "midioutput.h"

#include "tempocore.h"

#include <rtmidi/RtMidi.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

const char clientName[] = "RtMidi Output Client";
const char connectionName[] = "RtMidi Output";
const char sinkPortName[] = "Recording sink";

} // namespace

struct MidiOut_t {
    RtMidiOut *out = nullptr; /* null for a recording sink */
    char **names = nullptr;   /* null-terminated copies of the port names */
    /* Written under sendLock; read without it by midioutput_get_port. */
    std::atomic<int> port{-1};
    std::mutex sendLock;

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

/* Ports can come and go between the count and the name query (JACK lists other
 * clients' ports live), so a name that cannot be read is left empty. */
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
    return port_names(out->out);
}

unsigned port_count(MidiOut_t *out)
{
    return out->recording ? 1u : out->out->getPortCount();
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

/* The platform's default API first; when it cannot be created (RtMidi throws
 * without an ALSA sequencer) or has no output port, the first other compiled
 * API that lists a port (JACK on a JACK-only machine). */
RtMidiOut *create_rtmidi_with_ports(bool *anyCreated)
{
    RtMidiOut *first = create_rtmidi(RtMidi::UNSPECIFIED);
    *anyCreated = first != nullptr;
    if (first && count_ports(first) > 0)
        return first;

    std::vector<RtMidi::Api> apis;
    RtMidiOut::getCompiledApi(apis);
    RtMidiOut *found = nullptr;
    for (RtMidi::Api api : apis) {
        if (first && api == first->getCurrentApi())
            continue;
        RtMidiOut *candidate = create_rtmidi(api);
        if (!candidate)
            continue;
        *anyCreated = true;
        if (count_ports(candidate) > 0) {
            found = candidate;
            break;
        }
        delete candidate;
    }
    delete first;
    return found;
}

void record(MidiOut_t *out, const unsigned char *bytes, int length)
{
    MidiRecordedMsg_t msg{};
    msg.time = out->clock ? out->clock(out->clockUdata) : out->callerTime.load();
    msg.length = length;
    std::memcpy(msg.bytes, bytes, length < MIDIOUTPUT_RECORDED_BYTES ? length : MIDIOUTPUT_RECORDED_BYTES);
    out->recorded.push_back(msg);
}

void send3(MidiOut_t *out, int status, int a, int b)
{
    const unsigned char bytes[3] = {(unsigned char)status, (unsigned char)a, (unsigned char)b};
    midioutput_send_msg(out, bytes, 3);
}

void send1(MidiOut_t *out, int status)
{
    const unsigned char byte = (unsigned char)status;
    midioutput_send_msg(out, &byte, 1);
}

} // namespace

extern "C" {

MidiOut_t *midioutput_init(void)
{
    MidiOut_t *out = new (std::nothrow) MidiOut_t;
    if (!out)
        return nullptr;
    bool anyCreated = false;
    out->out = create_rtmidi_with_ports(&anyCreated);
    if (!out->out) {
        tc_logmsg(3, anyCreated ? "No MIDI ports" : "Midi output initialization failed");
        delete out;
        return nullptr;
    }
    tc_logmsg(1, "MIDI output uses the %s API",
              RtMidi::getApiDisplayName(out->out->getCurrentApi()).c_str());
    set_names(out, port_names(out->out));
    return out;
}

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
    free_names(out->names);
    delete out;
}

int midioutput_open(MidiOut_t *out, int port)
{
    const int p = port < 0 ? 0 : port;
    try {
        /* RtMidi's JACK back end opens an unconnected port for an index beyond
         * the list instead of failing. */
        const unsigned count = port_count(out);
        if ((unsigned)p >= count)
            throw RtMidiError("no output port " + std::to_string(p) + " (" + std::to_string(count) +
                                  " ports)",
                              RtMidiError::INVALID_PARAMETER);
        const std::string name = out->recording ? std::string(sinkPortName) : out->out->getPortName(p);
        std::printf("midioutput: opening port %d: %s\n", p, name.c_str());
        std::lock_guard<std::mutex> lock(out->sendLock);
        if (!out->recording)
            out->out->openPort(p, connectionName);
        out->port = p;
    } catch (RtMidiError &e) {
        std::printf("Could not open midi output: %s\n", e.getMessage().c_str());
        std::fflush(stdout);
        return 1;
    }
    std::fflush(stdout);
    return 0;
}

void midioutput_close(MidiOut_t *out)
{
    tc_logmsg(0, "midioutput: closing port");
    std::lock_guard<std::mutex> lock(out->sendLock);
    out->port = -1;
    if (!out->recording)
        out->out->closePort();
}

int midioutput_get_port(MidiOut_t *out)
{
    return out->port;
}

void midioutput_reinitialize_devices(MidiOut_t *out)
{
    set_names(out, enumerate(out));
}

char **midioutput_get_names(MidiOut_t *out)
{
    return out->names;
}

void midioutput_send_msg(MidiOut_t *out, const unsigned char *bytes, int length)
{
    if (!bytes || length <= 0)
        return;
    /* The port is tested under the lock, so a message never meets a port that
     * is being closed. */
    std::lock_guard<std::mutex> lock(out->sendLock);
    if (out->port < 0)
        return;
    if (out->recording) {
        record(out, bytes, length);
        return;
    }
    try {
        out->out->sendMessage(bytes, (size_t)length);
    } catch (RtMidiError &) {
        /* A failed send is not reported to the sender. */
    }
}

void midioutput_send_note_on(MidiOut_t *out, int ch, int note, int velocity)
{
    send3(out, 0x90 | (ch & 0x0F), note, velocity);
}

void midioutput_send_note_off(MidiOut_t *out, int ch, int note, int velocity)
{
    send3(out, 0x80 | (ch & 0x0F), note, velocity);
}

void midioutput_send_ctrl(MidiOut_t *out, int ch, int controller, int value)
{
    send3(out, 0xB0 | (ch & 0x0F), controller, value);
}

void midioutput_send_effect(MidiOut_t *out, int ch, int a, int b)
{
    send3(out, 0xB0 | (ch & 0x0F), a, b);
}

void midioutput_send_clock(MidiOut_t *out)
{
    send1(out, 0xF8);
}

void midioutput_send_start(MidiOut_t *out)
{
    send1(out, 0xFA);
}

void midioutput_send_stop(MidiOut_t *out)
{
    send1(out, 0xFC);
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
