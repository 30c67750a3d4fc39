// The session without a window, on the real engine, PortAudio and JACK MIDI of a private
// JACK dummy server: a change of audio input restarts the engine with the new stream and
// every switch the user set is in force on the new instance.
#include "audiointerface.h"
#include "session.h"
#include "sessionsettings.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "rig.h"

namespace {

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "core_test_session";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

int countWhere(const std::vector<rig::MidiMessage> &messages, std::uint8_t status, std::uint8_t mask = 0xFF)
{
    return int(std::count_if(messages.begin(), messages.end(), [&](const rig::MidiMessage &m) {
        return !m.bytes.empty() && (m.bytes[0] & mask) == status && (status != 0x90 || (m.bytes.size() == 3 && m.bytes[2] > 0));
    }));
}

// Messages for `seconds` of the JACK frame clock, which the engine sends on; on a loaded
// machine that clock falls behind the wall clock.
std::vector<rig::MidiMessage> listen(rig::MidiMonitor &monitor, double seconds)
{
    monitor.takeNew();
    const double from = monitor.now();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(20 * seconds);
    while (monitor.now() - from < seconds && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return monitor.takeNew();
}

struct Counter
{
    std::atomic<int> calls{0};
    static void count(void *self, double, tc_sink *) { static_cast<Counter *>(self)->calls++; }
};

// A server with two MIDI sinks and a click track as an audio device, and a session whose
// engine runs on them.
class SessionOnRig : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureApplication();
        clicks.play(rig::clickTrack(120, 60).samples, true);
        ASSERT_TRUE(session.init());
        audio = session.getAudioInterface();
        session.changeAudioDevice(-1);
    }
    void TearDown() override { session.unregisterPhase(&beats); }

    int clicksDevice() { return audio->getAudioDevList()->indexOf("clicks"); }
    int portIndex(const rig::MidiMonitor &monitor)
    {
        std::unique_ptr<QList<QString>> ports(session.getMidiDevList());
        return ports->indexOf(QString::fromStdString(monitor.portName()));
    }

    rig::JackServer server;
    rig::MidiMonitor first{"first-synth"};
    rig::MidiMonitor second{"second-synth"};
    rig::JackPlayer clicks{"clicks"};
    Session session;
    AudioInterface *audio = nullptr;
    Counter beats;
};

struct SwitchCase
{
    const char *name;
    bool clock, notes, phase, silencePaused;
    bool clockExpected, notesExpected;
};
std::ostream &operator<<(std::ostream &os, const SwitchCase &c)
{
    return os << c.name;
}

class SwitchesAfterRestart : public SessionOnRig, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchesAfterRestart, NewEngineInstanceHasEverySwitch)
{
    const SwitchCase &c = GetParam();
    const int port = portIndex(second);
    ASSERT_GE(port, 0);
    ASSERT_TRUE(session.selectMidiDev(port));
    session.enableMidiClockOutput(c.clock);
    session.enableMidiNoteOutput(c.notes);
    session.setSendPhase(c.phase);
    session.setSilencePause(c.silencePaused);
    session.setAntiDelay(0.085);
    session.registerPhase(METERLEVEL_BEAT, &beats, &Counter::count);

    session.changeAudioDevice(clicksDevice());
    ASSERT_EQ(audio->getAudioDevIndex(), clicksDevice());
    ASSERT_TRUE(audio->hasRunningStream());

    EXPECT_EQ(session.getMidiDevIndex(), port) << "the new instance went back to the first port";
    EXPECT_DOUBLE_EQ(tc_get_anti_delay(session.getEngine()), 0.085);
    first.takeNew();
    const std::vector<rig::MidiMessage> got = listen(second, 3.0);
    const int clocks = countWhere(got, 0xF8);
    const int notes = countWhere(got, 0x90, 0xF0);
    const int controllers = countWhere(got, 0xB0, 0xF0);
    if (c.clockExpected)
        EXPECT_GT(clocks, 24);
    else
        EXPECT_EQ(clocks, 0);
    if (c.notesExpected)
        EXPECT_GT(notes, 2);
    else
        EXPECT_EQ(notes, 0);
    if (c.phase)
        EXPECT_GT(controllers, 10);
    else
        EXPECT_EQ(controllers, 0);
    EXPECT_GT(beats.calls.load(), 0) << "the phase callback was lost with the old instance";
    EXPECT_TRUE(first.takeNew().empty()) << "the first port still hears the engine";
}

INSTANTIATE_TEST_SUITE_P(
    Session, SwitchesAfterRestart,
    ::testing::Values(SwitchCase{"all_on", true, true, true, false, true, true},
                      SwitchCase{"silence_pause_holds_clock_and_notes", true, true, false, true, false, false},
                      SwitchCase{"clock_off_notes_on", false, true, false, false, false, true}),
    [](const ::testing::TestParamInfo<SwitchCase> &info) { return std::string(info.param.name); });

