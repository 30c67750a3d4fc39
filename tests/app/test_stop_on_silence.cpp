// "Stop on silence" and the MIDI switches on the real engine: the boxes are the user's own
// switches, a silence pause holds clock and notes without touching them, and the engine
// hears only changes, so each stop sends one Stop.
#include <QCheckBox>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <ostream>
#include <vector>

#include "audiointerface.h"
#include "blinker.h"
#include "tempocore.h"
#include "session.h"
#include "windowrig.h"

namespace {

using apptest::WindowTest;

// A level report clearly below the default threshold (-35 dB), and one of music.
constexpr double quietDb = -60.0;
constexpr double musicDb = -20.0;
// Stops go out at once and arrive in the next JACK cycle (2.9 ms); the rest is margin for
// a loaded machine.
constexpr double stopArrivalSeconds = 0.5;

// What the engine itself was told about its clock, from its log: the latest switch since the
// latest meter ticker closed (a new one says when it starts with the clock on).
class EngineClockLog
{
public:
    EngineClockLog()
    {
        tc_logmsg_handler = &EngineClockLog::record;
        tc_logmsg_handler_udata = this;
    }
    ~EngineClockLog()
    {
        tc_logmsg_handler = nullptr;
        tc_logmsg_handler_udata = nullptr;
    }
    bool clockOn()
    {
        std::lock_guard<std::mutex> hold(lock);
        return on;
    }

private:
    // Called on the GUI thread and the engine's threads; only the format is looked at.
    static void record(int, void *self, const char *fmt, va_list)
    {
        auto *log = static_cast<EngineClockLog *>(self);
        std::lock_guard<std::mutex> hold(log->lock);
        if (std::strcmp(fmt, "Enabling MIDI Clock") == 0)
            log->on = true;
        else if (std::strcmp(fmt, "Disabling MIDI Clock") == 0 || std::strcmp(fmt, "TCMeterTicker: closed") == 0)
            log->on = false;
    }

    std::mutex lock;
    bool on = false;
};

enum class Step { ClockOn, ClockOff, SilenceSwitch, Quiet, Music, Resync, DeviceChange };

struct OrderCase
{
    const char *what;
    std::vector<Step> steps;
    bool clockBox;   // what the "MIDI clock" box shows
    bool clockRuns;  // what the engine's clock does
    bool paused;     // clock and notes held by silence
    int stops;       // Stop messages sent during the steps
};
std::ostream &operator<<(std::ostream &os, const OrderCase &c)
{
    return os << c.what;
}

class SwitchOrder : public WindowTest, public ::testing::WithParamInterface<OrderCase>
{
protected:
    void run(Step step)
    {
        switch (step) {
        case Step::ClockOn:
        case Step::ClockOff:
            child<QCheckBox>("midiClockEnable")->setChecked(step == Step::ClockOn);
            break;
        case Step::SilenceSwitch:
            child<QCheckBox>("nonMusicCheck")->click();
            break;
        case Step::Quiet:
            // Real reports always differ a little; each one counts.
            for (int i = 0; i <= window->getSilenceRelease(); ++i)
                window->inputLevelDbChange(quietDb - 0.01 * i);
            break;
        case Step::Music:
            window->inputLevelDbChange(musicDb);
            break;
        case Step::Resync:
            child<QToolButton>("midiClockResetButton")->click();
            break;
        case Step::DeviceChange:
            otherDevice = !otherDevice;
            session->changeAudioDevice(rig.deviceIndex(otherDevice ? "other-input" : "system"));
            break;
        }
    }

