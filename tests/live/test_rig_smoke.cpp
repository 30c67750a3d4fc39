// The rig end to end: its signals, its private server, audio from the player into a
// PortAudio stream on JACK, and MIDI from an RtMidi client into the monitor.
#include "rig.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <portaudio.h>
#include <RtMidi.h>
#include <sndfile.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

namespace {

constexpr double kClickSeconds = 0.040;

// Sample index of every burst: the first sample above the threshold at least `gap` samples
// after the previous burst began.
std::vector<std::size_t> findBursts(const std::vector<float>& x, float threshold, std::size_t gap)
{
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::abs(x[i]) > threshold && (starts.empty() || i >= starts.back() + gap))
            starts.push_back(i);
    return starts;
}

float peakAfter(const std::vector<float>& x, std::size_t start, std::size_t length)
{
    float peak = 0;
    for (std::size_t i = start; i < std::min(x.size(), start + length); ++i)
        peak = std::max(peak, std::abs(x[i]));
    return peak;
}

bool shmHasFilesOf(const std::string& serverName)
{
    bool found = false;
    if (DIR* dir = opendir("/dev/shm")) {
        while (dirent* entry = readdir(dir))
            found = found || std::string(entry->d_name).find(serverName) != std::string::npos;
        closedir(dir);
    }
    return found;
}

// Gone, or a zombie waiting for whoever adopted it.
bool processGone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField, command, state;
    if (!(stat >> pidField >> command >> state))
        return true;
    return state == "Z" || state == "X";
}

template <typename Ready>
bool eventually(double seconds, Ready ready)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// --- the JACK state all servers share ---------------------------------------------------------

// A /dev/shm of this process alone, so that servers of other processes on the machine do not
// touch what a test looks at; false where that is not permitted (then the shared one is used).
// libjack keeps what it mapped of the old one, so this must come before the process uses JACK:
// the test below is the first of this program. A dummy server maps about 100 MB of it.
bool usePrivateShm()
{
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=256m") == 0;
}

TEST(RigMetadataDatabase, OutlivesAServerThatStops)
{
    // All JACK servers and clients of a user attach one metadata database; a server deleting
    // it on exit made processes attaching it at that moment die with SIGBUS.
    usePrivateShm();
    rig::silenceAudioLibraryNoise();
    unsetenv("JACK_DEFAULT_SERVER");
    const std::string database = "/dev/shm/jack_db-" + std::to_string(getuid()) + "/__db.001";
    rig::JackServer other;
    struct stat before {};
    ASSERT_EQ(stat(database.c_str(), &before), 0) << "a starting server opens " << database;
    {
        rig::JackServer stopped;
    }
    struct stat after {};
    ASSERT_EQ(stat(database.c_str(), &after), 0) << database << " was deleted";
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(rig::findPorts("^system:capture_", false).size(), 2u);
}

// --- signals -----------------------------------------------------------------------------------

struct MeterCase {
    const char* name;
    rig::Signal signal;
    double startBpm, endBpm, seconds;
    int beatsPerBar;
    float burstThreshold;
    bool accented;   // click kinds: downbeats louder than the other beats
};

std::vector<MeterCase> meterCases()
{
    return {
        {"click 120/4", rig::clickTrack(120, 4, 4), 120, 120, 4, 4, 0.2f, true},
        {"click 97/3", rig::clickTrack(97, 5, 3), 97, 97, 5, 3, 0.2f, true},
        {"ramp 90-150", rig::tempoRamp(90, 150, 6, 4), 90, 150, 6, 4, 0.2f, true},
        {"ramp 140-70", rig::tempoRamp(140, 70, 6, 4), 140, 70, 6, 4, 0.2f, true},
        {"drums 100/4", rig::drumPattern(100, 5, 4), 100, 100, 5, 4, 0.15f, false},
    };
}

