// What the user set stays in force when the audio device or the MIDI port changes: phase
// callbacks (efektors), anti-delay, the tracker's half-life and tempo range, the MIDI
// clock switch and the chosen MIDI port. The tracker's parameter calls are observed on
// their way into the real tracker (linker wrap), since the engine offers no read-back.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <ostream>
#include <vector>

#include "audiointerface.h"
#include "support/kind_models.h"
#include "phaseefektor.h"
#include "session.h"
#include "settingsdialog.h"
#include "windowrig.h"

namespace {

struct TrackerSettings
{
    void *tracker = nullptr;
    // Trackers are told apart by when they were first seen: a new one may get the
    // address of one closed before it.
    int sighting = -1;
    double halfTime = -1;
    std::vector<double> myy;
};
std::mutex seenLock;
std::vector<TrackerSettings> seen;  // one entry per open tracker, in order of first sight
int sightings = 0;

TrackerSettings &entryFor(void *tracker)
{
    for (TrackerSettings &s : seen)
        if (s.tracker == tracker)
            return s;
    seen.push_back({tracker, sightings++, -1, {}});
    return seen.back();
}

TrackerSettings latestTracker()
{
    std::lock_guard<std::mutex> hold(seenLock);
    return seen.empty() ? TrackerSettings{} : seen.back();
}

} // namespace

extern "C" {
double __real_mTracker_change_half_time(void *tracker, double seconds);
void __real_mTracker_close(void *tracker);
void __real_mTracker_change_myyValues(void *tracker, double bar, double beat, double tatum);

double __wrap_mTracker_change_half_time(void *tracker, double seconds)
{
    {
        std::lock_guard<std::mutex> hold(seenLock);
        entryFor(tracker).halfTime = seconds;
    }
    return __real_mTracker_change_half_time(tracker, seconds);
}

void __wrap_mTracker_change_myyValues(void *tracker, double bar, double beat, double tatum)
{
    {
        std::lock_guard<std::mutex> hold(seenLock);
        entryFor(tracker).myy = {bar, beat, tatum};
    }
    __real_mTracker_change_myyValues(tracker, bar, beat, tatum);
}

void __wrap_mTracker_close(void *tracker)
{
    {
        std::lock_guard<std::mutex> hold(seenLock);
        seen.erase(std::remove_if(seen.begin(), seen.end(), [tracker](const TrackerSettings &s) { return s.tracker == tracker; }),
                   seen.end());
    }
    __real_mTracker_close(tracker);
}
}

namespace {

using apptest::WindowTest;

class RestartTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        clicks = &rig.makePlayer("clicks");
        ASSERT_NO_FATAL_FAILURE(openWindow());
        audio = session->getAudioInterface();
        clicks->play(rig::clickTrack(120, 60).samples);
        apptest::feedStream(*clicks);
        ASSERT_TRUE(waitForBeat());
    }
    // Nothing is sent until the engine instance has a steady beat (a new one listens anew).
    bool waitForBeat()
    {
        return apptest::waitFor([&] { return tc_get_confidence(session->getEngine()) == CONFIDENCE_LOCKED; }, 15);
    }
    // The way a user changes the input: through the settings dialog's list.
    void chooseInput(const char *name)
    {
        SettingsDialog dialog(session, window.get());
        auto *devices = dialog.findChild<QComboBox *>("audioDevSelect");
        devices->setCurrentIndex(devices->findText(QString::fromLatin1(name)));
        ASSERT_EQ(audio->getAudioDevIndex(), rig.deviceIndex(name));
    }
    void chooseMidiPort(const std::string &port)
    {
        SettingsDialog dialog(session, window.get());
        auto *ports = dialog.findChild<QComboBox *>("midiDevSelect");
        const int index = ports->findText(QString::fromStdString(port));
        ASSERT_GE(index, 0) << port;
        ports->setCurrentIndex(index);
        ASSERT_EQ(session->getMidiDevIndex(), index);
    }
    // Messages from now on for `seconds` of the JACK frame clock, on `monitor`. The engine
    // sends on that clock (its stream clock), and on a loaded machine it falls behind the
    // wall clock (measured on two loaded cores: 2.13 s of it in 2.5 s), so a wall-clock wait
    // can end before the clock has had time to start on a new port.
    static std::vector<rig::MidiMessage> listen(rig::MidiMonitor &monitor, double seconds)
    {
        monitor.takeNew();
        const double from = monitor.now();
        apptest::waitFor([&] { return monitor.now() - from >= seconds; }, 20 * seconds);
        return monitor.takeNew();
    }

    rig::JackPlayer *clicks = nullptr;
    AudioInterface *audio = nullptr;
};