    bool otherDevice = false;
    EngineClockLog engineLog;
};

TEST_P(SwitchOrder, BoxesShowTheUsersSwitchesAndEachStopSendsOneStop)
{
    const OrderCase &c = GetParam();
    rig.makePlayer("other-input");
    // The clock starts off in every case; the notes are on throughout.
    {
        QSettings settings = apptest::korvalaSettings();
        settings.setValue("Korvala/MidiClockEnabled", false);
        settings.setValue("Korvala/MidiNoteEnabled", true);
    }
    ASSERT_NO_FATAL_FAILURE(openWindow());
    apptest::spin(stopArrivalSeconds);
    rig.midi().takeNew();
    for (Step step : c.steps)
        run(step);
    apptest::spin(stopArrivalSeconds);

    EXPECT_EQ(child<QCheckBox>("midiClockEnable")->isChecked(), c.clockBox);
    EXPECT_EQ(session->getMidiClockEnabled(), c.clockBox);
    EXPECT_EQ(engineLog.clockOn(), c.clockRuns);
    // The notes are switched on throughout: only a pause holds them.
    EXPECT_TRUE(child<QCheckBox>("midiNoteEnable")->isChecked());
    EXPECT_EQ(session->midiNotesInForce(), !c.paused);
    EXPECT_EQ(child<QCheckBox>("midiClockEnable")->property("silencePaused").toBool(), c.paused);
    EXPECT_EQ(child<Blinker>("beatGauge")->follow, !c.paused);
    EXPECT_EQ(apptest::countStatus(rig.midi().takeNew(), apptest::midiStop), c.stops);
}

using S = Step;
INSTANTIATE_TEST_SUITE_P(
    Orders, SwitchOrder,
    ::testing::Values(
        OrderCase{"unchecked clock stays off when Stop on silence comes on",
                  {S::ClockOn, S::ClockOff, S::SilenceSwitch, S::Music}, false, false, false, 1},
        OrderCase{"silence pauses a running clock with one Stop",
                  {S::ClockOn, S::SilenceSwitch, S::Quiet, S::Quiet}, true, false, true, 1},
        OrderCase{"music ends the pause", {S::ClockOn, S::SilenceSwitch, S::Quiet, S::Music}, true, true, false, 1},
        OrderCase{"switching Stop on silence off ends the pause",
                  {S::ClockOn, S::SilenceSwitch, S::Quiet, S::SilenceSwitch}, true, true, false, 1},
        OrderCase{"clock unchecked in a pause stays off when music returns",
                  {S::ClockOn, S::SilenceSwitch, S::Quiet, S::ClockOff, S::Music}, false, false, false, 1},
        OrderCase{"clock checked in a pause waits for the music",
                  {S::SilenceSwitch, S::Quiet, S::ClockOn}, true, false, true, 0},
        OrderCase{"clock checked in a pause starts with the music",
                  {S::SilenceSwitch, S::Quiet, S::ClockOn, S::Music}, true, true, false, 0},
        OrderCase{"resync in a pause sends nothing", {S::ClockOn, S::SilenceSwitch, S::Quiet, S::Resync}, true, false,
                  true, 1},
        OrderCase{"resync outside a pause stops and rearms", {S::ClockOn, S::Resync}, true, true, false, 1},
        OrderCase{"device change keeps the pause", {S::ClockOn, S::SilenceSwitch, S::Quiet, S::DeviceChange}, true,
                  false, true, 1},
        OrderCase{"device change keeps a running clock", {S::ClockOn, S::DeviceChange}, true, true, false, 0},
        OrderCase{"the pause ends on the new engine",
                  {S::ClockOn, S::SilenceSwitch, S::Quiet, S::DeviceChange, S::Music}, true, true, false, 1}));

// The drum loop of the demo has exact silence between its hits; none of it is silence to a
// performer. Listening spans are several beats at 120 BPM (24 clocks each).
constexpr double listenSeconds = 3.0;
// The tracker needs some seconds of music before the first beat, and with it the first clock.
constexpr double firstClockSeconds = 15.0;

std::vector<rig::MidiMessage> listen(rig::MidiMonitor &midi, double seconds)
{
    midi.takeNew();
    apptest::spin(seconds);
    return midi.takeNew();
}

TEST_F(WindowTest, DrumsPlayOnWithStopOnSilenceAndAnUncheckedClockStaysOff)
{
    rig::JackPlayer &drums = rig.makePlayer("drums");
    ASSERT_NO_FATAL_FAILURE(openWindow());
    apptest::feedStream(drums);
    drums.play(rig::drumPattern(120, 16).samples, true);
    auto *clock = child<QCheckBox>("midiClockEnable");
    clock->setChecked(true);
    ASSERT_TRUE(apptest::waitFor([&] { return apptest::countStatus(rig.midi().messages(), apptest::midiClock) > 24; },
                                 firstClockSeconds));

    rig.midi().takeNew();
    clock->setChecked(false);
    apptest::spin(stopArrivalSeconds);
    EXPECT_EQ(apptest::countStatus(rig.midi().takeNew(), apptest::midiStop), 1);
    child<QCheckBox>("nonMusicCheck")->click();
    std::vector<rig::MidiMessage> got = listen(rig.midi(), listenSeconds);
    EXPECT_FALSE(clock->isChecked());
    EXPECT_EQ(apptest::countStatus(got, apptest::midiStop), 0);
    EXPECT_EQ(apptest::countStatus(got, apptest::midiStart), 0);
    EXPECT_EQ(apptest::countStatus(got, apptest::midiClock), 0);

    clock->setChecked(true);
    got = listen(rig.midi(), listenSeconds);
    EXPECT_EQ(apptest::countStatus(got, apptest::midiStop), 0);
    EXPECT_EQ(apptest::countStatus(got, apptest::midiStart), 1);
    EXPECT_GT(apptest::countStatus(got, apptest::midiClock), 2 * 24);
    EXPECT_FALSE(clock->property("silencePaused").toBool());
}

} // namespace
