// The main window over a real engine when its MIDI port goes away and comes back, and
// when the JACK server dies under it: the window says so, every MIDI switch stays
// usable, a new server's port can be chosen in Settings, and closing never hangs.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <csignal>
#include <thread>

#include "audiointerface.h"
#include "midimapping.h"
#include "session.h"
#include "settingsdialog.h"
#include "watchdog.h"
#include "windowrig.h"

using rig::Watchdog;

namespace {

class MidiLossWindow : public apptest::WindowTest
{
protected:
    QMessageBox *notice() const { return child<QMessageBox>("midiProblemBox"); }
    bool noticeSays(const QString &words) const
    {
        QMessageBox *box = notice();
        return box && box->isVisible() && box->text().contains(words);
    }
    bool noticeGone() const
    {
        QMessageBox *box = notice();
        return !box || !box->isVisible();
    }
    // Kills the server hard; its clients in this process are left to the process end,
    // since libjack cannot close them cleanly.
    void killServer()
    {
        ::kill(rig.server->pid(), SIGKILL);
        ASSERT_TRUE(apptest::waitFor([this] { return !rig.server->running(); }, 5));
        rig::abandonClient(rig.monitor);
        rig.server->stop();
    }
    // A fresh server with a MIDI monitor of the usual name.
    void startNewServer()
    {
        rig.server = std::make_unique<rig::JackServer>();
        rig.monitor = std::make_unique<rig::MidiMonitor>();
    }
    // The window open on a click track that loops into its input, with the MIDI clock on
    // and running (two beats of it at the port); with the beat notes too when asked.
    void openWindowWithClockOnClicks(bool beatNotes = false)
    {
        rig::JackPlayer &clicks = rig.makePlayer("clicks");
        openWindow();
        const std::vector<std::string> inputs = rig::waitForPorts("^Korvala:in_", true, 5);
        ASSERT_FALSE(inputs.empty());
        clicks.connectTo(inputs.front());
        clicks.play(rig::clickTrack(120, 60).samples, true);
        child<QCheckBox>("midiClockEnable")->setChecked(true);
        if (beatNotes) {
            ASSERT_TRUE(apptest::switchMidiEventsOn(window.get()));
        }
        ASSERT_TRUE(apptest::waitFor([&] { return apptest::clockTimes(rig.monitor->messages()).size() > 48; }, 15));
    }
    bool testNoteArrives(Session::MeterLevel level, int note)
    {
        if (!rig.monitor->waitForConnection(5))
            return false;
        session->sendMidiTestNote(level);
        return apptest::waitFor([&] { return apptest::countNoteOn(rig.monitor->messages(), note) > 0; }, 5);
    }
};

// Two checks of the once-a-second poll, and room for a loaded machine.
constexpr double noticeWait = 4;

TEST_F(MidiLossWindow, NoticeFollowsAPortThatGoesAndComesBack)
{
    openWindow();
    const QString port = QString::fromStdString(rig.monitor->portName());
    rig.monitor.reset();
    ASSERT_TRUE(apptest::waitFor([&] { return noticeSays("is gone"); }, noticeWait));
    EXPECT_TRUE(notice()->text().contains(port)) << notice()->text().toStdString();
    EXPECT_EQ(session->getMidiOutputState(), Session::MidiPortGone);

    rig.monitor = std::make_unique<rig::MidiMonitor>();
    ASSERT_TRUE(apptest::waitFor([&] { return noticeGone(); }, noticeWait));
    EXPECT_EQ(session->getMidiOutputState(), Session::MidiOk);
    EXPECT_TRUE(testNoteArrives(Session::Beat, 65));
}

// A receiver that comes back is a new one: it hears nothing before a Start, which comes at
// the next beat, and the clocks after it.
TEST_F(MidiLossWindow, AReturningPeerHearsStartBeforeAnyClockOrNote)
{
    // The beat notes show where the Start falls.
    ASSERT_NO_FATAL_FAILURE(openWindowWithClockOnClicks(true));

    rig.monitor.reset();
    ASSERT_TRUE(apptest::waitFor([&] { return noticeSays("is gone"); }, noticeWait));
    apptest::spin(1);
    rig.monitor = std::make_unique<rig::MidiMonitor>();
    ASSERT_TRUE(apptest::waitFor([&] { return noticeGone(); }, noticeWait));
    ASSERT_TRUE(apptest::waitFor([&] { return apptest::clockTimes(rig.monitor->messages()).size() > 24; }, 5));
    const std::vector<rig::MidiMessage> heard = rig.monitor->messages();
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front().bytes, std::vector<std::uint8_t>{0xFA}) << "the first message is not a Start";
    // The Start comes at a beat: a beat note (65) arrives with it, within a period or two.
    bool noteWithStart = false;
    for (const rig::MidiMessage &m : heard)
        if (m.bytes.size() == 3 && m.bytes[0] == 0x90 && m.bytes[1] == 65 && m.bytes[2] > 0 &&
            std::fabs(m.seconds - heard.front().seconds) < 0.02)
            noteWithStart = true;
    EXPECT_TRUE(noteWithStart) << "the Start did not come at a beat";
}

