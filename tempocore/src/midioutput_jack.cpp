#include "midioutput_jack.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

/* Room for about three thousand three-byte messages: far more than the
 * engine sends between two cycles, so only a stalled process callback fills
 * it. */
const size_t ringBytes = 16384;
/* Longest message kept; longer ones are dropped. */
const int maxMessageBytes = 1024;
/* How long a flush waits for the process callback: many periods of any
 * usual size, and short enough that closing never holds anything up. */
const auto flushLimit = std::chrono::milliseconds(250);

typedef uint16_t MessageLength;

} // namespace

struct JackMidiOut {
    jack_client_t *client = nullptr;
    jack_port_t *port = nullptr;
    jack_ringbuffer_t *ring = nullptr;
    /* Set by libjack's shutdown callback, on its own thread. */
    std::atomic<bool> serverGone{false};
    /* Process callback: cycles completed. */
    std::atomic<unsigned long> cycles{0};
    /* Sender: messages that found the ring full. */
    std::atomic<unsigned long> dropped{0};
};

namespace {

/* Real-time thread: no allocation, no lock. Every queued message leaves at
 * frame 0 of this cycle; one that does not fit the port buffer waits for the
 * next cycle. */
int process(jack_nframes_t frames, void *arg)
{
    JackMidiOut *jack = static_cast<JackMidiOut *>(arg);
    void *buffer = jack_port_get_buffer(jack->port, frames);
    jack_midi_clear_buffer(buffer);
    for (;;) {
        MessageLength length = 0;
        if (jack_ringbuffer_read_space(jack->ring) < sizeof length)
            break;
        jack_ringbuffer_peek(jack->ring, reinterpret_cast<char *>(&length), sizeof length);
        if (jack_ringbuffer_read_space(jack->ring) < sizeof length + length)
            break;
        jack_midi_data_t *event = jack_midi_event_reserve(buffer, 0, length);
        if (!event)
            break;
        jack_ringbuffer_read_advance(jack->ring, sizeof length);
        jack_ringbuffer_read(jack->ring, reinterpret_cast<char *>(event), length);
    }
    jack->cycles.fetch_add(1, std::memory_order_release);
    return 0;
}

void on_shutdown(jack_status_t, const char *, void *arg)
{
    static_cast<JackMidiOut *>(arg)->serverGone.store(true, std::memory_order_release);
}

/* Records of clients whose server died, kept to the end of the process on
 * purpose (see midioutput_jack_close); a list that is never freed keeps them
 * reachable, so they do not read as lost memory. Only closing touches it. */
std::mutex abandonedLock;
std::vector<JackMidiOut *> *abandoned = new std::vector<JackMidiOut *>;

void keep_abandoned(JackMidiOut *jack)
{
    std::lock_guard<std::mutex> hold(abandonedLock);
    abandoned->push_back(jack);
}

void release(JackMidiOut *jack)
{
    if (jack->ring)
        jack_ringbuffer_free(jack->ring);
    delete jack;
}

} // namespace

JackMidiOut *midioutput_jack_open(const char *clientName, const char *portName)
{
    JackMidiOut *jack = new (std::nothrow) JackMidiOut;
    if (!jack)
        return nullptr;
    jack->ring = jack_ringbuffer_create(ringBytes);
    jack_status_t status;
    jack->client = jack->ring ? jack_client_open(clientName, JackNoStartServer, &status) : nullptr;
    if (!jack->client) {
        release(jack);
        return nullptr;
    }
    jack->port = jack_port_register(jack->client, portName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!jack->port || jack_set_process_callback(jack->client, process, jack) != 0) {
        jack_client_close(jack->client);
        release(jack);
        return nullptr;
    }
    jack_on_info_shutdown(jack->client, on_shutdown, jack);
    if (jack_activate(jack->client) != 0) {
        jack_client_close(jack->client);
        release(jack);
        return nullptr;
    }
    return jack;
}

void midioutput_jack_close(JackMidiOut *jack)
{
    if (!jack)
        return;
    /* A client whose server died is left as it is, record included: closing
     * it would talk to a server that no longer answers, and libjack keeps the
     * record as its callbacks' argument. */
    if (midioutput_jack_server_gone(jack)) {
        keep_abandoned(jack);
        return;
    }
    midioutput_jack_flush(jack);
    jack_client_close(jack->client);
    release(jack);
}

std::vector<std::string> midioutput_jack_port_names(JackMidiOut *jack)
{
    std::vector<std::string> names;
    if (midioutput_jack_server_gone(jack))
        return names;
    const char **ports = jack_get_ports(jack->client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    for (const char **p = ports; p && *p; p++)
        names.emplace_back(*p);
    if (ports)
        jack_free(ports);
    return names;
}

bool midioutput_jack_port_exists(JackMidiOut *jack, const std::string &port)
{
    return !midioutput_jack_server_gone(jack) && jack_port_by_name(jack->client, port.c_str()) != nullptr;
}

int midioutput_jack_connect(JackMidiOut *jack, const std::string &port, std::string *error)
{
    if (midioutput_jack_server_gone(jack)) {
        *error = "the JACK server has gone away";
        return 1;
    }
    const int result = jack_connect(jack->client, jack_port_name(jack->port), port.c_str());
    if (result != 0 && result != EEXIST) {
        *error = "JACK could not connect to " + port;
        return 1;
    }
    return 0;
}

void midioutput_jack_disconnect(JackMidiOut *jack)
{
    if (midioutput_jack_server_gone(jack))
        return;
    midioutput_jack_flush(jack);
    jack_port_disconnect(jack->client, jack->port);
}

JackMidiSendResult midioutput_jack_send(JackMidiOut *jack, const unsigned char *bytes, int length)
{
    if (midioutput_jack_server_gone(jack))
        return JACKMIDI_SERVER_GONE;
    const MessageLength size = (MessageLength)length;
    if (length > maxMessageBytes || jack_ringbuffer_write_space(jack->ring) < sizeof size + size) {
        jack->dropped.fetch_add(1, std::memory_order_relaxed);
        return JACKMIDI_DROPPED;
    }
    /* The length goes first and the reader waits for the whole message, so it
     * never sees half of one. */
    jack_ringbuffer_write(jack->ring, reinterpret_cast<const char *>(&size), sizeof size);
    jack_ringbuffer_write(jack->ring, reinterpret_cast<const char *>(bytes), size);
    return JACKMIDI_QUEUED;
}

void midioutput_jack_flush(JackMidiOut *jack)
{
    const auto deadline = std::chrono::steady_clock::now() + flushLimit;
    /* Written in the cycle that emptied the ring, so delivered once that cycle
     * has completed. */
    unsigned long emptiedIn = 0;
    bool empty = false;
    while (!midioutput_jack_server_gone(jack) && std::chrono::steady_clock::now() < deadline) {
        const unsigned long cycles = jack->cycles.load(std::memory_order_acquire);
        if (!empty && jack_ringbuffer_read_space(jack->ring) == 0) {
            empty = true;
            emptiedIn = cycles;
        }
        if (empty && cycles > emptiedIn)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool midioutput_jack_server_gone(JackMidiOut *jack)
{
    return jack->serverGone.load(std::memory_order_acquire);
}

unsigned long midioutput_jack_dropped(JackMidiOut *jack)
{
    return jack->dropped.load(std::memory_order_relaxed);
}
