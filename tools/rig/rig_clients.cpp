// In-process libjack clients: the audio player and the MIDI monitor.
#include "rig.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace rig {
namespace {

// Headers and message bytes share this space: a three-byte message takes 16 + 3 = 19 bytes, so
// about 55,000 of them fit between two drains.
constexpr std::size_t kMidiRingBytes = 1 << 20;
constexpr std::uint64_t kSettleCycles = 3;   // after a connection, until the graph order holds

jack_client_t* openClient(const std::string& name)
{
    jack_status_t status;
    // JackNoStartServer makes the open fail when no server runs, rather than launching one.
    jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (!client)
        throw std::runtime_error("rig: cannot open JACK client \"" + name +
                                 "\" (is a server running? JACK_DEFAULT_SERVER selects it)");
    return client;
}

void connectPorts(jack_client_t* client, const std::string& from, const std::string& to)
{
    int r = jack_connect(client, from.c_str(), to.c_str());
    // EEXIST means the two ports are already connected, which is the state wanted here, so
    // repeating a connection is harmless.
    if (r != 0 && r != EEXIST)
        throw std::runtime_error("rig: cannot connect " + from + " to " + to);
}

// Called by libjack when the server goes away; it only sets the atomic the owner passed in, which
// must outlive the client.
void markServerGone(void* flag)
{
    static_cast<std::atomic<bool>*>(flag)->store(true, std::memory_order_release);
}

// Header of one MIDI event in the monitor's ring; the bytes follow it.
struct EventHeader {
    std::uint32_t frame;
    std::uint32_t size;
    double jackMicros;
};

}  // namespace

// Polls every 2 ms on the calling thread. The condition is tested before the deadline, so a
// timeout of zero still checks once.
bool waitUntil(double timeoutSeconds, const std::function<bool()>& ready)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// --- JackPlayer --------------------------------------------------------------------------------