TEST(RigSignals, BeatsSoundWhereTheirTimesSayAtTheGivenTempo)
{
    for (const MeterCase& c : meterCases()) {
        SCOPED_TRACE(c.name);
        const rig::Signal& s = c.signal;
        ASSERT_EQ(s.samples.size(), std::size_t(std::llround(c.seconds * rig::kSampleRate)));
        ASSERT_GE(s.beatTimes.size(), 3u);
        EXPECT_EQ(s.beatTimes.front(), 0.0);

        // Every beat is a burst starting on its sample; nothing else crosses the threshold.
        std::vector<std::size_t> bursts = findBursts(s.samples, c.burstThreshold, rig::kSampleRate / 10);
        ASSERT_EQ(bursts.size(), s.beatTimes.size());
        for (std::size_t k = 0; k < bursts.size(); ++k)
            EXPECT_NEAR(double(bursts[k]) / rig::kSampleRate, s.beatTimes[k], 0.001) << "beat " << k;

        // The tempo between two beats is the intended tempo at their midpoint.
        for (std::size_t k = 0; k + 1 < s.beatTimes.size(); ++k) {
            double mid = (s.beatTimes[k] + s.beatTimes[k + 1]) / 2;
            double wanted = c.startBpm + (c.endBpm - c.startBpm) * mid / c.seconds;
            EXPECT_NEAR(60.0 / (s.beatTimes[k + 1] - s.beatTimes[k]), wanted, wanted * 0.005) << "beat " << k;
        }
        // No beat is missing at the end.
        const double lastBpm = c.startBpm + (c.endBpm - c.startBpm) * s.beatTimes.back() / c.seconds;
        EXPECT_GT(s.beatTimes.back() + 1.05 * 60.0 / lastBpm, c.seconds);

        // Bars group beatsPerBar beats, starting with the first.
        std::vector<double> everyBarsBeat;
        for (std::size_t k = 0; k < s.beatTimes.size(); k += std::size_t(c.beatsPerBar))
            everyBarsBeat.push_back(s.beatTimes[k]);
        EXPECT_EQ(s.barTimes, everyBarsBeat);

        if (c.accented) {
            const auto window = std::size_t(kClickSeconds * rig::kSampleRate);
            for (std::size_t k = 1; k < bursts.size(); ++k) {
                if (k % std::size_t(c.beatsPerBar) == 0)
                    continue;
                EXPECT_GT(peakAfter(s.samples, bursts[0], window), 1.5f * peakAfter(s.samples, bursts[k], window))
                    << "beat " << k;
            }
        }
        EXPECT_LE(peakAfter(s.samples, 0, s.samples.size()), 1.0f);
    }
}

TEST(RigSignals, MakeSignalRejectsBadDescriptions)
{
    struct Bad { const char* what; rig::SignalRequest request; };
    rig::SignalRequest unknownKind;  unknownKind.kind = "sine";
    rig::SignalRequest zeroTempo;    zeroTempo.bpm = 0;
    rig::SignalRequest negativeLength; negativeLength.seconds = -1;
    rig::SignalRequest noBeats;      noBeats.beatsPerBar = 0;
    rig::SignalRequest loudNoise;    loudNoise.kind = "noise"; loudNoise.amplitude = 2;
    rig::SignalRequest badRate;      badRate.sampleRate = 100;
    for (const Bad& b : std::vector<Bad>{{"unknown kind", unknownKind}, {"zero tempo", zeroTempo},
                                         {"negative length", negativeLength}, {"no beats", noBeats},
                                         {"noise above 1", loudNoise}, {"rate 100 Hz", badRate}}) {
        SCOPED_TRACE(b.what);
        EXPECT_THROW(rig::makeSignal(b.request), std::invalid_argument);
    }
}

