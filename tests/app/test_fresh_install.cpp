// A fresh install on the rig, MIDI read at the monitor: with no saved settings the clock
// goes out and nothing else (no notes, no phase controllers on channel 1); saved switches
// keep their values either way.
#include <QCheckBox>

#include <gtest/gtest.h>

#include <ostream>

#include "session.h"
#include "windowrig.h"

namespace {

using apptest::WindowTest;

// The tracker needs some seconds of music before the first beat.
constexpr double drumsSeconds = 15.0;

int countChannelMessages(const std::vector<rig::MidiMessage> &messages)
{
    int count = 0;
    for (const rig::MidiMessage &m : messages)
        count += !m.bytes.empty() && m.bytes[0] >= 0x80 && m.bytes[0] < 0xF0;
    return count;
}

TEST_F(WindowTest, AFreshInstallSendsTheClockAndNoNotesOrControllers)
{
    rig::JackPlayer &drums = rig.makePlayer("drums");
    ASSERT_NO_FATAL_FAILURE(openWindow());
    EXPECT_TRUE(child<QCheckBox>("midiClockEnable")->isChecked());
    EXPECT_FALSE(child<QCheckBox>("midiNoteEnable")->isChecked());
    EXPECT_EQ(session->getSendPhase(), 0);
    apptest::feedStream(drums);
    drums.play(rig::drumPattern(120, drumsSeconds + 1).samples);
    apptest::spin(drumsSeconds);
    const std::vector<rig::MidiMessage> sent = rig.midi().messages();
    EXPECT_EQ(apptest::countStatus(sent, apptest::midiStart), 1);
    EXPECT_GT(apptest::countStatus(sent, apptest::midiClock), 10 * 24);
    EXPECT_EQ(countChannelMessages(sent), 0);
}

struct SavedSwitches
{
    bool clock, notes, phase;
};
std::ostream &operator<<(std::ostream &os, const SavedSwitches &c)
{
    return os << "clock " << c.clock << ", notes " << c.notes << ", phase " << c.phase;
}

class SavedSwitchesStay : public WindowTest, public ::testing::WithParamInterface<SavedSwitches>
{
};

TEST_P(SavedSwitchesStay, EachSavedSwitchKeepsItsValue)
{
    const SavedSwitches &c = GetParam();
    {
        QSettings settings = apptest::korvalaSettings();
        settings.setValue("Korvala/MidiClockEnabled", c.clock);
        settings.setValue("Korvala/MidiNoteEnabled", c.notes);
        settings.setValue("Korvala/SendPhase", c.phase);
    }
    ASSERT_NO_FATAL_FAILURE(openWindow());
    EXPECT_EQ(child<QCheckBox>("midiClockEnable")->isChecked(), c.clock);
    EXPECT_EQ(session->getMidiClockEnabled(), c.clock);
    EXPECT_EQ(child<QCheckBox>("midiNoteEnable")->isChecked(), c.notes);
    EXPECT_EQ(session->getMidiNoteEnabled(), c.notes);
    EXPECT_EQ(session->getSendPhase(), c.phase ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Settings, SavedSwitchesStay,
                         ::testing::Values(SavedSwitches{false, true, true}, SavedSwitches{true, false, false},
                                           SavedSwitches{false, false, false}, SavedSwitches{true, true, true}));

} // namespace