JackPlayer::JackPlayer(const std::string& clientName)
    : client_(openClient(clientName))
{
    port_ = jack_port_register(client_, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_on_shutdown(client_, markServerGone, &serverGone_);
    // The callbacks have to be registered while the client is inactive, so activation comes last
    // in the chain. A constructor that throws gets no destructor call, hence the explicit close in
    // the failure branch.
    if (!port_ || jack_set_process_callback(client_, processThunk, this) != 0 ||
        jack_set_port_registration_callback(client_, portRegistered, this) != 0 ||
        jack_activate(client_) != 0) {
        jack_client_close(client_);
        throw std::runtime_error("rig: cannot set up the player's JACK port");
    }
}

JackPlayer::~JackPlayer()
{
    // Once deactivated, the client runs no more process cycles, so the members the callback uses
    // can be destroyed.
    jack_deactivate(client_);
    jack_client_close(client_);
}

std::string JackPlayer::portName() const
{
    return jack_port_name(port_);
}

int JackPlayer::sampleRate() const
{
    return int(jack_get_sample_rate(client_));
}

void JackPlayer::connectTo(const std::string& inputPort)
{
    connectPorts(client_, portName(), inputPort);
    // The server re-sorts its graph a cycle or two after a new connection; a signal started
    // before that could shift by one period at the switch. Wait for the new order.
    const std::uint64_t seen = cycles_.load(std::memory_order_acquire);
    // The result is ignored: if the server runs no cycles for a second, the connection stands and
    // the caller carries on.
    waitUntil(1.0, [&] { return cycles_.load(std::memory_order_acquire) >= seen + kSettleCycles; });
}

void JackPlayer::play(std::vector<float> samples, bool loop)
{
    // The callback may be reading buffer_, so it has to leave Playing before the buffer is
    // replaced.
    stop();
    buffer_ = std::move(samples);
    loop_ = loop && !buffer_.empty();
    position_ = 0;
    framesPlayed_.store(0, std::memory_order_release);
    // Published last: the callback's acquire load of Playing guarantees that it sees the new
    // buffer, loop flag and position, which are plain fields. An empty buffer goes to Finished in
    // the first cycle.
    state_.store(Playing, std::memory_order_release);
}

void JackPlayer::stop()
{
    int expected = Playing;
    // Only Playing is changed, so stopping a signal that ran to its end leaves it Finished and
    // finished() stays true.
    if (!state_.compare_exchange_strong(expected, StopRequested, std::memory_order_acq_rel))
        return;
    // The callback acknowledges by going Idle; afterwards it no longer reads the buffer. Should
    // the server have stopped calling it, no cycle runs that could read it either.
    waitUntil(1.0, [&] { return state_.load(std::memory_order_acquire) != StopRequested; });
    state_.store(Idle, std::memory_order_release);
}

bool JackPlayer::finished() const
{
    return state_.load(std::memory_order_acquire) == Finished;
}

bool JackPlayer::waitUntilFinished(double timeoutSeconds)
{
    return waitUntil(timeoutSeconds, [&] { return finished(); });
}

int JackPlayer::processThunk(std::uint32_t frames, void* self)
{
    return static_cast<JackPlayer*>(self)->process(frames);
}

bool JackPlayer::isConnectedTo(const std::string& inputPort) const
{
    return jack_port_connected_to(port_, inputPort.c_str()) != 0;
}

// Runs on libjack's notification thread, where connecting is not allowed: it only counts,
// and whoever follows destinations connects from its own thread.
void JackPlayer::portRegistered(jack_port_id_t, int registered, void* self)
{
    // Unregistrations are not counted; the counter only tells that some port has appeared since it
    // was last read.
    if (registered)
        static_cast<JackPlayer*>(self)->portRegistrations_.fetch_add(1, std::memory_order_acq_rel);
}

int JackPlayer::process(std::uint32_t frames)
{
    cycles_.fetch_add(1, std::memory_order_release);
    float* out = static_cast<float*>(jack_port_get_buffer(port_, frames));
    int state = state_.load(std::memory_order_acquire);
    if (state == StopRequested) {
        state_.store(Idle, std::memory_order_release);
        state = Idle;
    }
    if (state != Playing) {
        std::fill(out, out + frames, 0.0f);
        return 0;
    }
    const std::uint32_t cycleStart = jack_last_frame_time(client_);
    const std::uint64_t played = framesPlayed_.load(std::memory_order_relaxed);
    if (played == 0)
        startFrame_.store(cycleStart, std::memory_order_release);
    // Where the first sample lies by this cycle's count: moves when the server's frame count
    // and the samples played part (a cycle skipped or run twice).
    const std::uint32_t reckoned = cycleStart - std::uint32_t(played);
    if (played > 0 && reckoned != reckonedStartFrame_.load(std::memory_order_relaxed))
        reckonings_.fetch_add(1, std::memory_order_acq_rel);
    reckonedStartFrame_.store(reckoned, std::memory_order_release);

    std::uint32_t done = 0;
    while (done < frames && position_ < buffer_.size()) {
        std::size_t n = std::min<std::size_t>(frames - done, buffer_.size() - position_);
        std::copy_n(buffer_.data() + position_, n, out + done);
        position_ += n;
        done += std::uint32_t(n);
        if (position_ == buffer_.size() && loop_)
            position_ = 0;
    }
    std::fill(out + done, out + frames, 0.0f);
    framesPlayed_.fetch_add(done, std::memory_order_acq_rel);
    if (position_ == buffer_.size()) {
        int playing = Playing;
        state_.compare_exchange_strong(playing, Finished, std::memory_order_acq_rel);
    }
    return 0;
}

// --- MidiMonitor -------------------------------------------------------------------------------

MidiMonitor::MidiMonitor(const std::string& clientName, const std::string& portShortName)
    : client_(openClient(clientName))
{
    ring_ = jack_ringbuffer_create(kMidiRingBytes);
    port_ = jack_port_register(client_, portShortName.c_str(), JACK_DEFAULT_MIDI_TYPE,
                               JackPortIsInput, 0);
    // Locks the ring's pages in memory so that the realtime callback does not stall on a page
    // fault.
    if (ring_)
        jack_ringbuffer_mlock(ring_);
    jack_on_shutdown(client_, markServerGone, &serverGone_);
    if (!ring_ || !port_ || jack_set_process_callback(client_, processThunk, this) != 0 ||
        jack_activate(client_) != 0) {
        // The client closes before the ring is freed, since the callback may already have been
        // registered with it.
        jack_client_close(client_);
        if (ring_)
            jack_ringbuffer_free(ring_);
        throw std::runtime_error("rig: cannot set up the monitor's JACK MIDI port");
    }
    // Cycle start times, not jack_frame_time(): that one extrapolates from the wall clock and
    // runs ahead of the cycles when the dummy driver falls behind on a busy machine.
    originFrame_ = jack_last_frame_time(client_);
}

MidiMonitor::~MidiMonitor()
{
    jack_deactivate(client_);
    jack_client_close(client_);
    // Freed last, when no callback can write to it any more.
    jack_ringbuffer_free(ring_);
}

std::string MidiMonitor::portName() const
{
    return jack_port_name(port_);
}

int MidiMonitor::sampleRate() const
{
    return int(jack_get_sample_rate(client_));
}

void MidiMonitor::connectFrom(const std::string& outputPort)
{
    connectPorts(client_, outputPort, portName());
}

// Both waits get the full timeout, so a call can take up to twice timeoutSeconds. The second wait
// lets the graph order settle after the connection appears.
bool MidiMonitor::waitForConnection(double timeoutSeconds)
{
    if (!waitUntil(timeoutSeconds, [&] { return jack_port_connected(port_) > 0; }))
        return false;
    const std::uint64_t seen = cycles_.load(std::memory_order_acquire);
    return waitUntil(timeoutSeconds, [&] { return cycles_.load(std::memory_order_acquire) >= seen + kSettleCycles; });
}

double MidiMonitor::now() const
{
    // Unsigned subtraction survives the wrap of the 32-bit frame counter: from origin 4294967000
    // to frame 200 it gives 496. Beyond 2^32 frames, about 24.8 hours at 48 kHz, the result starts
    // again from zero.
    return double(std::uint32_t(jack_last_frame_time(client_) - originFrame_)) / sampleRate();
}

int MidiMonitor::processThunk(std::uint32_t frames, void* self)
{
    return static_cast<MidiMonitor*>(self)->process(frames);
}

int MidiMonitor::process(std::uint32_t frames)
{
    void* buffer = jack_port_get_buffer(port_, frames);
    const std::uint32_t cycleStart = jack_last_frame_time(client_);
    jack_nframes_t cycleFrames = cycleStart;
    jack_time_t cycleMicros = 0, nextMicros = 0;
    float periodMicros = 0;
    const bool timed = jack_get_cycle_times(client_, &cycleFrames, &cycleMicros, &nextMicros, &periodMicros) == 0;
    // Spreads the cycle's duration over its frames to place events within it: with 1024 frames in
    // 21333 microseconds, an event at offset 512 lands 10666.5 after the cycle start. Without
    // cycle times the factor is zero and a cycle's events share one stamp.
    const double microsPerFrame = timed && frames > 0 ? double(nextMicros - cycleMicros) / frames : 0.0;
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0)
            continue;
        EventHeader header{cycleStart + event.time, std::uint32_t(event.size),
                           double(cycleMicros) + event.time * microsPerFrame};
        // Space is checked for header and bytes together, because half a record would make the
        // reader take later data for a header. The callback cannot wait for room, so the event is
        // dropped and counted.
        if (jack_ringbuffer_write_space(ring_) < sizeof header + event.size) {
            lost_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(&header), sizeof header);
        jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(event.buffer), event.size);
    }
    // Counted after the cycle's events are in the ring.
    cycles_.fetch_add(1, std::memory_order_release);
    return 0;
}

