// The log facility: one pluggable handler, and the ready-made stderr one.
#include "engine_test_support.h"

#include <gtest/gtest.h>

namespace {

TEST(Logging, WithoutHandlerNothingIsWrittenAtAnyLevel)
{
    // The handler is a process-wide global, so this holds only if each earlier test in the same
    // process put it back to null.
    ASSERT_EQ(nullptr, tc_logmsg_handler);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    for (int level = 0; level <= 3; level++)
        tc_logmsg(level, "level %d line", level);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST(Logging, HandlerGetsLevelUserDataAndArguments)
{
    // User data is checked indirectly: the handler casts it to the capture object, so lines arrive
    // here only if the pointer was passed through.
    LogCapture capture;
    tc_logmsg(2, "Dropping audio, processing thread %d too slow", 3);
    tc_logmsg(1, "Version %s\n", "1.2");
    std::vector<LoggedLine> lines = capture.lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(2, lines[0].level);
    EXPECT_EQ("Dropping audio, processing thread 3 too slow", lines[0].text);
    EXPECT_EQ(1, lines[1].level);
    // The newline in the format survives, since the engine hands format and arguments to the
    // handler unchanged.
    EXPECT_EQ("Version 1.2\n", lines[1].text);
}

struct StderrCase {
    int level;
    // The whole line with prefix and newline; levels 0 and 1 share the plain prefix.
    const char *expected;
};

void PrintTo(const StderrCase &c, std::ostream *os) { *os << "level " << c.level; }

class StderrHandler : public ::testing::TestWithParam<StderrCase> {};

TEST_P(StderrHandler, WritesPrefixMessageAndNewline)
{
    tc_logmsg_handler = tc_logmsg_stderr;
    testing::internal::CaptureStderr();
    tc_logmsg(GetParam().level, "MIDI out#%d: %s", 1, "Synth");
    std::string written = testing::internal::GetCapturedStderr();
    // Reset before the check, as later tests rely on a null handler.
    tc_logmsg_handler = nullptr;
    EXPECT_EQ(GetParam().expected, written);
}

// Test names come from the level, so a second case with the same level would clash.
INSTANTIATE_TEST_SUITE_P(Levels, StderrHandler,
                         ::testing::Values(StderrCase{0, "Tempocore: MIDI out#1: Synth\n"},
                                           StderrCase{1, "Tempocore: MIDI out#1: Synth\n"},
                                           StderrCase{2, "Tempocore Warning: MIDI out#1: Synth\n"},
                                           StderrCase{3, "Tempocore Error: MIDI out#1: Synth\n"}),
                         [](const auto &info) { return "Level" + std::to_string(info.param.level); });

}  // namespace
