/* The MIDI output over RtMidi on a private JACK server (dummy driver). The rig's
 * MIDI monitor owns the JACK MIDI input port that the output lists and opens,
 * and records the bytes as they arrive. */
#include "midioutput.h"
#include "rig.h"
#include "tempocore.h"

#include <gtest/gtest.h>
#include <RtMidi.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> bytes_of(const std::vector<rig::MidiMessage> &messages)
{
    std::vector<Bytes> all;
    for (const rig::MidiMessage &m : messages)
        all.push_back(m.bytes);
    return all;
}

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
        rig::silenceAudioLibraryNoise();
        server = std::make_unique<rig::JackServer>();
        tc_logmsg_handler = capture_log;
        monitor = std::make_unique<rig::MidiMonitor>("kv-monitor");
        out = midioutput_init();
        ASSERT_NE(out, nullptr);
    }
    void TearDown() override
    {
        midioutput_release(out);
        tc_logmsg_handler = nullptr;
    }
    /* Opens `port` and waits until JACK routes it to the monitor: a connection
     * takes effect only at a later cycle. */
    void openAndConnect(int port)
    {
        ASSERT_EQ(midioutput_open(out, port), 0);
        ASSERT_TRUE(monitor->waitForConnection(5.0));
    }
    std::vector<Bytes> received(size_t count)
    {
        monitor->waitForMessages(count, 5.0);
        return bytes_of(monitor->messages());
    }
    std::unique_ptr<rig::JackServer> server;
    std::unique_ptr<rig::MidiMonitor> monitor;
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
    const int opened = midioutput_open(out, index);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "the console is the log's";
    EXPECT_TRUE(logged(0, "midioutput: opening port " + std::to_string(index) + ": " + monitor->portName()));
    ASSERT_EQ(opened, 0);
    EXPECT_EQ(midioutput_get_port(out), index);
    ASSERT_TRUE(monitor->waitForConnection(5.0));

    midioutput_send_note_on(out, 17, 65, 127);
    midioutput_send_note_off(out, 0, 65, 0);
    midioutput_send_ctrl(out, 0, 64, 64);
    midioutput_send_effect(out, 2, 7, 100);
    midioutput_send_start(out);
    midioutput_send_clock(out);
    midioutput_send_stop(out);
    const std::vector<Bytes> expected = {{0x91, 65, 127}, {0x80, 65, 0}, {0xB0, 64, 64}, {0xB2, 7, 100},
                                         {0xFA},          {0xF8},        {0xFC}};
    EXPECT_EQ(received(expected.size()), expected);
}

TEST_F(LiveMidi, NegativeIndexOpensPortZero)
{
    ASSERT_EQ(names_of(out), std::vector<std::string>{monitor->portName()});
    openAndConnect(-5);
    EXPECT_EQ(midioutput_get_port(out), 0);
    midioutput_send_clock(out);
    EXPECT_EQ(received(1), std::vector<Bytes>{{0xF8}});
}

TEST_F(LiveMidi, IndexBeyondThePortsFails)
{
    const int count = (int)names_of(out).size();
    EXPECT_EQ(midioutput_open(out, count), 1);
    EXPECT_TRUE(logged(3, "Could not open midi output: no output port " + std::to_string(count) + " (" +
                              std::to_string(count) + " ports)"));
    EXPECT_EQ(midioutput_get_port(out), -1);
}

TEST_F(LiveMidi, ClosedPortDropsMessages)
{
    openAndConnect(0);
    midioutput_close(out);
    EXPECT_EQ(midioutput_get_port(out), -1);
    midioutput_send_clock(out);
    openAndConnect(0);
    midioutput_send_stop(out);
    /* Bytes arrive in send order: a clock kept back while the port was closed
     * and sent on reopening would come first. */
    EXPECT_EQ(received(1), std::vector<Bytes>{{0xFC}});
}

TEST_F(LiveMidi, ReenumerationListsANewPortAndKeepsTheOpenOne)
{
    openAndConnect(0);
    char **before = midioutput_get_names(out);
    rig::MidiMonitor second("kv-second");
    EXPECT_EQ(index_of(names_of(out), second.portName()), -1);
    midioutput_reinitialize_devices(out);
    EXPECT_NE(midioutput_get_names(out), before) << "a new array for the new list";
    EXPECT_GE(index_of(names_of(out), second.portName()), 0);
    EXPECT_GE(index_of(names_of(out), monitor->portName()), 0);
    EXPECT_EQ(midioutput_get_port(out), 0);
    midioutput_send_start(out);
    EXPECT_EQ(received(1), std::vector<Bytes>{{0xFA}});
    EXPECT_TRUE(bytes_of(second.messages()).empty());
}

// An output without any port says so, opens nothing, and lists a port that appears later.
TEST(LiveMidiNoPort, OutputWithoutPortsListsOneThatAppears)
{
    rig::silenceAudioLibraryNoise();
    rig::JackServer server;
    tc_logmsg_handler = capture_log;
    MidiOut_t *out = midioutput_init();
    tc_logmsg_handler = nullptr;
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(logged(3, "No MIDI ports"));
    EXPECT_EQ(midioutput_get_names(out)[0], nullptr);
    EXPECT_NE(midioutput_open(out, 0), 0);
    rig::MidiMonitor monitor("kv-appears-mon");
    midioutput_reinitialize_devices(out);
    ASSERT_NE(midioutput_get_names(out)[0], nullptr);
    EXPECT_EQ(std::string(midioutput_get_names(out)[0]), monitor.portName());
    EXPECT_EQ(midioutput_open(out, 0), 0);
    midioutput_release(out);
}

} // namespace
