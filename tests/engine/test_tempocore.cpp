// The engine handle without any MIDI port: JACK is pointed at a server that
// does not exist, and without an ALSA sequencer RtMidi finds no output port.
// Under AddressSanitizer this also shows that a failed tc_init leaves
// nothing allocated behind.
#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {

TEST(TempocoreInit, WithoutMidiPortReturnsNullAndStatusThree)
{
    std::string nowhere = "kv-no-server-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", nowhere.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    LogCapture log;
    TEMPOCORE_ERROR_STATUS = 0;
    testing::internal::CaptureStderr();
    TempoCore_t *engine = tc_init(-1, -1);
    std::string errors = testing::internal::GetCapturedStderr();
    if (engine) {
        tc_close(engine);
        GTEST_SKIP() << "this machine has a MIDI output port";
    }
    EXPECT_EQ(3, TEMPOCORE_ERROR_STATUS);
    EXPECT_TRUE(log.contains("No MIDI output available"));
    EXPECT_NE(std::string::npos, errors.find("TCMeterTicker: initialization failed\n")) << errors;
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(1, log.lines()[0].level);
    EXPECT_EQ(std::string("Version ") + tc_version_str + "\n", log.lines()[0].text);
}

}  // namespace
