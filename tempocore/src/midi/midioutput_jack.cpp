#include "midioutput_jack.h"
#include "common.h"
#include "tempocore.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <algorithm>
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
/* A server that runs no cycle for this long is taken as stalled when closing:
 * far longer than a period of any usual size. */
const auto stallWait = std::chrono::milliseconds(300);

/* Each message in the ring: this header, then its bytes. */
struct MessageHeader {
    uint32_t frame; /* JACK frame it is meant for, when timed */
    uint16_t length;
    uint8_t timed;
    uint8_t unused;
};

/* The clock mapping is taken from the offsets (JACK frame minus stream time
 * in frames) of the readings over the last one or two windows of this
 * length: a stream clock that reads the start of the current cycle lags the
 * frame clock by up to a period, one read late by a preempted sender lags
 * more, and a reading taken just after a cycle starts shows the true offset;
 * so the mapping is one of the least offsets. Not the least: a frame clock
 * that steps back (a late cycle corrected) between the two readings of a pair
 * gives a few offsets far too small. Windows let a clock whose offset moved
 * (a restarted stream) be followed within a second. */
const double mappingWindowSeconds = 0.5;
/* The mapping is the offset of this rank, counted from the least, among the
 * readings of the two windows. */
const int mappingRank = 3;
/* Changes of the mapping up to this many frames are reading noise, not
 * a new mapping; following them would move the events by a frame or two. */
const int32_t mappingNoiseFrames = 2;
/* A message meant for further ahead than this can only come from a mapping
 * that is off: it goes at once rather than holding back everything behind
 * it. Generous, because a server that runs its cycles late (a dummy driver on
 * a busy machine: measured 20 ms behind at 64-frame periods) processes them
 * that much after the frame clock's interpolated reading, which a stream
 * clock on JACK follows. */
const double longestLeadSeconds = 0.25;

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
    double sampleRate = 44100.0;
    std::atomic<uint32_t> periodFrames{0};

    /* Written by the sender only; read by the sender. JACK frame of stream
     * time 0, modulo 2^32. */
    std::atomic<uint32_t> offsetFrames{0};
    std::atomic<bool> mapped{false};
    /* Sender only: the least offsets of the current and the previous window,
     * in rising order, as differences from the window's first offset. */
    struct Window {
        uint32_t first = 0, start = 0;
        int count = 0;
        int32_t least[mappingRank];
    };
    bool haveWindow = false;
    Window window, previousWindow;

    /* Audio input. The port array is changed by the control thread only
     * while the input is off and no process callback is inside it; the
     * latency callback reads it under portsLock, which no one holds across a
     * call to the server. */
    std::mutex portsLock;
    jack_port_t *inputs[JACK_INPUT_MAX_PORTS] = {};
    int inputCount = 0;
    jack_input_fn inputFn = nullptr;
    void *inputUdata = nullptr;
    std::atomic<bool> inputOn{false};
    std::atomic<int> processInside{0};
    /* Process thread: samples handed to the input since it opened. */
    uint64_t samplesHanded = 0;
    /* Frame of the input's stream time 0 (its first captured frame), and the
     * frame at which its sample 0 was captured by the reckoning of the latest
     * cycle (they part when the capture latency changes). */
    std::atomic<bool> inputClockSet{false};
    std::atomic<uint32_t> inputOrigin{0};
    std::atomic<uint32_t> captureZero{0};
    std::atomic<uint32_t> captureLatency{0};
    std::atomic<uint32_t> playbackLatency{0};

    /* midioutput_jack_landing_seconds' callers (under the sender's lock):
     * two readings of the frame clock a second or more apart, for the rate
     * at which frames play on the machine's clock. */
    struct ClockReading {
        jack_nframes_t frame = 0;
        double seconds = NAN;
    };
    ClockReading olderReading, newerReading;
};

