// The engine handle without any MIDI port: JACK is pointed at a server that
// does not exist, and without an ALSA sequencer RtMidi finds no output port.
// Under AddressSanitizer this also shows that a failed tc_init leaves
// nothing allocated behind.
#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {

// Neither a JACK server nor an ALSA sequencer: the engine runs with MIDI off and says so.
TEST(TempocoreInit, WithoutMidiPortRunsWithMidiOffAndStatusThree)
{
    std::string nowhere = "kv-no-server-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", nowhere.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    LogCapture log;
    TempoCore_t *engine = nullptr;
    const int status = tc_init(-1, &engine);
    ASSERT_NE(nullptr, engine);
    if (status == 0) {
        tc_close(engine);
        GTEST_SKIP() << "this machine has a MIDI output port";
    }
    EXPECT_EQ(3, status);
    EXPECT_EQ(-1, tc_get_current_mididev(engine));
    EXPECT_EQ(0, tc_jack_client_running(engine));
    EXPECT_TRUE(log.contains("No MIDI ports available"));
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(1, log.lines()[0].level);
    EXPECT_EQ(std::string("Version ") + tc_version_str + "\n", log.lines()[0].text);
    // Everything that needs no port works: the switches take, a message goes nowhere.
    EXPECT_EQ(0, tc_enable_midiclock(engine, 1));
    tc_send_midi_message(engine, 0, 0, 60, 100);
    tc_close(engine);
}

}  // namespace
