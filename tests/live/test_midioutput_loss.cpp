/* The MIDI output when its JACK server stalls or dies, and when the port it
 * feeds goes away and comes back: no send ever waits, the loss is reported,
 * and a new server or port is used again without a new output. */
#include "midioutput.h"
#include "rig.h"
#include "watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using rig::Watchdog;

// Polls every 10 ms and tests the condition before the deadline, so one that already holds
// succeeds even with zero seconds. The time limit is only looked at between calls: a condition
// that itself blocks is not cut short.
bool wait_for(const std::function<bool()> &done, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Walks the array up to its null entry and copies each name, so the result stays usable whatever
// happens to the array afterwards. A list without ports is an array holding just the null.
std::vector<std::string> names_of(MidiOut_t *out)
{
    std::vector<std::string> names;
    for (char **n = midioutput_get_names(out); *n; n++)
        names.push_back(*n);
    return names;
}

// The index is a position in the list as it stands now, the form midioutput_open() takes. Look it
// up again after ports or servers change. The first match wins, and -1 means the name is not
// listed.
int index_of(MidiOut_t *out, const std::string &name)
{
    const std::vector<std::string> names = names_of(out);
    for (size_t i = 0; i < names.size(); i++)
        if (names[i] == name)
            return (int)i;
    return -1;
}

/* Far more than any send queue holds, so a sender that waits for room would
 * wait for good. */
const int floodMessages = 20000;

// Returning at all is what matters here; callers put a Watchdog around it to bound the time.
void flood(MidiOut_t *out)
{
    for (int i = 0; i < floodMessages; i++)
        midioutput_send_clock(out);
}

class MidiOutputLoss : public ::testing::Test {
protected:
    // The order counts: the server must run before its clients start, and the monitor's port must
    // exist before it can be looked up and opened. Waiting for the connection keeps a test's first
    // messages from being sent to nobody.
    void SetUp() override
    {
        rig::silenceAudioLibraryNoise();
        server = std::make_unique<rig::JackServer>();
        monitor = std::make_unique<rig::MidiMonitor>("kv-loss-monitor");
        out = midioutput_init();
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(midioutput_open(out, index_of(out, monitor->portName())), 0);
        ASSERT_TRUE(monitor->waitForConnection(5.0));
    }
    void TearDown() override
    {
        Watchdog watchdog(10, "releasing the output");
        midioutput_release(out);
        /* Clients of a server that died are left to the process end: libjack
         * cannot close them cleanly. */
        if (deadMonitor)
            rig::abandonClient(deadMonitor);
    }
    // SIGTERM goes through the rig's own stop(). Any other signal is sent directly, and stop()
    // follows once the process is seen to be gone.
    void killServer(int signal)
    {
        if (signal == SIGTERM) {
            server->stop();
        } else {
            ::kill(server->pid(), signal);
            ASSERT_TRUE(wait_for([this] { return !server->running(); }, 5.0));
            server->stop();
        }
        // Leaves monitor empty, so a test can make a new one under the same name while TearDown
        // deals with the old client.
        deadMonitor = std::move(monitor);
    }

    // Declared before the monitors so that it is destroyed after them.
    std::unique_ptr<rig::JackServer> server;
    std::unique_ptr<rig::MidiMonitor> monitor;
    std::unique_ptr<rig::MidiMonitor> deadMonitor;
    MidiOut_t *out = nullptr;
};

TEST_F(MidiOutputLoss, StalledServerDropsInsteadOfWaiting)
{
    const pid_t stalled = server->pid();
    ::kill(stalled, SIGSTOP);
    {
        // SIGKILL ends even a stopped process, while SIGTERM would stay pending until SIGCONT. The
        // pid and name are copied, so the handler does not touch the fixture.
        Watchdog watchdog(20, "sending to a stalled server", [stalled, name = server->name()] {
            ::kill(stalled, SIGKILL);
            rig::removeServerShm(name);
        });
        flood(out);
    }
    ::kill(server->pid(), SIGCONT);
    EXPECT_GT(midioutput_dropped(out), 0u);
    EXPECT_EQ(midioutput_status(out), MIDIOUTPUT_OK) << "a stall is not a loss";
    /* Once the server runs again, what was queued leaves and new messages follow. */
    const size_t queued = floodMessages - midioutput_dropped(out);
    // What was not dropped must arrive: with 16000 of the 20000 clocks dropped, 4000 are due.
    // Waiting for them also empties the queue, so the Stop finds room.
    ASSERT_TRUE(monitor->waitForMessages(queued, 10.0));
    midioutput_send_stop(out);
    EXPECT_TRUE(wait_for(
        [this] {
            const std::vector<rig::MidiMessage> got = monitor->messages();
            return !got.empty() && got.back().bytes == std::vector<std::uint8_t>{0xFC};
        },
        10.0))
        << "the Stop sent after the stall arrives last; got " << monitor->messages().size() << ", the monitor lost "
        << monitor->lostMessages() << ", the output dropped " << midioutput_dropped(out) << "\n"
        << server->log();
}

class MidiOutputServerDeath : public MidiOutputLoss, public ::testing::WithParamInterface<int> {};

TEST_P(MidiOutputServerDeath, FailsAtOnceSaysSoAndTakesANewServer)
{
    killServer(GetParam());
    ASSERT_TRUE(wait_for([this] { return midioutput_status(out) == MIDIOUTPUT_LOST; }, 5.0))
        << "the output must notice that its server has gone";
    {
        Watchdog watchdog(20, "using an output whose server died");
        flood(out);
        EXPECT_EQ(midioutput_check_port(out, 0), 0);
        midioutput_reinitialize_devices(out);
        EXPECT_TRUE(names_of(out).empty());
        EXPECT_EQ(midioutput_open(out, 0), 1);
        EXPECT_EQ(midioutput_status(out), MIDIOUTPUT_LOST);
    }

    /* A server runs again: the same output lists its ports and sends there. */
    server = std::make_unique<rig::JackServer>();
    monitor = std::make_unique<rig::MidiMonitor>("kv-loss-monitor");
    midioutput_reinitialize_devices(out);
    const int index = index_of(out, monitor->portName());
    ASSERT_GE(index, 0) << "the new server's port is listed";
    EXPECT_EQ(midioutput_status(out), MIDIOUTPUT_LOST) << "lost until a port is chosen";
    ASSERT_EQ(midioutput_open(out, index), 0);
    EXPECT_EQ(midioutput_status(out), MIDIOUTPUT_OK);
    ASSERT_TRUE(monitor->waitForConnection(5.0));
    midioutput_send_start(out);
    ASSERT_TRUE(monitor->waitForMessages(1, 5.0));
    EXPECT_EQ(monitor->messages().front().bytes, std::vector<std::uint8_t>{0xFA});
}

INSTANTIATE_TEST_SUITE_P(Signals, MidiOutputServerDeath, ::testing::Values(SIGKILL, SIGTERM),
                         [](const ::testing::TestParamInfo<int> &info) {
                             // Test names may hold only letters, digits and underscores, and must
                             // differ between parameters.
                             return std::string(info.param == SIGKILL ? "Kill" : "Term");
                         });

TEST_F(MidiOutputLoss, PortThatComesBackIsFedAgain)
{
    const std::string port = monitor->portName();
    monitor.reset();
    EXPECT_EQ(midioutput_check_port(out, 0), 0);
    EXPECT_EQ(midioutput_status(out), MIDIOUTPUT_PORT_GONE);
    EXPECT_EQ(midioutput_get_port(out), -1);
    ASSERT_NE(midioutput_get_open_name(out), nullptr);
    EXPECT_EQ(midioutput_get_open_name(out), port);
    EXPECT_EQ(midioutput_check_port(out, 0), 0) << "still gone";

    /* Another port first, so the one that comes back has a new index. */
    rig::MidiMonitor other("kv-loss-other");
    monitor = std::make_unique<rig::MidiMonitor>("kv-loss-monitor");
    ASSERT_EQ(monitor->portName(), port);
    EXPECT_EQ(midioutput_check_port(out, 0), 1);
    EXPECT_EQ(midioutput_status(out), MIDIOUTPUT_OK);
    EXPECT_EQ(midioutput_get_port(out), index_of(out, port));
    ASSERT_TRUE(monitor->waitForConnection(5.0));
    midioutput_send_clock(out);
    ASSERT_TRUE(monitor->waitForMessages(1, 5.0));
    EXPECT_EQ(monitor->messages().front().bytes, std::vector<std::uint8_t>{0xF8});
    EXPECT_TRUE(other.messages().empty());
}

} // namespace