// jackd killed and started again under the same name: the input reopens on the new server
// on its own, the MIDI port of the same name is fed again, and the clock starts again with
// a Start at the next beat, nothing before it.
TEST_F(MidiLossWindow, AServerThatComesBackGetsTheInputAndTheClockAgain)
{
    ASSERT_NO_FATAL_FAILURE(openWindowWithClockOnClicks());

    for (std::unique_ptr<rig::JackPlayer> &player : rig.players)
        rig::abandonClient(player);
    killServer();
    EXPECT_TRUE(apptest::waitFor([&] { return noticeSays("MIDI output was lost"); }, noticeWait));
    startNewServer();
    rig::JackPlayer again("clicks");
    again.play(rig::clickTrack(120, 60).samples, true);
    std::vector<std::string> inputs;
    ASSERT_TRUE(apptest::waitFor([&] { return !(inputs = rig::findPorts("^Korvala:in_", true)).empty(); }, 10))
        << "the input did not reopen on the new server";
    again.connectTo(inputs.front());
    EXPECT_TRUE(apptest::waitFor([&] { return noticeGone(); }, noticeWait));
    ASSERT_TRUE(apptest::waitFor([&] { return apptest::clockTimes(rig.monitor->messages()).size() > 48; }, 15))
        << "no clock on the new server";
    const std::vector<rig::MidiMessage> heard = rig.monitor->messages();
    EXPECT_EQ(heard.front().bytes, std::vector<std::uint8_t>{0xFA}) << "the first message is not a Start";
}

// jackd stopped (SIGSTOP) for some seconds: the window says the server has stopped running
// while it does, the notice goes when it runs again, and the clock is back within 2 beats.
TEST_F(MidiLossWindow, AStalledServerIsNoticedAndTheClockReturnsWithinTwoBeats)
{
    ASSERT_NO_FATAL_FAILURE(openWindowWithClockOnClicks());
    auto stallNotice = [&] {
        auto *box = child<QMessageBox>("audioStallBox");
        return box && box->isVisible();
    };

    ::kill(rig.server->pid(), SIGSTOP);
    const bool noticed = apptest::waitFor(stallNotice, 4);
    apptest::spin(noticed ? 4 : 0);
    const size_t before = apptest::clockTimes(rig.monitor->messages()).size();
    ::kill(rig.server->pid(), SIGCONT);
    ASSERT_TRUE(noticed) << "no notice while the server was stalled";
    QElapsedTimer sinceRunning;
    sinceRunning.start();
    EXPECT_TRUE(apptest::waitFor([&] { return apptest::clockTimes(rig.monitor->messages()).size() > before + 24; }, 5));
    const double back = sinceRunning.elapsed() / 1000.0;
    std::printf("a beat of clocks back %.2f s after the server ran again\n", back);
    EXPECT_LT(back, 1.0) << "the clock took more than 2 beats to come back";
    EXPECT_TRUE(apptest::waitFor([&] { return !stallNotice(); }, 3)) << "the notice stayed";
}

