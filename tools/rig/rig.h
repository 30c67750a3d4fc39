// The JACK test rig: a private dummy-driver JACK server per process, in-process libjack
// clients that play audio and record MIDI, and generated test signals.
//
// Typical use in a test:
//   rig::JackServer server;                      // JACK_DEFAULT_SERVER now points at it
//   rig::Signal clicks = rig::clickTrack(120, 3);
//   rig::JackPlayer player;
//   player.connectTo("Korvala:in_0");
//   player.play(clicks.samples);
//   player.waitUntilFinished(10);
//
// Everything here throws std::runtime_error with a readable message when the server or a
// client cannot be reached; nothing here uses Qt.
#ifndef KORVALA_RIG_H
#define KORVALA_RIG_H

#include <jack/jack.h>
#include <jack/ringbuffer.h>
#include <sys/types.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>


namespace rig {

constexpr int kSampleRate = 44100;   // Hz, the rate the whole rig runs at
constexpr int kPeriodFrames = 128;   // frames per JACK cycle

// ---------------------------------------------------------------------------------------------
// Server

// A jackd with the dummy driver, no realtime scheduling and a name unique to this process.
// The constructor returns once the server accepts clients and sets JACK_DEFAULT_SERVER,
// JACK_NO_START_SERVER and JACK_NO_AUDIO_RESERVATION in this process, so every libjack client
// opened afterwards (PortAudio, RtMidi, JackPlayer, MidiMonitor) reaches it. The destructor
// stops the server, removes its shared-memory files and restores the environment.
// Should this process die, the kernel sends the server SIGTERM, so no server outlives a
// crashed or killed test. That tie is to the thread that constructed the server: construct it
// on a thread that lives as long as the server (a test body, main), and before other threads
// read the environment. Destroy PortAudio streams and JACK clients before the server.
// jackd allows eight servers per machine: while all are taken, the constructor waits (up to a
// few minutes) for a free one.
class JackServer {
public:
    explicit JackServer(int sampleRate = kSampleRate, int periodFrames = kPeriodFrames);
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    const std::string& name() const { return name_; }
    pid_t pid() const { return pid_; }
    bool running() const;          // the server process is still alive
    std::string log() const;       // what jackd wrote so far

    // Stops the server now (the destructor does it too); safe to call twice.
    void stop();

private:
    enum class StartResult { Up, Failed };
    StartResult launch(const std::string& jackd, int sampleRate, int periodFrames);
    void stopProcess();
    void saveEnvironment();
    void restoreEnvironment();

    std::string name_;
    std::string logPath_;
    pid_t pid_ = -1;
    std::vector<std::pair<std::string, std::string>> savedEnv_;  // name, value ("\x01" if unset)
};

// Removes the shared-memory files a server of this name leaves when it is killed hard.
void removeServerShm(const std::string& serverName);

// Silences libjack's error and info messages (e.g. "Cannot connect to server socket") in this
// process, or routes them to standard error again.
void setJackMessagesQuiet(bool quiet);

// Silences what ALSA and libjack print on their own in this process (dozens of "ALSA lib ...
// Unknown PCM" lines at Pa_Initialize, "Cannot connect to server socket" without a server).
void silenceAudioLibraryNoise();

// Whether this process sees no network interface but "lo": a private network namespace (such
// as tools/rig/netns-run makes), where Link's discovery stays inside.
bool onlyLoopbackNetwork();
// A UDP port on 127.0.0.1 that nobody listens on (bound once to learn a free one, then closed).
int unusedLoopbackUdpPort();

// Calls `ready` every few milliseconds until it holds (true) or the time is up (false).
bool waitUntil(double timeoutSeconds, const std::function<bool()>& ready);

// Full names of the ports matching a regular expression; `inputs` picks input or output ports.
// Korvala's input ports (on its own JACK client "Korvala") are "Korvala:in_N", one per channel
// of the open input and made anew at every device change, so look them up:
// findPorts("^Korvala:in_", true).
std::vector<std::string> findPorts(const std::string& pattern, bool inputs);
// findPorts, retried until some port matches or the time is up (then empty).
std::vector<std::string> waitForPorts(const std::string& pattern, bool inputs, double timeoutSeconds);

// ---------------------------------------------------------------------------------------------
// Signals

// A mono signal with the times the generator put its beats and bars at.
struct Signal {
    int sampleRate = kSampleRate;
    std::vector<float> samples;
    std::vector<double> beatTimes;  // seconds of every beat onset, downbeats included
    std::vector<double> barTimes;   // seconds of every downbeat

