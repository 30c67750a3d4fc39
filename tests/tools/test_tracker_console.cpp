// The tracker's console lines can be sent away from standard output, which
// korvala-analyze needs when its results go there.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "meterTrackerC.h"

TEST(TrackerConsole, AnomalyLinesGoToTheStreamSet)
{
    // Samples that are not a number make every period zero, which the
    // tracker reports on its console.
    std::FILE* console = std::tmpfile();
    ASSERT_NE(console, nullptr);
    mTracker_set_console(console);
    void* tracker = mTracker_init(44100);
    const std::vector<double> bad(44100, std::numeric_limits<double>::quiet_NaN());
    testing::internal::CaptureStdout();
    mTracker_add_data(tracker, bad.data(), static_cast<int>(bad.size()));
    const int produced = mTracker_process(tracker);
    const std::string onStdout = testing::internal::GetCapturedStdout();
    mTracker_close(tracker);
    mTracker_set_console(nullptr);

    EXPECT_EQ(produced, 1);
    EXPECT_EQ(onStdout, "");
    std::rewind(console);
    std::string written;
    for (int c; (c = std::fgetc(console)) != EOF;)
        written += static_cast<char>(c);
    std::fclose(console);
    EXPECT_NE(written.find("ERROR: Period estimate for beat zero.\n"), std::string::npos) << written;
}