TEST(RigSignals, WavFilesKeepTheSignal)
{
    // Its own folder: the same test may run in several processes at once.
    std::string pattern = ::testing::TempDir() + "/rig-smoke-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string dir = pattern;
    const rig::Signal drums = rig::concat(rig::silence(0.5), rig::drumPattern(120, 2));
    ASSERT_EQ(drums.beatTimes.front(), 0.5);

    const std::string same = dir + "/rig-smoke-drums.wav";
    rig::writeWav(same, drums);
    EXPECT_EQ(rig::readWav(same).samples, drums.samples);

    // A 48 kHz stereo file comes back mono at 44.1 kHz with its bursts in place.
    const rig::Signal click48 = rig::concat(rig::silence(0.5, 48000), rig::clickTrack(120, 1.5, 4, 48000));
    const std::string other = dir + "/rig-smoke-click48.wav";
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* file = sf_open(other.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> stereo;
    for (float x : click48.samples) {
        stereo.push_back(x);
        stereo.push_back(x);
    }
    sf_writef_float(file, stereo.data(), sf_count_t(click48.samples.size()));
    sf_close(file);

    const rig::Signal back = rig::readWav(other);
    EXPECT_EQ(back.sampleRate, rig::kSampleRate);
    EXPECT_NEAR(double(back.samples.size()), 2.0 * rig::kSampleRate, 2);
    std::vector<std::size_t> bursts = findBursts(back.samples, 0.2f, rig::kSampleRate / 10);
    ASSERT_EQ(bursts.size(), click48.beatTimes.size());
    for (std::size_t k = 0; k < bursts.size(); ++k)
        EXPECT_NEAR(double(bursts[k]) / rig::kSampleRate, click48.beatTimes[k], 0.001);

    EXPECT_THROW(rig::readWav(dir + "/rig-smoke-missing.wav"), std::runtime_error);
    std::remove(same.c_str());
    std::remove(other.c_str());
    rmdir(dir.c_str());
}

TEST(RigSignals, ClockTempoAveragesOutDeliveryJitter)
{
    struct Case { const char* name; double bpm; bool quantizeToCycles; };
    for (const Case& c : std::vector<Case>{{"120 exact", 120, false}, {"120 per cycle", 120, true},
                                           {"97.3 per cycle", 97.3, true}, {"180 per cycle", 180, true}}) {
        SCOPED_TRACE(c.name);
        // Two seconds of clocks; on JACK each arrives at the start of the cycle after it was sent.
        std::vector<double> times;
        const double cycle = double(rig::kPeriodFrames) / rig::kSampleRate;
        for (double t = 0.3; t < 2.3; t += 60.0 / (24 * c.bpm))
            times.push_back(c.quantizeToCycles ? std::ceil(t / cycle) * cycle : t);
        EXPECT_NEAR(rig::tempoFromClockTimes(times), c.bpm, 0.01 * c.bpm);
    }
    EXPECT_EQ(rig::tempoFromClockTimes({}), 0.0);
    EXPECT_EQ(rig::tempoFromClockTimes({1.0, 1.02}), 0.0);
}

// --- server ------------------------------------------------------------------------------------

TEST(RigServer, ReachableWhileUpAndLeavesNothingBehind)
{
    rig::silenceAudioLibraryNoise();
    unsetenv("JACK_DEFAULT_SERVER");
    std::string name;
    pid_t pid;
    {
        rig::JackServer server;
        name = server.name();
        pid = server.pid();
        ASSERT_TRUE(server.running());
        ASSERT_NE(std::getenv("JACK_DEFAULT_SERVER"), nullptr);
        EXPECT_EQ(std::getenv("JACK_DEFAULT_SERVER"), name);
        EXPECT_EQ(rig::findPorts("^system:capture_", false).size(), 2u);
        EXPECT_EQ(rig::findPorts("^system:playback_", true).size(), 2u);
    }
    EXPECT_TRUE(processGone(pid));
    EXPECT_FALSE(shmHasFilesOf(name));
    EXPECT_EQ(std::getenv("JACK_DEFAULT_SERVER"), nullptr);

    setenv("JACK_DEFAULT_SERVER", (name + "-gone").c_str(), 1);
    EXPECT_THROW(rig::JackPlayer player, std::runtime_error);
    unsetenv("JACK_DEFAULT_SERVER");
}

TEST(RigServer, DiesWithTheProcessThatStartedIt)
{
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A test process that is killed before it can stop its server.
        rig::silenceAudioLibraryNoise();
        auto* server = new rig::JackServer;
        pid_t serverPid = server->pid();
        char name[128] = {};
        server->name().copy(name, sizeof name - 1);
        ssize_t ok = write(pipeFds[1], &serverPid, sizeof serverPid) + write(pipeFds[1], name, sizeof name);
        (void)ok;
        raise(SIGKILL);
    }
    close(pipeFds[1]);
    pid_t serverPid = -1;
    char name[128] = {};
    ASSERT_EQ(read(pipeFds[0], &serverPid, sizeof serverPid), ssize_t(sizeof serverPid));
    ASSERT_EQ(read(pipeFds[0], name, sizeof name), ssize_t(sizeof name));
    close(pipeFds[0]);
    waitpid(child, nullptr, 0);

    EXPECT_TRUE(eventually(5, [&] { return processGone(serverPid); }));
    EXPECT_TRUE(eventually(2, [&] { return !shmHasFilesOf(name); }));
}