    double seconds() const { return double(samples.size()) / sampleRate; }
};

// Clicks (short decaying sine bursts) on every beat; the first beat of each bar is louder and
// higher. The first click starts at sample 0.
Signal clickTrack(double bpm, double seconds, int beatsPerBar = 4, int sampleRate = kSampleRate);

// Like clickTrack, with the tempo changing linearly in time from startBpm to endBpm.
Signal tempoRamp(double startBpm, double endBpm, double seconds, int beatsPerBar = 4,
                 int sampleRate = kSampleRate);

// A rock beat: kick on odd beats, snare on even beats, hi-hat on every eighth note. The kick is
// a falling sine burst, the snare noise plus a tone, the hi-hat a short burst of filtered noise.
Signal drumPattern(double bpm, double seconds, int beatsPerBar = 4, unsigned seed = 1,
                   int sampleRate = kSampleRate);

Signal silence(double seconds, int sampleRate = kSampleRate);

// White noise, uniform in [-amplitude, amplitude], the same for the same seed.
Signal noise(double seconds, float amplitude = 0.25f, unsigned seed = 1,
             int sampleRate = kSampleRate);

// b after a; b's beat and bar times are shifted by a's length. Both must share one rate.
Signal concat(const Signal& a, const Signal& b);

// A signal described by name, as the rig's programs take it on their command lines:
// kind is "click", "ramp", "drums", "silence" or "noise".
struct SignalRequest {
    std::string kind = "click";
    double bpm = 120;
    double endBpm = 0;          // ramp only; 0 means the same as bpm
    double seconds = 10;
    int beatsPerBar = 4;
    float amplitude = 0.25f;    // noise only
    unsigned seed = 1;
    int sampleRate = kSampleRate;
};
Signal makeSignal(const SignalRequest& request);   // throws on an unknown kind or bad numbers

// 32-bit float mono WAV.
void writeWav(const std::string& path, const Signal& signal);
// Any file libsndfile reads, mixed down to mono and resampled to sampleRate if needed.
// Beat and bar times are unknown and left empty.
Signal readWav(const std::string& path, int sampleRate = kSampleRate);
// "beat <seconds>" / "bar <seconds>" lines, bars listed as beats too.
void writeBeatTimes(const std::string& path, const Signal& signal);

// ---------------------------------------------------------------------------------------------
// In-process JACK clients (need a running server)

// Plays a buffer of samples from its output port "<client>:out" into whatever it is connected
// to. Playing starts in the next JACK cycle after play() and is sample-accurate from there.
class JackPlayer {
public:
    explicit JackPlayer(const std::string& clientName = "korvala-rig-player");
    ~JackPlayer();
    JackPlayer(const JackPlayer&) = delete;
    JackPlayer& operator=(const JackPlayer&) = delete;

    std::string portName() const;
    int sampleRate() const;
    // Connects and returns once the server routes through the new connection; throws when
    // JACK refuses.
    void connectTo(const std::string& inputPort);

    // Replaces what is playing; the old buffer is released only once the process callback no
    // longer reads it.
    void play(std::vector<float> samples, bool loop = false);
    void stop();
    bool finished() const;                           // played to the end (never when looping)
    bool waitUntilFinished(double timeoutSeconds);
    std::uint64_t framesPlayed() const { return framesPlayed_.load(std::memory_order_acquire); }
    // JACK frame time of the first sample played, valid once framesPlayed() > 0.
    std::uint32_t startFrame() const { return startFrame_.load(std::memory_order_acquire); }
    // The first sample's frame as the latest cycle counts it (the frame of that cycle less the
    // samples played before it), and how often that moved: it moves when the server's frame
    // count skips or repeats against the cycles the player ran (a change of period).
    std::uint32_t reckonedStartFrame() const { return reckonedStartFrame_.load(std::memory_order_acquire); }
    std::uint64_t startFrameMoves() const { return reckonings_.load(std::memory_order_acquire); }
    bool serverGone() const { return serverGone_.load(std::memory_order_acquire); }
    // Whether our port is connected to this input port right now. A port that went away and
    // came back under its old name is a new port, and not connected.
    bool isConnectedTo(const std::string& inputPort) const;
    // Counts ports registered on the server since this player opened; a change means that
    // new destinations may have appeared.
    std::uint64_t portRegistrations() const { return portRegistrations_.load(std::memory_order_acquire); }

private:
    static int processThunk(std::uint32_t frames, void* self);
    int process(std::uint32_t frames);
    static void portRegistered(jack_port_id_t port, int registered, void* self);

