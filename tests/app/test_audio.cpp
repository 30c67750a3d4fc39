// The audio input on PortAudio over a private JACK server: device list, mono mix of the
// flagged channels, channel flags across device changes, and the stream clock.
#include <cmath>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "apprig.h"
#include "audiointerface.h"
#include "session.h"

using apptest::EngineRig;

namespace {

double engineLevel(Session &session)
{
    return tc_get_input_level(session.getEngine());
}

// Two feeders with constant values, known to PortAudio as devices, and the default input
// ("system", two channels) fed with them.
class TwoChannelInput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        left = &rig.makePlayer("left");
        right = &rig.makePlayer("right");
        ASSERT_TRUE(rig.start());
        audio = rig.session().getAudioInterface();
        sinceOpening.start();
        rig.session().changeAudioDevice(-1);
        openedByFrame = rig.midi().now();
        apptest::feedStream(*left, 0);
        apptest::feedStream(*right, 1);
        left->play(apptest::constant(0.5f, 1.0), true);
        right->play(apptest::constant(0.1f, 1.0), true);
    }

    EngineRig rig;
    rig::JackPlayer *left = nullptr;
    rig::JackPlayer *right = nullptr;
    AudioInterface *audio = nullptr;
    // The default input's stream started after this wall clock and before this reading of
    // the JACK frame clock.
    QElapsedTimer sinceOpening;
    double openedByFrame = 0;
};

TEST_F(TwoChannelInput, ListsInputDevicesWithDefaultFirstChosen)
{
    const QList<QString> names = *audio->getAudioDevList();
    EXPECT_TRUE(names.contains("system"));
    EXPECT_TRUE(names.contains("left"));
    EXPECT_TRUE(names.contains("right"));
    EXPECT_EQ(audio->getAudioDevIndex(), -1);
    EXPECT_EQ(audio->getInputChannelAmount(rig.deviceIndex("system")), 2);
    EXPECT_EQ(audio->getCurrentChannels(), (std::vector<char>{1, 0}));
}

// What JACK shows of Korvala once its input and MIDI output are open, and again after a
// device change opened a new stream (PortAudio numbers its ports on).
TEST_F(TwoChannelInput, JackShowsInputAndMidiOutputUnderKorvalasName)
{
    for (int opening : {1, 2}) {
        SCOPED_TRACE(opening);
        if (opening == 2)
            rig.session().changeAudioDevice(rig.deviceIndex("system"));
        std::vector<std::string> inputs;
        apptest::waitFor([&] { return !(inputs = apptest::streamInputPorts()).empty(); }, 5);
        ASSERT_FALSE(inputs.empty());
        for (const std::string &port : inputs)
            EXPECT_TRUE(std::regex_match(port, std::regex("Korvala:in_[0-9]+"))) << port;
        EXPECT_EQ(rig::findPorts("^Korvala:", false), std::vector<std::string>{"Korvala:midi_out"});
    }
}

struct MixCase
{
    std::vector<char> flags;
    double level;  // dB of the constant mono mix: 10 log10 of its RMS value
};
std::ostream &operator<<(std::ostream &os, const MixCase &c)
{
    os << "flags";
    for (char f : c.flags)
        os << ' ' << int(f);
    return os;
}

class MonoMix : public TwoChannelInput, public ::testing::WithParamInterface<MixCase> {};

