/* The MIDI output over RtMidi on a private JACK server (dummy driver). A MIDI
 * monitor, an RtMidiIn client owning a JACK MIDI input port, is the port the
 * output opens; it receives the bytes as they arrive. */
#include "midioutput.h"
#include "tempocore.h"

#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <glob.h>
#include <sched.h>
#include <sys/mount.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

/* A jackd with the dummy driver under a name of this process only. */
class PrivateJackServer {
public:
    PrivateJackServer() : name_("kv-midi-" + std::to_string(getpid()))
    {
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        isolate_shm();
        remove_stale_shm();
        pid_ = fork();
        if (pid_ == 0) {
            std::freopen("/dev/null", "w", stdout);
            dup2(1, 2);
            execlp("jackd", "jackd", "--no-realtime", "-d", "dummy", "-r", "44100", "-p", "128", "-C", "2",
                   "-P", "2", (char *)nullptr);
            _exit(127);
        }
        for (int i = 0; i < 400 && !up_; i++) {
            up_ = std::system("jack_lsp >/dev/null 2>&1") == 0;
            if (!up_)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    ~PrivateJackServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool up() const { return up_; }

private:
    /* JACK keeps client sockets and its shared-memory registry in /dev/shm
     * under names that do not include the server name, so clients of the same
     * name on servers of parallel processes can take each other's place. A
     * private /dev/shm in a mount namespace of this process keeps them apart;
     * where that is not permitted the shared one is used. */
    static void isolate_shm()
    {
        if (unshare(CLONE_NEWNS) != 0)
            return;
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return;
        mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=256m");
    }
    void remove_stale_shm()
    {
        for (const std::string &pattern :
             {"/dev/shm/jack_" + name_ + "_*", "/dev/shm/jack_sem.*_" + name_ + "_*"}) {
            glob_t g;
            if (glob(pattern.c_str(), 0, nullptr, &g) == 0)
                for (size_t i = 0; i < g.gl_pathc; i++)
                    unlink(g.gl_pathv[i]);
            globfree(&g);
        }
    }
    std::string name_;
    pid_t pid_ = -1;
    bool up_ = false;
};

class MidiMonitor {
public:
    explicit MidiMonitor(const std::string &client) : in_(RtMidi::UNIX_JACK, client)
    {
        in_.ignoreTypes(false, false, false);
        in_.setCallback(&MidiMonitor::received, this);
        in_.openVirtualPort("in");
        portName_ = client + ":in";
    }
    const std::string &portName() const { return portName_; }

    /* A JACK connection made by opening a port takes effect at a later cycle;
     * until then messages go nowhere. Probes with Active Sensing until one
     * arrives, so that what is sent next is delivered. */
    void waitForConnection(MidiOut_t *out)
    {
        for (int i = 0; i < 200; i++) {
            midioutput_send_msg(out, &activeSensing, 1);
            std::unique_lock<std::mutex> lock(mutex_);
            if (arrived_.wait_for(lock, std::chrono::milliseconds(10), [&] { return hasProbe(); }))
                break;
        }
    }
    /* Messages received once `last` has come or two seconds have passed. */
    std::vector<Bytes> waitUntilReceived(const Bytes &last)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(2),
                          [&] { return std::find(messages_.begin(), messages_.end(), last) != messages_.end(); });
        return messages_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.clear();
    }
    static constexpr unsigned char activeSensing = 0xFE;

    /* Messages received once `count` have come or two seconds have passed. */
    std::vector<Bytes> waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(2), [&] { return messages_.size() >= count; });
        return messages_;
    }

private:
    bool hasProbe() const
    {
        for (const Bytes &m : messages_)
            if (m == Bytes{activeSensing})
                return true;
        return false;
    }
    static void received(double, std::vector<unsigned char> *message, void *self)
    {
        auto *m = static_cast<MidiMonitor *>(self);
        std::lock_guard<std::mutex> lock(m->mutex_);
        m->messages_.push_back(*message);
        m->arrived_.notify_all();
    }
    RtMidiIn in_;
    std::string portName_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Bytes> messages_;
};

struct LogLine {
    int level;
    std::string text;
};
std::mutex logMutex;
std::vector<LogLine> logLines;

void capture_log(int level, void *, const char *fmt, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, args);
    std::lock_guard<std::mutex> lock(logMutex);
    logLines.push_back({level, text});
}

bool logged(int level, const std::string &text)
{
    std::lock_guard<std::mutex> lock(logMutex);
    for (const LogLine &l : logLines)
        if (l.level == level && l.text == text)
            return true;
    return false;
}

std::vector<std::string> names_of(MidiOut_t *out)
{
    std::vector<std::string> names;
    for (char **n = midioutput_get_names(out); *n; n++)
        names.push_back(*n);
    return names;
}

int index_of(const std::vector<std::string> &names, const std::string &name)
{
    for (size_t i = 0; i < names.size(); i++)
        if (names[i] == name)
            return (int)i;
    return -1;
}

