// The "Stop on silence" watch on a session without an engine: what it puts in force in the
// session (the silence pause, the quiet-input hold) from level reports, polls and the
// tracker's confidence. The user's own switches are never touched.
#include "session.h"
#include "silencewatch.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "core_test_silencewatch";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

constexpr double quietDb = -60.0;
constexpr double musicDb = -20.0;

class SilenceWatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureApplication();
        session.enableMidiClockOutput(1);
        session.enableMidiNoteOutput(1);
        watch.setConfidence(CONFIDENCE_LOCKED);
    }

    Session session;
    SilenceWatch watch{session};
};

// An event the watch hears: a level report, or a poll without one (nan: a poll).
struct Event
{
    double db;
    bool isPoll() const { return db != db; }
};
constexpr Event poll{__builtin_nan("")};

struct WatchCase
{
    const char *what;
    bool stopOnSilence;
    double release;
    std::vector<Event> events;
    SilenceWatch::Pause pause;
    bool held;
};
std::ostream &operator<<(std::ostream &os, const WatchCase &c)
{
    return os << c.what;
}

class Reports : public SilenceWatchTest, public ::testing::WithParamInterface<WatchCase> {};

TEST_P(Reports, PauseOrHoldFollowTheLevel)
{
    const WatchCase &c = GetParam();
    watch.setStopOnSilence(c.stopOnSilence);
    watch.setRelease(c.release);
    for (const Event &event : c.events) {
        if (event.isPoll())
            watch.polled();
        else
            watch.levelReport(event.db);
    }
    const bool paused = c.pause != SilenceWatch::Pause::None;
    EXPECT_EQ(watch.pause(), c.pause);
    EXPECT_EQ(session.isSilencePaused(), paused);
    EXPECT_EQ(session.midiClockInForce(), !paused);
    EXPECT_EQ(session.midiNotesInForce(), !paused);
    EXPECT_TRUE(session.getMidiClockEnabled());
    EXPECT_TRUE(session.getMidiNoteEnabled());
    EXPECT_EQ(session.isSilenceHeld(), c.held);
}

using P = SilenceWatch::Pause;
INSTANTIATE_TEST_SUITE_P(
    Levels, Reports,
    ::testing::Values(WatchCase{"first quiet report with release 0", true, 0, {{-40}}, P::Silence, false},
                      WatchCase{"exactly at the threshold is music", true, 0, {{-35}}, P::None, false},
                      WatchCase{"release 2 needs three quiet reports", true, 2, {{-40}, {-41}}, P::None, false},
                      WatchCase{"third quiet report", true, 2, {{-40}, {-41}, {-42}}, P::Silence, false},
                      WatchCase{"music returns", true, 0, {{-40}, {-41}, {musicDb}}, P::None, false},
                      WatchCase{"music in between restarts the count", true, 2,
                                {{-40}, {-40}, {musicDb}, {-40}, {-40}}, P::None, false},
                      // Digital silence is reported once; the polls after the report's own count on.
                      WatchCase{"a level that holds counts on every poll", true, 2, {{quietDb}, poll, poll, poll},
                                P::Silence, false},
                      WatchCase{"a poll right after a report does not count it twice", true, 1, {{quietDb}, poll},
                                P::None, false},
                      WatchCase{"music that holds never pauses", true, 0, {{musicDb}, poll, poll}, P::None, false},
                      // Without "Stop on silence" a quiet input holds the grid instead.
                      WatchCase{"quiet without stop on silence holds", false, 1, {{quietDb}, poll, poll}, P::None,
                                true},
                      WatchCase{"music lets the quiet hold go", false, 0, {{quietDb}, poll, {musicDb}}, P::None,
                                false}));

TEST_F(SilenceWatchTest, SwitchingStopOnSilenceOffEndsThePauseAndItsCount)
{
    watch.setStopOnSilence(true);
    watch.setRelease(1);
    watch.levelReport(quietDb);
    watch.levelReport(quietDb - 1);
    ASSERT_EQ(watch.pause(), P::Silence);
    watch.setStopOnSilence(false);
    EXPECT_EQ(watch.pause(), P::None);
    EXPECT_TRUE(session.midiClockInForce());
    // Back on, the count starts again: one more quiet report is not yet silence.
    watch.setStopOnSilence(true);
    watch.levelReport(quietDb - 2);
    EXPECT_EQ(watch.pause(), P::None);
}

TEST_F(SilenceWatchTest, ALostBeatPausesOnlyWithStopOnSilence)
{
    watch.levelReport(musicDb);
    watch.setConfidence(CONFIDENCE_LOST);
    EXPECT_EQ(watch.pause(), P::None);
    EXPECT_FALSE(session.isSilencePaused());
    watch.setStopOnSilence(true);
    EXPECT_EQ(watch.pause(), P::BeatLost);
    EXPECT_FALSE(session.midiClockInForce());
    watch.setConfidence(CONFIDENCE_LOCKED);
    EXPECT_EQ(watch.pause(), P::None);
    EXPECT_TRUE(session.midiClockInForce());
}

TEST_F(SilenceWatchTest, NoQuietHoldBeforeTheFirstSteadyBeat)
{
    watch.setConfidence(CONFIDENCE_LISTENING);
    for (int i = 0; i < 5; ++i)
        watch.levelReport(quietDb - i);
    EXPECT_FALSE(session.isSilenceHeld());
    watch.setConfidence(CONFIDENCE_LOCKED);
    EXPECT_TRUE(session.isSilenceHeld());
    EXPECT_TRUE(session.holdInForce());
}

} // namespace