TEST_P(MonoMix, EngineHearsMeanOfFlaggedChannels)
{
    const MixCase &c = GetParam();
    for (int ch = 0; ch < 2; ++ch)
        audio->toggleChannel(ch, c.flags[ch]);
    apptest::waitFor([&] { return std::fabs(engineLevel(rig.session()) - c.level) < 0.05; }, 4);
    EXPECT_NEAR(engineLevel(rig.session()), c.level, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Flags, MonoMix,
                         ::testing::Values(MixCase{{1, 1}, 10 * std::log10(0.3)}, MixCase{{1, 0}, 10 * std::log10(0.5)},
                                           MixCase{{0, 1}, 10 * std::log10(0.1)}, MixCase{{0, 0}, -100.0}));

TEST_F(TwoChannelInput, DeviceChangeResetsChannelsToTheFirstAlone)
{
    audio->toggleChannel(1, 1);
    audio->toggleChannel(5, 1);  // beyond the device: ignored
    EXPECT_EQ(audio->getCurrentChannels(), (std::vector<char>{1, 1}));

    rig.session().changeAudioDevice(rig.deviceIndex("left"));
    EXPECT_EQ(audio->getAudioDevIndex(), rig.deviceIndex("left"));
    EXPECT_EQ(audio->getCurrentChannels(), (std::vector<char>{1}));
    // Opening the feeder's device connects it to the stream: the engine hears 0.5.
    apptest::waitFor([&] { return std::fabs(engineLevel(rig.session()) - 10 * std::log10(0.5)) < 0.05; }, 4);
    EXPECT_NEAR(engineLevel(rig.session()), 10 * std::log10(0.5), 0.05);

    rig.session().changeAudioDevice(rig.deviceIndex("system"));
    EXPECT_EQ(audio->getCurrentChannels(), (std::vector<char>{1, 0}));
    rig.session().changeAudioDevice(-1);
    EXPECT_EQ(audio->getAudioDevIndex(), -1);
}

// The stream clock is JACK's frame time, which JACK interpolates with the wall clock
// between cycles. On a loaded machine the dummy driver's cycles come late: its frame count
// falls behind the wall clock, and the interpolation runs ahead of the count (measured on
// two loaded cores: 0.55 s on the stream clock against 0.43 s of frames). So the clock lies
// between the frames counted since the start, read through the MIDI monitor, and the wall
// time since the start; a period of interpolation and a period of catching-up cycles give
// two periods of slack either way.
TEST_F(TwoChannelInput, StreamClockCountsFromEachStreamStart)
{
    const double slack = 2.0 * rig::kPeriodFrames / rig::kSampleRate;
    apptest::spin(0.6);
    const double readFromFrame = rig.midi().now();
    const float running = AudioInterface::getStreamTime(audio);
    EXPECT_GE(running, readFromFrame - openedByFrame - slack);
    EXPECT_LE(running, sinceOpening.nsecsElapsed() * 1e-9 + slack);

    QElapsedTimer sinceReopening;
    sinceReopening.start();
    rig.session().changeAudioDevice(rig.deviceIndex("right"));
    const float restarted = AudioInterface::getStreamTime(audio);
    EXPECT_GE(restarted, 0.0f);
    EXPECT_LE(restarted, sinceReopening.nsecsElapsed() * 1e-9 + slack);
}

struct WrapCase
{
    const char *name;
    double elapsed, latest, wrap, expected;  // seconds
};
void PrintTo(const WrapCase &c, std::ostream *os) { *os << c.name; }

constexpr double wrap96k = 4294967296.0 / 96000;  // 2^32 frames

class StreamTimeWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(StreamTimeWrap, ReadingNearestTheLatestIsTaken)
{
    const WrapCase &c = GetParam();
    EXPECT_NEAR(AudioInterface::nearestStreamTime(c.elapsed, c.latest, c.wrap), c.expected, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Readings, StreamTimeWrap,
    ::testing::Values(WrapCase{"Plain", 12.5, 12.49, wrap96k, 12.5},
                      WrapCase{"FrameTimeBelowTheFirstReading", wrap96k - 0.002, 0.0, wrap96k, -0.002},
                      WrapCase{"FirstReadingWrapped", 3.0 - (wrap96k - 0.001), 2.99, wrap96k, 3.001},
                      WrapCase{"FrameCounterWrappedAfterHours", 0.5, wrap96k - 0.1, wrap96k, wrap96k + 0.5},
                      WrapCase{"OtherBackEndsLeftAlone", 50000.0, 0.0, 0.0, 50000.0}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
