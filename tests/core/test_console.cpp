// The console's lines by level: warnings and errors always on standard error, progress and
// information only with --verbose, one line each.
#include "console.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct LevelCase
{
    console::Level level;
    bool verbose;
    bool printed;
};
std::ostream &operator<<(std::ostream &os, const LevelCase &c)
{
    return os << "level " << int(c.level) << (c.verbose ? " verbose" : "");
}

class ConsoleLevels : public ::testing::TestWithParam<LevelCase>
{
protected:
    void TearDown() override { console::setVerbose(false); }
};

TEST_P(ConsoleLevels, PrintOnStandardErrorWhenShown)
{
    const LevelCase &c = GetParam();
    console::setVerbose(c.verbose);
    EXPECT_EQ(console::shows(c.level), c.printed);
    testing::internal::CaptureStderr();
    console::log(c.level, "korvala: line %d", 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed ? "korvala: line 7\n" : "");
}

using L = console::Level;
INSTANTIATE_TEST_SUITE_P(Levels, ConsoleLevels,
                         ::testing::Values(LevelCase{L::Progress, false, false}, LevelCase{L::Information, false, false},
                                           LevelCase{L::Warning, false, true}, LevelCase{L::Error, false, true},
                                           LevelCase{L::Progress, true, true}, LevelCase{L::Information, true, true}));

TEST(Console, ALongLineIsCutAndStillEndsWithALineFeed)
{
    testing::internal::CaptureStderr();
    console::log(console::Level::Error, "%s", std::string(5000, 'x').c_str());
    const std::string line = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(line.empty());
    EXPECT_LT(line.size(), 1100u);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1);
}

} // namespace