// The device change stops the old instance before its stream goes, starts the new one with
// the new stream (whose clock begins at 0) and leaves nothing of the old stream running.
TEST_F(SessionOnRig, DeviceChangeStartsTheEngineWithTheNewStream)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_GT(AudioInterface::getStreamTime(audio), 1.0f);
    const std::vector<std::string> oldPorts = rig::findPorts("^Korvala[^:]*:in_[0-9]+$", true);
    ASSERT_FALSE(oldPorts.empty());
    const double silentLevel = tc_get_input_level(session.getEngine());

    session.changeAudioDevice(clicksDevice());
    EXPECT_EQ(audio->getAudioDevIndex(), clicksDevice());
    EXPECT_TRUE(audio->hasRunningStream());
    EXPECT_LT(AudioInterface::getStreamTime(audio), 0.5f) << "the clock did not start with the new stream";

    // Korvala's client has one input port per channel of the new input (the old input's
    // ports are gone), and the click track reaches the engine.
    EXPECT_EQ(rig::findPorts("^Korvala[^:]*:in_[0-9]+$", true).size(), audio->getCurrentChannels().size());
    double level = silentLevel;
    for (int i = 0; i < 200 && !(level > silentLevel + 20.0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        level = tc_get_input_level(session.getEngine());
    }
    EXPECT_GT(level, silentLevel + 20.0) << "no audio reached the new engine instance";

    // And back to the default input, as often as the user likes.
    session.changeAudioDevice(-1);
    EXPECT_EQ(audio->getAudioDevIndex(), -1);
    EXPECT_TRUE(audio->hasRunningStream());
}

// The window's tempo number comes from the session's poll: bpmChange carries the engine's
// tempo once the tracker has found the click track's.
TEST_F(SessionOnRig, ThePollSendsTheTempoOfTheMusic)
{
    std::vector<double> tempos;
    QObject::connect(&session, &Session::bpmChange, [&](double bpm) { tempos.push_back(bpm); });
    session.changeAudioDevice(clicksDevice());
    session.startProcessing();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(!tempos.empty() && std::abs(tempos.back() - 120.0) < 1.2) && std::chrono::steady_clock::now() < giveUp) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    session.stopProcessing();
    ASSERT_FALSE(tempos.empty()) << "no bpmChange in 30 s of clicks";
    EXPECT_NEAR(tempos.back(), 120.0, 1.2);
    EXPECT_NEAR(tempos.back(), tc_get_bpm(session.getEngine()), 1.2);
    // Only changes are sent.
    for (std::size_t i = 1; i < tempos.size(); ++i)
        EXPECT_NE(tempos[i], tempos[i - 1]);
}

// The saved input and port are taken again by name; an input that is gone gives the default
// input and keeps its name for the next start.
TEST_F(SessionOnRig, SavedDevicesAreTakenByNameAndAMissingInputStaysSaved)
{
    sessionsettings::Values saved;
    saved.audioInput = QStringLiteral("clicks");
    saved.midiOutput = QString::fromStdString(second.portName());
    EXPECT_FALSE(sessionsettings::restoreDevices(session, saved));
    EXPECT_EQ(audio->getAudioDevIndex(), clicksDevice());
    EXPECT_EQ(session.getMidiDevIndex(), portIndex(second));
    sessionsettings::Values inUse;
    sessionsettings::takeDevices(session, false, inUse);
    EXPECT_EQ(inUse.audioInput, saved.audioInput);
    EXPECT_EQ(inUse.midiOutput, saved.midiOutput);
    ASSERT_TRUE(inUse.audioChannels);
    EXPECT_EQ(inUse.audioChannels->size(), audio->getCurrentChannels().size());

    saved.audioInput = QStringLiteral("unplugged card");
    saved.midiOutput.reset();
    EXPECT_TRUE(sessionsettings::restoreDevices(session, saved));
    EXPECT_EQ(audio->getAudioDevIndex(), -1);
    EXPECT_TRUE(audio->hasRunningStream());
    sessionsettings::Values afterwards;
    sessionsettings::takeDevices(session, true, afterwards);
    EXPECT_FALSE(afterwards.audioInput);
    EXPECT_FALSE(afterwards.forgetAudioInput);
    sessionsettings::takeDevices(session, false, afterwards);
    EXPECT_TRUE(afterwards.forgetAudioInput);
}

// The engine's warnings and errors reach standard error with the session's prefix, and an
// error reaches the window's side as a signal on the GUI thread; progress lines stay off.
TEST_F(SessionOnRig, EngineLinesGoToStderrAndErrorsToTheWindow)
{
    std::vector<QString> shown;
    QObject::connect(&session, &Session::engineError, [&](const QString &text) { shown.push_back(text); });
    testing::internal::CaptureStderr();
    tc_logmsg(0, "progress %d", 1);
    tc_logmsg(2, "a warning %d", 2);
    tc_logmsg(3, "an error %d\n", 3);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("progress"), std::string::npos) << err;
    EXPECT_NE(err.find("tempocore: a warning 2\n"), std::string::npos) << err;
    EXPECT_NE(err.find("tempocore: an error 3\n"), std::string::npos) << err;
    EXPECT_TRUE(shown.empty()) << "delivered on the logging thread, not queued";
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, std::vector<QString>{QStringLiteral("an error 3")});
}

} // namespace
