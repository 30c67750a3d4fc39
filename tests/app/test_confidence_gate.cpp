// The window over the real engine on the rig, MIDI read at the monitor: nothing goes out
// before the band plays (silent input, noise), the number shows "--" with "listening..."
// beside it, and the first beat follows the music within a few seconds.
#include <QCheckBox>
#include <QLabel>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "session.h"
#include "windowrig.h"

namespace {

using apptest::WindowTest;

// Today's engine sent notes from 1.8 s and controllers from 1.6 s on nothing; twice that
// and more.
constexpr double listenSeconds = 8.0;
// Wanted: the first tick within 3 s of the music; the rest is one JACK period at the
// monitor and a MIDI output's lead.
constexpr double firstTickSeconds = 3.0 + 0.05;

class ConfidenceGateWindow : public WindowTest
{
protected:
    // Every output the engine has switched on, as a performer may have saved them.
    void saveEveryOutputOn()
    {
        QSettings settings = apptest::korvalaSettings();
        settings.setValue("Korvala/MidiClockEnabled", true);
        settings.setValue("Korvala/MidiNoteEnabled", true);
        settings.setValue("Korvala/SendPhase", true);
        settings.sync();
    }
    QLabel *number() const { return child<QLabel>("tempoNumber"); }
    bool listeningShown() const
    {
        auto *label = child<QLabel>("listeningLabel");
        return label && !label->isHidden() && label->text() == "listening...";
    }
};

std::string describe(const std::vector<rig::MidiMessage> &messages)
{
    std::string text;
    for (std::size_t i = 0; i < messages.size() && i < 5; ++i) {
        text += " [";
        for (std::uint8_t b : messages[i].bytes)
            text += std::to_string(b) + " ";
        text += "at " + std::to_string(messages[i].seconds) + " s]";
    }
    return text;
}

TEST_F(ConfidenceGateWindow, NothingGoesOutOnASilentInput)
{
    saveEveryOutputOn();
    // The dummy driver's capture ports are exact zeros: a silent, unconnected input.
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ASSERT_TRUE(child<QCheckBox>("midiClockEnable")->isChecked());
    apptest::spin(listenSeconds);
    const std::vector<rig::MidiMessage> sent = rig.midi().messages();
    EXPECT_TRUE(sent.empty()) << sent.size() << " messages:" << describe(sent);
    EXPECT_EQ(number()->text(), "--");
    EXPECT_TRUE(listeningShown());
}

// A fresh install (the clock alone switched on) neither: not even a Stop.
TEST_F(ConfidenceGateWindow, NothingGoesOutOnASilentInputWithNoSavedSettings)
{
    ASSERT_NO_FATAL_FAILURE(openWindow());
    apptest::spin(listenSeconds);
    const std::vector<rig::MidiMessage> sent = rig.midi().messages();
    EXPECT_TRUE(sent.empty()) << sent.size() << " messages:" << describe(sent);
    EXPECT_TRUE(listeningShown());
}

TEST_F(ConfidenceGateWindow, NothingGoesOutOnNoise)
{
    saveEveryOutputOn();
    rig::JackPlayer &hiss = rig.makePlayer("hiss");
    ASSERT_NO_FATAL_FAILURE(openWindow());
    apptest::feedStream(hiss);
    hiss.play(rig::noise(listenSeconds + 2).samples);
    apptest::spin(listenSeconds);
    ASSERT_GT(hiss.framesPlayed(), 0u);
    const std::vector<rig::MidiMessage> sent = rig.midi().messages();
    EXPECT_TRUE(sent.empty()) << sent.size() << " messages:" << describe(sent);
    EXPECT_EQ(number()->text(), "--");
    EXPECT_TRUE(listeningShown());
}

// A silent lead-in, then the music: nothing during the lead-in, the first message soon
// after the music starts, and the number in place of "listening...".
TEST_F(ConfidenceGateWindow, TheFirstBeatFollowsTheMusicAfterASilentLeadIn)
{
    saveEveryOutputOn();
    rig::JackPlayer &band = rig.makePlayer("band");
    ASSERT_NO_FATAL_FAILURE(openWindow());
    apptest::feedStream(band);
    constexpr double leadIn = 4.0;
    band.play(rig::concat(rig::silence(leadIn), rig::drumPattern(120, 20)).samples);
    ASSERT_TRUE(apptest::waitFor([&] { return apptest::countNoteOn(rig.midi().messages(), 65) > 0; },
                                 leadIn + firstTickSeconds + 5))
        << "no beat note";
    ASSERT_GT(band.framesPlayed(), 0u);
    const double musicFrame = band.startFrame() + leadIn * rig::kSampleRate;
    const std::vector<rig::MidiMessage> sent = rig.midi().messages();
    ASSERT_FALSE(sent.empty());
    const double first = (static_cast<double>(sent.front().frame) - musicFrame) / rig::kSampleRate;
    EXPECT_GE(first, 0.0) << "sent before the music:" << describe(sent);
    EXPECT_LE(first, firstTickSeconds) << "the first message comes late:" << describe(sent);
    apptest::spin(0.2);
    EXPECT_FALSE(listeningShown());
    EXPECT_NE(number()->text(), "--");
}

} // namespace