TEST(RigServer, ClientsOfOneNameOpenAtOnceInTwoProcesses)
{
    // libjack names a client's notification socket after the client alone, not its server:
    // two processes opening clients of one name at the same moment took each other's socket.
    rig::silenceAudioLibraryNoise();
    unsetenv("JACK_DEFAULT_SERVER");
    rig::JackServer first;
    rig::JackServer second;
    auto failedOpens = [](const std::string& server) {
        int failures = 0;
        for (int i = 0; i < 40; ++i) {
            jack_client_t* client = jack_client_open("korvala-twin", jack_options_t(JackNoStartServer | JackServerName),
                                                     nullptr, server.c_str());
            if (client)
                jack_client_close(client);
            else
                ++failures;
        }
        return failures;
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(std::min(failedOpens(second.name()), 100));
    const int parentFailures = failedOpens(first.name());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(parentFailures, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed opens in the other process";
}

TEST(RigServer, ServersKilledHardDoNotUseUpTheMachinesServerSlots)
{
    // jackd keeps a registry of eight servers per machine; a server killed with SIGKILL never
    // leaves it. Kill servers hard until the registry holds no free entry, then start one more.
    rig::silenceAudioLibraryNoise();
    unsetenv("JACK_DEFAULT_SERVER");
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    for (int i = 0; i < 8; ++i) {
        const std::string name = "korvala-killed-" + std::to_string(getpid()) + "-" + std::to_string(i);
        pid_t jackd = fork();
        ASSERT_GE(jackd, 0);
        if (jackd == 0) {
            int devNull = open("/dev/null", O_WRONLY);
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
            execlp("jackd", "jackd", "-n", name.c_str(), "--no-realtime", "-d", "dummy", "-r", "44100",
                   "-p", "128", static_cast<char*>(nullptr));
            _exit(127);
        }
        setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        eventually(3, [&] {
            try {
                return processGone(jackd) || !rig::findPorts("^system:", false).empty();
            } catch (const std::runtime_error&) {
                return false;   // not accepting clients yet
            }
        });
        kill(jackd, SIGKILL);
        waitpid(jackd, nullptr, 0);
        rig::removeServerShm(name);
    }
    unsetenv("JACK_DEFAULT_SERVER");

    const auto started = std::chrono::steady_clock::now();
    rig::JackServer server;
    EXPECT_TRUE(server.running());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

// --- audio: player -> PortAudio input stream ------------------------------------------------

// What the stream's callback saw; filled without locking or allocating.
struct Capture {
    std::vector<float> samples = std::vector<float>(std::size_t(8 * rig::kSampleRate));
    std::atomic<std::size_t> frames{0};
    std::atomic<unsigned> callbacks{0};
    std::atomic<unsigned> oddSizedBlocks{0};
};

int captureCallback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                    PaStreamCallbackFlags, void* user)
{
    // Overflow flags show up now and then on JACK without any frame lost: they are ignored.
    auto* capture = static_cast<Capture*>(user);
    capture->callbacks.fetch_add(1);
    if (frames != unsigned(rig::kPeriodFrames))
        capture->oddSizedBlocks.fetch_add(1);
    const auto* in = static_cast<const float*>(input);
    std::size_t at = capture->frames.load(std::memory_order_relaxed);
    std::size_t n = std::min<std::size_t>(frames, capture->samples.size() - at);
    if (in)
        std::copy_n(in, n, capture->samples.data() + at);
    capture->frames.store(at + n, std::memory_order_release);
    return paContinue;
}

TEST(RigLive, PlayerClicksReachAPortAudioStreamOnJack)
{
    rig::silenceAudioLibraryNoise();
    rig::JackServer server;
    ASSERT_EQ(Pa_Initialize(), paNoError);
    const PaHostApiIndex jackApi = Pa_HostApiTypeIdToHostApiIndex(paJACK);
    ASSERT_GE(jackApi, 0) << "PortAudio has no JACK host API";
    const PaDeviceIndex device = Pa_GetHostApiInfo(jackApi)->defaultInputDevice;
    ASSERT_GE(device, 0) << "no JACK input device";

    Capture capture;
    PaStreamParameters input{};
    input.device = device;
    input.channelCount = 1;
    input.sampleFormat = paFloat32;
    input.suggestedLatency = Pa_GetDeviceInfo(device)->defaultLowInputLatency;
    PaStream* stream = nullptr;
    ASSERT_EQ(Pa_OpenStream(&stream, &input, nullptr, rig::kSampleRate, rig::kPeriodFrames, paClipOff,
                            captureCallback, &capture), paNoError);
    ASSERT_EQ(Pa_StartStream(stream), paNoError);

    const rig::Signal clicks = rig::clickTrack(120, 3, 4);
    {
        rig::JackPlayer player("rig-smoke-player");
        std::vector<std::string> streamPorts = rig::waitForPorts("^PortAudio:in_", true, 5);
        ASSERT_EQ(streamPorts.size(), 1u);
        player.connectTo(streamPorts[0]);
        player.play(clicks.samples);
        EXPECT_TRUE(player.waitUntilFinished(10));
        EXPECT_EQ(player.framesPlayed(), clicks.samples.size());
        // A few more cycles so the last click's tail is in.
        const std::size_t seen = capture.frames.load();
        EXPECT_TRUE(eventually(2, [&] { return capture.frames.load() > seen + 4 * rig::kPeriodFrames; }));
    }
    EXPECT_EQ(Pa_StopStream(stream), paNoError);
    EXPECT_EQ(Pa_CloseStream(stream), paNoError);
    Pa_Terminate();

    EXPECT_GT(capture.callbacks.load(), 0u);
    EXPECT_EQ(capture.oddSizedBlocks.load(), 0u);
    capture.samples.resize(capture.frames.load());

    // JACK moves the samples intact: the clicks keep their spacing to the sample.
    std::vector<std::size_t> bursts = findBursts(capture.samples, 0.2f, rig::kSampleRate / 10);
    ASSERT_EQ(bursts.size(), clicks.beatTimes.size());
    for (std::size_t k = 1; k < bursts.size(); ++k)
        EXPECT_NEAR(double(bursts[k] - bursts[0]), clicks.beatTimes[k] * rig::kSampleRate, 4.0) << "click " << k;
    const auto window = std::size_t(kClickSeconds * rig::kSampleRate);
    EXPECT_NEAR(peakAfter(capture.samples, bursts[0], window), peakAfter(clicks.samples, 0, window), 0.01);
    EXPECT_GT(peakAfter(capture.samples, bursts[0], window), 1.5f * peakAfter(capture.samples, bursts[1], window));
}

// --- MIDI: RtMidi on JACK -> monitor --------------------------------------------------------

TEST(RigLive, MonitorReceivesRtMidiMessagesByteForByte)
{
    rig::silenceAudioLibraryNoise();
    rig::JackServer server;
    rig::MidiMonitor monitor("rig-smoke-monitor");

    auto out = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "rig-smoke-sender");
    unsigned index = out->getPortCount();
    for (unsigned i = 0; i < out->getPortCount(); ++i)
        if (out->getPortName(i) == monitor.portName())
            index = i;
    ASSERT_LT(index, out->getPortCount()) << "RtMidi does not list " << monitor.portName();
    out->openPort(index, "out");
    ASSERT_TRUE(monitor.waitForConnection(5));

    const std::vector<std::vector<unsigned char>> sent = {
        {0x90, 64, 100}, {0x80, 64, 0}, {0xB0, 64, 127}, {0xB0, 65, 0}, {0xF8}, {0xFA}, {0xFC},
        {0xC3, 5}, {0xE0, 0x00, 0x40}, {0xF0, 0x7D, 0x01, 0x02, 0x03, 0xF7}, {0x9F, 127, 1}};
    const double before = monitor.now();
    for (const auto& message : sent)
        out->sendMessage(&message);
    ASSERT_TRUE(monitor.waitForMessages(sent.size(), 5));
    const double after = monitor.now();
    out.reset();

    std::vector<rig::MidiMessage> got = monitor.messages();
    ASSERT_EQ(got.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i));
        EXPECT_EQ(got[i].bytes, std::vector<std::uint8_t>(sent[i].begin(), sent[i].end()));
        EXPECT_GE(got[i].seconds, before - double(rig::kPeriodFrames) / rig::kSampleRate);
        EXPECT_LE(got[i].seconds, after);
        if (i > 0) {
            EXPECT_GE(got[i].seconds, got[i - 1].seconds);
        }
    }
    EXPECT_EQ(monitor.lostMessages(), 0u);
    EXPECT_TRUE(monitor.takeNew().size() == sent.size() && monitor.takeNew().empty());
}

}  // namespace