class LiveMidi : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.up()) << "private JACK server did not start";
        tc_logmsg_handler = capture_log;
        monitor = std::make_unique<MidiMonitor>("kv-monitor");
        out = midioutput_init();
        ASSERT_NE(out, nullptr);
    }
    void TearDown() override
    {
        midioutput_release(out);
        tc_logmsg_handler = nullptr;
    }
    PrivateJackServer server;
    std::unique_ptr<MidiMonitor> monitor;
    MidiOut_t *out = nullptr;
};

TEST_F(LiveMidi, OpensTheListedPortAndDeliversExactBytes)
{
    const std::vector<std::string> names = names_of(out);
    const int index = index_of(names, monitor->portName());
    ASSERT_GE(index, 0) << "monitor port not listed";
    EXPECT_TRUE(logged(1, "MIDI out#" + std::to_string(index) + ": " + monitor->portName()));
    /* No ALSA sequencer here, so the output falls back to JACK and says so. */
    EXPECT_TRUE(logged(1, "MIDI output uses the " + RtMidi::getApiDisplayName(RtMidi::UNIX_JACK) + " API"));

    ::testing::internal::CaptureStdout();
    ASSERT_EQ(midioutput_open(out, index), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "midioutput: opening port " + std::to_string(index) + ": " + monitor->portName() + "\n");
    EXPECT_EQ(midioutput_get_port(out), index);
    monitor->waitForConnection(out);
    monitor->clear();

    midioutput_send_note_on(out, 17, 65, 127);
    midioutput_send_note_off(out, 0, 65, 0);
    midioutput_send_ctrl(out, 0, 64, 64);
    midioutput_send_effect(out, 2, 7, 100);
    midioutput_send_start(out);
    midioutput_send_clock(out);
    midioutput_send_stop(out);
    const std::vector<Bytes> expected = {{0x91, 65, 127}, {0x80, 65, 0}, {0xB0, 64, 64}, {0xB2, 7, 100},
                                         {0xFA},          {0xF8},        {0xFC}};
    EXPECT_EQ(monitor->waitFor(expected.size()), expected);
}

TEST_F(LiveMidi, NegativeIndexOpensPortZero)
{
    ASSERT_EQ(names_of(out), std::vector<std::string>{monitor->portName()});
    ASSERT_EQ(midioutput_open(out, -5), 0);
    EXPECT_EQ(midioutput_get_port(out), 0);
    monitor->waitForConnection(out);
    monitor->clear();
    midioutput_send_clock(out);
    EXPECT_EQ(monitor->waitFor(1), std::vector<Bytes>{{0xF8}});
}

TEST_F(LiveMidi, IndexBeyondThePortsFails)
{
    const int count = (int)names_of(out).size();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(midioutput_open(out, count), 1);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("Could not open midi output: ", 0), 0u) << printed;
    EXPECT_EQ(midioutput_get_port(out), -1);
}

TEST_F(LiveMidi, ClosedPortDropsMessages)
{
    ASSERT_EQ(midioutput_open(out, 0), 0);
    monitor->waitForConnection(out);
    midioutput_close(out);
    EXPECT_EQ(midioutput_get_port(out), -1);
    monitor->clear();
    midioutput_send_clock(out);
    ASSERT_EQ(midioutput_open(out, 0), 0);
    monitor->waitForConnection(out);
    midioutput_send_stop(out);
    /* Whatever reached the monitor since the close: probes and the Stop. A clock
     * kept back and sent after reopening would be among them. */
    std::vector<Bytes> got = monitor->waitUntilReceived({0xFC});
    got.erase(std::remove(got.begin(), got.end(), Bytes{MidiMonitor::activeSensing}), got.end());
    EXPECT_EQ(got, std::vector<Bytes>{{0xFC}});
}

TEST_F(LiveMidi, ReenumerationListsANewPortAndKeepsTheOpenOne)
{
    ASSERT_EQ(midioutput_open(out, 0), 0);
    MidiMonitor second("kv-second");
    EXPECT_EQ(index_of(names_of(out), second.portName()), -1);
    midioutput_reinitialize_devices(out);
    EXPECT_GE(index_of(names_of(out), second.portName()), 0);
    EXPECT_GE(index_of(names_of(out), monitor->portName()), 0);
    EXPECT_EQ(midioutput_get_port(out), 0);
    monitor->waitForConnection(out);
    monitor->clear();
    midioutput_send_start(out);
    EXPECT_EQ(monitor->waitFor(1), std::vector<Bytes>{{0xFA}});
}

TEST(LiveMidiNoPort, InitFailsWithoutAnOutputPort)
{
    PrivateJackServer server;
    ASSERT_TRUE(server.up());
    tc_logmsg_handler = capture_log;
    EXPECT_EQ(midioutput_init(), nullptr);
    tc_logmsg_handler = nullptr;
    EXPECT_TRUE(logged(3, "No MIDI ports"));
}

} // namespace