void MidiMonitor::drain()
{
    // Called with mutex_ held: the single reader of the ring.
    const double rate = sampleRate();
    EventHeader header;
    // The callback writes a header and then the bytes: take an event only once both are in.
    while (jack_ringbuffer_peek(ring_, reinterpret_cast<char*>(&header), sizeof header) == sizeof header &&
           jack_ringbuffer_read_space(ring_) >= sizeof header + header.size) {
        jack_ringbuffer_read_advance(ring_, sizeof header);
        MidiMessage message;
        message.frame = header.frame;
        message.jackSeconds = header.jackMicros * 1e-6;
        // Seconds since the monitor was constructed, with the same wrap-proof subtraction as
        // now().
        message.seconds = double(std::uint32_t(header.frame - originFrame_)) / rate;
        message.bytes.resize(header.size);
        jack_ringbuffer_read(ring_, reinterpret_cast<char*>(message.bytes.data()), header.size);
        log_.push_back(std::move(message));
    }
}

std::vector<MidiMessage> MidiMonitor::messages()
{
    std::lock_guard<std::mutex> lock(mutex_);
    drain();
    // A copy of everything received so far; it does not move the mark that takeNew() keeps.
    return log_;
}

std::vector<MidiMessage> MidiMonitor::takeNew()
{
    std::lock_guard<std::mutex> lock(mutex_);
    drain();
    // log_ is never trimmed, so taken_ stays a valid index and marks where the previous call
    // ended.
    std::vector<MidiMessage> fresh(log_.begin() + std::ptrdiff_t(taken_), log_.end());
    taken_ = log_.size();
    return fresh;
}

bool MidiMonitor::waitForMessages(std::size_t count, double timeoutSeconds)
{
    return waitUntil(timeoutSeconds, [&] {
        std::lock_guard<std::mutex> lock(mutex_);
        drain();
        // Counts all messages since construction, including those takeNew() has already returned.
        // The lock is released between polls, so other readers can get in.
        return log_.size() >= count;
    });
}

// Assumes MIDI clock's 24 ticks per quarter note. For times 0, 0.02 and 0.04 the covariance is
// 0.04 and the variance 2, giving 0.02 seconds per clock and 60 / (24 * 0.02) = 125 bpm. Fewer
// than three times, or a slope that is not positive, give 0.
double tempoFromClockTimes(const std::vector<double>& clockTimes)
{
    const std::size_t n = clockTimes.size();
    if (n < 3)
        return 0;
    // Least-squares slope of arrival time over clock index: seconds per clock.
    double meanIndex = double(n - 1) / 2, meanTime = 0;
    for (double t : clockTimes)
        meanTime += t;
    meanTime /= double(n);
    double covariance = 0, variance = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double di = double(i) - meanIndex;
        covariance += di * (clockTimes[i] - meanTime);
        variance += di * di;
    }
    const double secondsPerClock = covariance / variance;
    return secondsPerClock > 0 ? 60.0 / (24.0 * secondsPerClock) : 0;
}

}  // namespace rig