    enum State { Idle, Playing, StopRequested, Finished };
    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::vector<float> buffer_;          // read by the process callback only while Playing
    bool loop_ = false;
    std::size_t position_ = 0;           // process callback only
    std::atomic<int> state_{Idle};
    std::atomic<std::uint64_t> framesPlayed_{0};
    std::atomic<std::uint32_t> startFrame_{0};
    std::atomic<std::uint32_t> reckonedStartFrame_{0};
    std::atomic<std::uint64_t> reckonings_{0};
    std::atomic<std::uint64_t> cycles_{0};
    std::atomic<std::uint64_t> portRegistrations_{0};
    std::atomic<bool> serverGone_{false};
};

// Arrival times are on the JACK frame clock, the clock PortAudio's stream time follows on
// JACK. On a busy machine the dummy driver falls behind, and that clock runs slower than the
// wall clock (measured: 0.7 % slower at moderate load, 2.8 % at a load of 14 on 15 cores), so
// compare arrivals with the sender's stream time, not with a wall-clock schedule.
struct MidiMessage {
    double seconds = 0;            // arrival, seconds since the monitor was created
    std::uint32_t frame = 0;       // arrival, JACK frame time
    // Arrival on JACK's clock (seconds of jack_get_time): the server's estimate, in the cycle
    // that carried the message, of when its frame plays.
    double jackSeconds = 0;
    std::vector<std::uint8_t> bytes;
};

// Owns a JACK MIDI input port "<client>:<port>" and records every message that reaches it.
// The process callback only copies events into a lock-free ring; the calls below drain it.
class MidiMonitor {
public:
    explicit MidiMonitor(const std::string& clientName = "korvala-rig-midimon",
                         const std::string& portShortName = "in");
    ~MidiMonitor();
    MidiMonitor(const MidiMonitor&) = delete;
    MidiMonitor& operator=(const MidiMonitor&) = delete;

    std::string portName() const;
    int sampleRate() const;
    void connectFrom(const std::string& outputPort);  // throws when JACK refuses
    // True once something is connected to the port and a few more cycles have run, so that
    // messages sent from now on are routed here.
    bool waitForConnection(double timeoutSeconds);

    std::vector<MidiMessage> messages();      // everything received so far
    std::vector<MidiMessage> takeNew();       // received since the last takeNew()
    bool waitForMessages(std::size_t count, double timeoutSeconds);  // count in total
    double now() const;                       // start of the current cycle, messages' clock
    std::uint64_t lostMessages() const { return lost_.load(std::memory_order_relaxed); }
    bool serverGone() const { return serverGone_.load(std::memory_order_acquire); }

private:
    static int processThunk(std::uint32_t frames, void* self);
    int process(std::uint32_t frames);
    void drain();

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    jack_ringbuffer_t* ring_ = nullptr;
    std::uint32_t originFrame_ = 0;
    std::atomic<std::uint64_t> lost_{0};
    std::atomic<std::uint64_t> cycles_{0};
    std::atomic<bool> serverGone_{false};
    std::mutex mutex_;
    std::vector<MidiMessage> log_;
    std::size_t taken_ = 0;
};

// Tempo in BPM implied by MIDI clock messages (24 per beat) arriving at these times, from a
// least-squares fit so that per-message delivery jitter averages out; 0 with fewer than 3.
double tempoFromClockTimes(const std::vector<double>& clockTimes);

// How unevenly a server's frame clock runs against the monotonic clock: `frames` (seconds on
// the frame clock) is sampled every 5 ms on a thread of its own while it lies within
// [from, to]; range() is the spread of its offsets around the straight line through them. A
// dummy driver may run a little fast or slow; it keeps its cycles even only on a machine with
// room for it.
class ClockWander {
public:
    ClockWander(std::function<double()> frames, double from, double to);
    ~ClockWander();
    ClockWander(const ClockWander&) = delete;
    ClockWander& operator=(const ClockWander&) = delete;
    void stop();            // also when the frame clock passes `to`
    double range() const;   // seconds; infinite with fewer than two samples; after stop()

private:
    struct Sample {
        double wall, offset;
    };
    std::vector<Sample> samples_;
    std::atomic<bool> done_{false};
    std::unique_ptr<std::thread> worker_;
};

// Clients of a server that died are left to the end of the process: libjack cannot close them
// cleanly. Kept on purpose, so the leak checker is told they are not lost.
template <class Client>
void abandonClient(std::unique_ptr<Client>& client)
{
    Client* kept = client.release();
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(kept);
#else
    (void)kept;
#endif
}

}  // namespace rig

#endif