TEST_F(RestartTest, AntiDelayHalfLifeAndTempoRangeSurviveDeviceChange)
{
    {
        SettingsDialog dialog(session, window.get());
        dialog.findChild<QSlider *>("latencySlider")->setValue(37);
    }
    window->findChild<QSlider *>("robustSlider")->setValue(60);
    auto *tempo = window->findChild<QPushButton *>("tempoButton");
    emit tempo->pressed();
    emit tempo->pressed();
    const TrackerSettings before = latestTracker();
    ASSERT_NE(before.tracker, nullptr);

    chooseInput("clicks");

    const TrackerSettings now = latestTracker();
    EXPECT_NE(now.sighting, before.sighting) << "the device change made no new engine instance";
    EXPECT_DOUBLE_EQ(tc_get_anti_delay(session->getEngine()), 0.185);
    EXPECT_EQ(now.halfTime, 6.0);
    EXPECT_EQ(now.myy, (std::vector<double>{2.6246719160104988, 0.75, 0.21428571428571427}));
    SettingsDialog reopened(session, window.get());
    EXPECT_EQ(reopened.findChild<QLineEdit *>("latencyEdit")->text(), "185 ms");
}

TEST_F(RestartTest, FunctionEfektorKeepsSendingAfterDeviceChange)
{
    constexpr int controller = 21;
    QWidget list;
    PhaseEfektor function(kindModel<FunctionModel>(session, controller), &list);
    function.unpark();   // its scene is entered
    function.on_enabledCheckBox_clicked(true);
    auto controlChanges = [&](const std::vector<rig::MidiMessage> &messages) {
        int n = 0;
        for (const rig::MidiMessage &m : messages)
            n += m.bytes.size() == 3 && m.bytes[0] == 0xB0 && m.bytes[1] == controller;
        return n;
    };
    ASSERT_GT(controlChanges(listen(rig.midi(), 2.0)), 10) << "the efektor did not send before the change";

    chooseInput("clicks");
    ASSERT_TRUE(waitForBeat());
    EXPECT_GT(controlChanges(listen(rig.midi(), 2.0)), 10);

    function.on_enabledCheckBox_clicked(false);
    session->unregisterPhase(&function);
}

// Raw registrations through the session: unregistering works before and after a restart.
struct Counter
{
    std::atomic<int> calls{0};
    static void count(void *self, double, tc_sink *) { static_cast<Counter *>(self)->calls++; }
};

TEST_F(RestartTest, UnregistrationHoldsAcrossRestarts)
{
    Counter removedEarly, removedLate;
    session->registerPhase(METERLEVEL_BEAT, &removedEarly, &Counter::count);
    session->registerPhase(METERLEVEL_BEAT, &removedLate, &Counter::count);
    ASSERT_TRUE(apptest::waitFor([&] { return removedEarly.calls.load() > 0; }, 8)) << "the meter never ran";
    session->unregisterPhase(&removedEarly);

    chooseInput("clicks");
    const int early = removedEarly.calls.load();
    const int late = removedLate.calls.load();
    // The new instance's phases run once its tracker has the first estimate.
    EXPECT_TRUE(apptest::waitFor([&] { return removedLate.calls.load() > late + 32; }, 8))
        << "a registered callback was lost with the old engine";
    EXPECT_EQ(removedEarly.calls.load(), early) << "an unregistered callback came back with the new engine";

    session->unregisterPhase(&removedLate);
    const int stopped = removedLate.calls.load();
    apptest::spin(0.5);
    EXPECT_EQ(removedLate.calls.load(), stopped);
}

struct PortChangeCase
{
    bool clockOn;
};
std::ostream &operator<<(std::ostream &os, const PortChangeCase &c)
{
    return os << (c.clockOn ? "clock on" : "clock off");
}

class PortChange : public RestartTest, public ::testing::WithParamInterface<PortChangeCase> {};

TEST_P(PortChange, NewPortGetsClockOnlyWhenTheSwitchIsOn)
{
    rig::MidiMonitor second("second-synth");
    window->findChild<QCheckBox *>("midiClockEnable")->setChecked(GetParam().clockOn);
    second.takeNew();
    chooseMidiPort(second.portName());
    const std::vector<rig::MidiMessage> got = listen(second, 2.5);
    const int starts = apptest::countStatus(got, apptest::midiStart);
    const int clocks = apptest::countStatus(got, apptest::midiClock);
    if (GetParam().clockOn) {
        EXPECT_EQ(starts, 1);
        EXPECT_GT(clocks, 24);
    } else {
        EXPECT_EQ(starts, 0);
        EXPECT_EQ(clocks, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Switch, PortChange, ::testing::Values(PortChangeCase{false}, PortChangeCase{true}));

TEST_F(RestartTest, ChosenPortKeepsTheClockAfterDeviceChange)
{
    rig::MidiMonitor second("second-synth");
    window->findChild<QCheckBox *>("midiClockEnable")->setChecked(true);
    chooseMidiPort(second.portName());
    // Straight through the audio layer: the settings dialog would re-select its own port.
    session->changeAudioDevice(rig.deviceIndex("clicks"));
    EXPECT_EQ(session->getMidiDevIndex(),
              std::unique_ptr<QList<QString>>(session->getMidiDevList())->indexOf(QString::fromStdString(second.portName())));
    ASSERT_TRUE(waitForBeat());
    rig.midi().takeNew();
    EXPECT_GT(apptest::countStatus(listen(second, 2.5), apptest::midiClock), 24);
    EXPECT_EQ(apptest::countStatus(rig.midi().takeNew(), apptest::midiClock), 0);
}

} // namespace