namespace {

/* Real-time thread: hands the cycle's input to the input's handler, stamped
 * with the time its first frame was captured. */
void feed_input(JackMidiOut *jack, uint32_t frames, uint32_t cycleStart)
{
    const float *buffers[JACK_INPUT_MAX_PORTS];
    const int count = jack->inputCount;
    for (int i = 0; i < count; i++)
        buffers[i] = static_cast<const float *>(jack_port_get_buffer(jack->inputs[i], frames));
    const uint32_t captured = cycleStart - jack->captureLatency.load(std::memory_order_relaxed);
    const uint32_t zero = captured - (uint32_t)jack->samplesHanded;
    if (!jack->inputClockSet.load(std::memory_order_relaxed)) {
        jack->inputOrigin.store(zero, std::memory_order_relaxed);
        jack->inputClockSet.store(true, std::memory_order_release);
    }
    jack->captureZero.store(zero, std::memory_order_relaxed);
    jack->inputFn(jack->inputUdata, buffers, count, frames, (double)jack->samplesHanded / jack->sampleRate);
    jack->samplesHanded += frames;
}

/* Real-time thread: no allocation, no lock, no system call. */
int process(jack_nframes_t frames, void *arg)
{
    JackMidiOut *jack = static_cast<JackMidiOut *>(arg);
    jack->processInside.fetch_add(1);
    const uint32_t cycleStart = jack_last_frame_time(jack->client);
    if (jack->inputOn.load())
        feed_input(jack, frames, cycleStart);
    midioutput_jack_write_cycle(jack, jack_port_get_buffer(jack->port, frames), frames, cycleStart);
    jack->cycles.fetch_add(1, std::memory_order_release);
    jack->processInside.fetch_sub(1);
    return 0;
}

/* The latencies JACK reports for the input's ports and the MIDI port; JACK
 * tells when they change (another period, a new connection). */
void read_latencies(JackMidiOut *jack)
{
    std::lock_guard<std::mutex> hold(jack->portsLock);
    jack_latency_range_t range{};
    uint32_t capture = 0;
    for (int i = 0; i < jack->inputCount; i++) {
        jack_port_get_latency_range(jack->inputs[i], JackCaptureLatency, &range);
        capture = std::max(capture, (uint32_t)range.max);
    }
    jack->captureLatency.store(capture, std::memory_order_relaxed);
    range = {};
    jack_port_get_latency_range(jack->port, JackPlaybackLatency, &range);
    jack->playbackLatency.store(range.max, std::memory_order_relaxed);
}

void on_latency(jack_latency_callback_mode_t, void *arg)
{
    read_latencies(static_cast<JackMidiOut *>(arg));
}

int on_buffer_size(jack_nframes_t frames, void *arg)
{
    static_cast<JackMidiOut *>(arg)->periodFrames.store(frames, std::memory_order_relaxed);
    return 0;
}

/* Offset of the queued message at the head of the ring in this cycle; false
 * when its frame lies in a later cycle. */
bool frame_in_cycle(const MessageHeader &header, uint32_t frames, uint32_t cycleStart, uint32_t longestLead,
                    uint32_t *offset)
{
    *offset = 0;
    if (!header.timed)
        return true;
    const int32_t ahead = (int32_t)(header.frame - cycleStart);
    if (ahead < 0 || (uint32_t)ahead > longestLead)
        return true; // late, or from a mapping that is off: now
    if ((uint32_t)ahead >= frames)
        return false;
    *offset = (uint32_t)ahead;
    return true;
}

void on_shutdown(jack_status_t, const char *, void *arg)
{
    static_cast<JackMidiOut *>(arg)->serverGone.store(true, std::memory_order_release);
    tc_note_jack_server_lost();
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
    tc_prepare_jack_client_open();
    jack->client = jack->ring ? jack_client_open(clientName, JackNoStartServer, &status) : nullptr;
    if (!jack->client) {
        release(jack);
        return nullptr;
    }
    jack->sampleRate = jack_get_sample_rate(jack->client);
    jack->periodFrames.store(jack_get_buffer_size(jack->client));
    jack->port = jack_port_register(jack->client, portName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!jack->port || jack_set_process_callback(jack->client, process, jack) != 0 ||
        jack_set_buffer_size_callback(jack->client, on_buffer_size, jack) != 0 ||
        jack_set_latency_callback(jack->client, on_latency, jack) != 0) {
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
    read_latencies(jack);
    return jack;
}

namespace {

/* False when no cycle has run within stallWait: the server is stalled, and a
 * call to it would wait as long as the stall lasts. */
bool cycles_run(JackMidiOut *jack)
{
    const unsigned long before = jack->cycles.load(std::memory_order_acquire);
    const auto deadline = std::chrono::steady_clock::now() + stallWait;
    while (jack->cycles.load(std::memory_order_acquire) == before) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

void midioutput_jack_disconnect(JackMidiOut *jack)
{
    /* A stalled server would hold the call as long as the stall lasts. */
    if (midioutput_jack_server_gone(jack) || !cycles_run(jack))
        return;
    midioutput_jack_flush(jack);
    jack_port_disconnect(jack->client, jack->port);
}

void midioutput_jack_close(JackMidiOut *jack)
{
    if (!jack)
        return;
    /* A client whose server died is left as it is, record included: closing
     * it would talk to a server that no longer answers, and libjack keeps the
     * record as its callbacks' argument. So is one of a stalled server:
     * closing would wait for the stall, and a quit must not. */
    if (midioutput_jack_server_gone(jack)) {
        keep_abandoned(jack);
        return;
    }
    const bool queued = jack_ringbuffer_read_space(jack->ring) > 0;
    if (!cycles_run(jack)) {
        if (queued)
            tc_logmsg(2, "Tempocore: the JACK server is stalled: the last MIDI messages (Stop) could not reach the "
                         "MIDI port");
        else
            tc_logmsg(2, "Tempocore: the JACK server is stalled: its client is left without closing");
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



namespace {

/* The frame at which a message meant for stream time 0 is written. With the
 * input on this client: where its sample 0 was captured, less the way from
 * the MIDI port to its destination; else the mapping learnt from the
 * sender's clock. */
bool stream_time_zero(JackMidiOut *jack, uint32_t *frame)
{
    if (jack->inputOn.load() && jack->inputClockSet.load(std::memory_order_acquire)) {
        *frame = jack->captureZero.load(std::memory_order_relaxed) - jack->playbackLatency.load(std::memory_order_relaxed);
        return true;
    }
    *frame = jack->offsetFrames.load(std::memory_order_relaxed);
    return jack->mapped.load(std::memory_order_relaxed);
}

} // namespace

JackMidiSendResult midioutput_jack_send(JackMidiOut *jack, const unsigned char *bytes, int length,
                                        double intendedTime)
{
    if (midioutput_jack_server_gone(jack))
        return JACKMIDI_SERVER_GONE;
    MessageHeader header{};
    header.length = (uint16_t)length;
    if (length > maxMessageBytes || jack_ringbuffer_write_space(jack->ring) < sizeof header + header.length) {
        jack->dropped.fetch_add(1, std::memory_order_relaxed);
        return JACKMIDI_DROPPED;
    }
    uint32_t zeroFrame = 0;
    if (std::isfinite(intendedTime) && stream_time_zero(jack, &zeroFrame)) {
        header.timed = 1;
        header.frame = zeroFrame + (uint32_t)(int64_t)std::llround(intendedTime * jack->sampleRate);
    }
    /* The header goes first and the reader waits for the whole message, so it
     * never sees half of one. */
    jack_ringbuffer_write(jack->ring, reinterpret_cast<const char *>(&header), sizeof header);
    jack_ringbuffer_write(jack->ring, reinterpret_cast<const char *>(bytes), header.length);
    return JACKMIDI_QUEUED;
}

namespace {

/* Keeps the mappingRank least offsets of the window. */
void window_add(JackMidiOut::Window &w, uint32_t offset)
{
    int32_t d = (int32_t)(offset - w.first);
    int i = w.count < mappingRank ? w.count++ : mappingRank;
    if (i == mappingRank) {
        if (d >= w.least[mappingRank - 1])
            return;
        i = mappingRank - 1;
    }
    for (; i > 0 && w.least[i - 1] > d; i--)
        w.least[i] = w.least[i - 1];
    w.least[i] = d;
}

/* The offset of mappingRank over both windows (fewer readings: the greatest
 * of them); measured from the current window's first offset. */
int32_t ranked_offset(const JackMidiOut::Window &current, const JackMidiOut::Window &previous)
{
    int32_t all[2 * mappingRank];
    int n = 0;
    for (int i = 0; i < current.count; i++)
        all[n++] = current.least[i];
    for (int i = 0; i < previous.count; i++)
        all[n++] = previous.least[i] + (int32_t)(previous.first - current.first);
    for (int i = 1; i < n; i++)
        for (int j = i; j > 0 && all[j - 1] > all[j]; j--)
            std::swap(all[j - 1], all[j]);
    return all[std::min(n, mappingRank) - 1];
}

} // namespace

void midioutput_jack_note_clock(JackMidiOut *jack, double streamTime, uint32_t frame)
{
    if (!std::isfinite(streamTime) || jack->inputOn.load())
        return;
    const uint32_t offset = frame - (uint32_t)(int64_t)std::llround(streamTime * jack->sampleRate);
    const uint32_t windowFrames = (uint32_t)(mappingWindowSeconds * jack->sampleRate);
    if (!jack->haveWindow || (uint32_t)(frame - jack->window.start) >= windowFrames) {
        jack->previousWindow = jack->haveWindow ? jack->window : JackMidiOut::Window();
        jack->window = JackMidiOut::Window();
        jack->window.first = offset;
        jack->window.start = frame;
        jack->haveWindow = true;
    }
    window_add(jack->window, offset);
    const uint32_t mapping = jack->window.first + (uint32_t)ranked_offset(jack->window, jack->previousWindow);
    const int32_t moved = (int32_t)(mapping - jack->offsetFrames.load(std::memory_order_relaxed));
    if (!jack->mapped.load(std::memory_order_relaxed) || std::abs(moved) > mappingNoiseFrames) {
        jack->offsetFrames.store(mapping, std::memory_order_relaxed);
        jack->mapped.store(true, std::memory_order_relaxed);
    }
}

uint32_t midioutput_jack_frame_now(JackMidiOut *jack)
{
    return midioutput_jack_server_gone(jack) ? 0 : jack_frame_time(jack->client);
}

namespace {

/* The frames' rate on the machine's clock, from `now` and a reading of one
 * to two seconds before; the nominal rate until there is one, or when the
 * readings make no sense (a server that stalled or started again). */
double frames_per_second(JackMidiOut *jack, const JackMidiOut::ClockReading &now)
{
    const double shortestSpan = 1.0, mostOff = 0.05;
    JackMidiOut::ClockReading &older = jack->olderReading, &newer = jack->newerReading;
    if (!(now.seconds - newer.seconds >= 0) || now.seconds - newer.seconds > 4 * shortestSpan) {
        older = JackMidiOut::ClockReading();
        newer = now;
    } else if (now.seconds - newer.seconds >= shortestSpan) {
        older = newer;
        newer = now;
    }
    const double span = now.seconds - older.seconds;
    if (!(span >= shortestSpan))
        return jack->sampleRate;
    const double rate = (int32_t)(now.frame - older.frame) / span;
    return std::fabs(rate / jack->sampleRate - 1) <= mostOff ? rate : jack->sampleRate;
}

} // namespace

double midioutput_jack_landing_seconds(JackMidiOut *jack, double streamTime)
{
    uint32_t zeroFrame = 0;
    if (midioutput_jack_server_gone(jack) || !std::isfinite(streamTime) || !stream_time_zero(jack, &zeroFrame))
        return NAN;
    const uint32_t frame = zeroFrame + (uint32_t)(int64_t)std::llround(streamTime * jack->sampleRate);
    // From the frame playing now, at the rate frames played over the last
    // seconds: jack_frames_to_time extrapolates at the length of the cycle in
    // progress as the server's filter has it, which one cycle that woke late
    // or early puts a percent or two off, so a frame half a second ahead came
    // out up to 10 ms wrong.
    JackMidiOut::ClockReading now;
    now.frame = jack_frame_time(jack->client);
    now.seconds = (double)jack_frames_to_time(jack->client, now.frame) * 1e-6;
    return now.seconds + (int32_t)(frame - now.frame) / frames_per_second(jack, now);
}

double midioutput_jack_clock_now(JackMidiOut *jack)
{
    return midioutput_jack_server_gone(jack) ? NAN : (double)jack_get_time() * 1e-6;
}

double midioutput_jack_period_seconds(JackMidiOut *jack)
{
    return jack->periodFrames.load(std::memory_order_relaxed) / jack->sampleRate;
}

void midioutput_jack_write_cycle(JackMidiOut *jack, void *portBuffer, uint32_t frames, uint32_t cycleStart)
{
    jack_midi_clear_buffer(portBuffer);
    const uint32_t longestLead = frames + (uint32_t)(longestLeadSeconds * jack->sampleRate);
    /* JACK wants the events of a cycle in time order; a message never goes
     * before one queued ahead of it. */
    uint32_t earliest = 0;
    for (;;) {
        MessageHeader header;
        if (jack_ringbuffer_read_space(jack->ring) < sizeof header)
            break;
        jack_ringbuffer_peek(jack->ring, reinterpret_cast<char *>(&header), sizeof header);
        if (jack_ringbuffer_read_space(jack->ring) < sizeof header + header.length)
            break;
        uint32_t offset = 0;
        if (!frame_in_cycle(header, frames, cycleStart, longestLead, &offset))
            break;
        offset = std::max(offset, earliest);
        jack_midi_data_t *event = jack_midi_event_reserve(portBuffer, offset, header.length);
        if (!event)
            break; // the buffer is full: the rest waits for the next cycle
        jack_ringbuffer_read_advance(jack->ring, sizeof header);
        jack_ringbuffer_read(jack->ring, reinterpret_cast<char *>(event), header.length);
        earliest = offset;
    }
}

void *midioutput_jack_port_buffer(JackMidiOut *jack, uint32_t frames)
{
    return jack_port_get_buffer(jack->port, frames);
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

unsigned long midioutput_jack_cycles(JackMidiOut *jack)
{
    return jack->cycles.load(std::memory_order_acquire);
}

namespace {

/* Takes the input away from the process callback: once this returns, no
 * cycle uses its ports or its handler. */
void detach_input(JackMidiOut *jack)
{
    jack->inputOn.store(false);
    while (jack->processInside.load() != 0)
        std::this_thread::yield();
}

void unregister_inputs(JackMidiOut *jack)
{
    jack_port_t *old[JACK_INPUT_MAX_PORTS];
    int count;
    {
        std::lock_guard<std::mutex> hold(jack->portsLock);
        count = jack->inputCount;
        std::copy(jack->inputs, jack->inputs + count, old);
        jack->inputCount = 0;
    }
    for (int i = 0; i < count; i++)
        jack_port_unregister(jack->client, old[i]);
}

} // namespace

int midioutput_jack_open_input(JackMidiOut *jack, const std::vector<std::string> &sources, jack_input_fn fn,
                               void *udata)
{
    detach_input(jack);
    if (midioutput_jack_server_gone(jack))
        return sources.empty() ? 0 : 1;
    unregister_inputs(jack);
    if (sources.empty() || !fn)
        return 0;
    const int count = std::min((int)sources.size(), (int)JACK_INPUT_MAX_PORTS);
    jack_port_t *fresh[JACK_INPUT_MAX_PORTS];
    int registered = 0;
    for (; registered < count; registered++) {
        const std::string name = "in_" + std::to_string(registered);
        fresh[registered] = jack_port_register(jack->client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (!fresh[registered])
            break;
    }
    if (registered < count) {
        for (int i = 0; i < registered; i++)
            jack_port_unregister(jack->client, fresh[i]);
        return 1;
    }
    for (int i = 0; i < count; i++) {
        const int connected = jack_connect(jack->client, sources[i].c_str(), jack_port_name(fresh[i]));
        if (connected != 0 && connected != EEXIST)
            tc_logmsg(2, "JACK could not connect %s to the audio input", sources[i].c_str());
    }
    {
        std::lock_guard<std::mutex> hold(jack->portsLock);
        std::copy(fresh, fresh + count, jack->inputs);
        jack->inputCount = count;
    }
    read_latencies(jack);
    jack->inputFn = fn;
    jack->inputUdata = udata;
    jack->samplesHanded = 0;
    jack->inputClockSet.store(false);
    jack->inputOn.store(true);
    return 0;
}

void midioutput_jack_close_input(JackMidiOut *jack)
{
    detach_input(jack);
    /* The ports of a stalled server stay: the client goes with them. */
    if (!midioutput_jack_server_gone(jack) && cycles_run(jack))
        unregister_inputs(jack);
}

double midioutput_jack_input_seconds(JackMidiOut *jack)
{
    if (midioutput_jack_server_gone(jack) || !jack->inputClockSet.load(std::memory_order_acquire))
        return 0.0;
    const int32_t frames = (int32_t)(jack_frame_time(jack->client) - jack->inputOrigin.load(std::memory_order_relaxed));
    return frames > 0 ? frames / jack->sampleRate : 0.0;
}

double midioutput_jack_sample_rate(JackMidiOut *jack)
{
    return jack->sampleRate;
}

void midioutput_jack_latencies(JackMidiOut *jack, uint32_t *capture, uint32_t *playback, uint32_t *period)
{
    *capture = jack->captureLatency.load(std::memory_order_relaxed);
    *playback = jack->playbackLatency.load(std::memory_order_relaxed);
    *period = jack->periodFrames.load(std::memory_order_relaxed);
}

std::vector<std::string> midioutput_jack_audio_sources(JackMidiOut *jack)
{
    std::vector<std::string> names;
    if (midioutput_jack_server_gone(jack))
        return names;
    const std::string own = std::string(jack_get_client_name(jack->client)) + ":";
    const char **physical = jack_get_ports(jack->client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput | JackPortIsPhysical);
    const char **all = jack_get_ports(jack->client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    /* Physical inputs first, then sources, then what sinks play (PipeWire's
     * "monitor_" ports), so that the first is the input a user means. */
    auto isMonitor = [](const std::string &port) { return port.find(":monitor_") != std::string::npos; };
    auto add = [&](const char **ports, int pass) {
        for (const char **p = ports; p && *p; p++) {
            const std::string port = *p;
            if (port.compare(0, own.size(), own) == 0 || (pass == 1 && isMonitor(port)) ||
                std::find(names.begin(), names.end(), port) != names.end())
                continue;
            names.push_back(port);
        }
    };
    add(physical, 0);
    add(all, 1);
    add(all, 2);
    if (physical)
        jack_free(physical);
    if (all)
        jack_free(all);
    return names;
}