TEST_F(MidiLossWindow, AfterServerLossEverySwitchWorksAndANewServerCanBeChosen)
{
    openWindow();
    killServer();
    EXPECT_TRUE(apptest::waitFor([&] { return noticeSays("MIDI output was lost"); }, noticeWait));
    {
        Watchdog watchdog(30);
        // More efektor messages than any send queue holds: a sender that waited for
        // room on the dead server would never come back.
        for (int i = 0; i < 20000; ++i)
            session->sendMidi(1, 0, 7, i % 128);
        auto *clock = child<QCheckBox>("midiClockEnable");
        clock->click();
        child<QToolButton>("midiClockResetButton")->click();
        clock->click();
        auto *notes = child<QCheckBox>("midiNoteEnable");
        notes->click();
        notes->click();
        bool mapped = false;
        child<QToolButton>("midiMapButton")->click();
        if (auto *dialog = window->findChild<MidiMapping *>()) {
            for (const char *name : {"barNoteSendButton", "beatNoteSendButton", "tatumNoteSendButton"})
                dialog->findChild<QPushButton *>(name)->click();
            dialog->findChild<QCheckBox *>("checkBox")->click();
            mapped = true;
            dialog->accept();
        }
        EXPECT_TRUE(mapped) << "the mapping dialog opened and took every click";
    }
    EXPECT_TRUE(noticeSays("MIDI output was lost")) << "still lost: nothing chose a port";

    startNewServer();
    SettingsDialog settings(session, window.get());
    auto *ports = settings.findChild<QComboBox *>("midiDevSelect");
    const int index = ports->findText(QString::fromStdString(rig.monitor->portName()));
    ASSERT_GE(index, 0) << "the new server's port is offered";
    ports->setCurrentIndex(-1);
    ports->setCurrentIndex(index);
    EXPECT_EQ(session->getMidiDevIndex(), index);
    EXPECT_TRUE(apptest::waitFor([&] { return noticeGone(); }, noticeWait));
    EXPECT_TRUE(testNoteArrives(Session::Bar, 64));
}

// Settings open while the server dies and a new one comes: choosing the MIDI port gives the
// engine that port and leaves the dead audio stream alone (no reopen, no engine restart).
TEST_F(MidiLossWindow, PortChosenAfterTheStreamDiedLeavesTheAudioAlone)
{
    openWindow();
    auto settings = std::make_unique<SettingsDialog>(session, window.get());
    killServer();
    ASSERT_TRUE(apptest::waitFor([&] { return child<QMessageBox>("audioProblemBox") != nullptr; }, noticeWait))
        << "the stream's death was not noticed";
    ASSERT_TRUE(apptest::waitFor([&] { return noticeSays("MIDI output was lost"); }, noticeWait));
    AudioInterface *audio = session->getAudioInterface();
    const int deadStream = audio->getAudioDevIndex();
    ASSERT_FALSE(audio->hasRunningStream());

    startNewServer();
    const QString port = QString::fromStdString(rig.monitor->portName());
    auto *ports = settings->findChild<QComboBox *>("midiDevSelect");
    const int row = ports->findText(port);
    ASSERT_GE(row, 0) << "a port of that name was offered before the loss";
    Watchdog watchdog(30);
    ports->setCurrentIndex(-1);
    ports->setCurrentIndex(row);

    EXPECT_EQ(audio->getAudioDevIndex(), deadStream) << "choosing a MIDI port reopened the audio input";
    EXPECT_EQ(session->getMidiPortName(), port);
    EXPECT_TRUE(apptest::waitFor([&] { return noticeGone(); }, noticeWait));
    EXPECT_TRUE(testNoteArrives(Session::Beat, 65)) << "the engine was left without MIDI";
    settings.reset();
    closeWindow();
}

class MidiLossDuringPortChange : public MidiLossWindow, public ::testing::WithParamInterface<int>
{
};

// The server dies while the user flips between two ports in Settings.
TEST_P(MidiLossDuringPortChange, NeitherHangsNorCrashes)
{
    rig::MidiMonitor &first = *rig.monitor;
    auto second = std::make_unique<rig::MidiMonitor>("kv-second-port");
    openWindow();
    auto settings = std::make_unique<SettingsDialog>(session, window.get());
    auto *ports = settings->findChild<QComboBox *>("midiDevSelect");
    const int a = ports->findText(QString::fromStdString(first.portName()));
    const int b = ports->findText(QString::fromStdString(second->portName()));
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);

    const pid_t server = rig.server->pid();
    Watchdog watchdog(60);
    std::thread killer([server, delay = GetParam()] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        ::kill(server, SIGKILL);
    });
    for (int i = 0; i < 40; ++i) {
        ports->setCurrentIndex(i % 2 ? b : a);
        apptest::spin(0.01);
    }
    killer.join();
    rig::abandonClient(second);
    killServer();
    EXPECT_TRUE(apptest::waitFor([&] { return noticeSays("MIDI output was lost"); }, noticeWait));
    settings.reset();
    closeWindow();
}

// Killed before, during and after the first port changes.
INSTANTIATE_TEST_SUITE_P(Delays, MidiLossDuringPortChange, ::testing::Values(0, 40, 200));

} // namespace
