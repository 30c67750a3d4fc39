// The main window over a real engine when its MIDI port goes away and comes back, and
// when the JACK server dies under it: the window says so, every MIDI switch stays
// usable, a new server's port can be chosen in Settings, and closing never hangs.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <csignal>
#include <thread>

#include "audiointerface.h"
#include "midimapping.h"
#include "qtempocore.h"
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
    bool testNoteArrives(QTempocore::MeterLevel level, int note)
    {
        if (!rig.monitor->waitForConnection(5))
            return false;
        bridge->sendMidiTestNote(level);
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
    EXPECT_EQ(bridge->getMidiOutputState(), QTempocore::MidiPortGone);

    rig.monitor = std::make_unique<rig::MidiMonitor>();
    ASSERT_TRUE(apptest::waitFor([&] { return noticeGone(); }, noticeWait));
    EXPECT_EQ(bridge->getMidiOutputState(), QTempocore::MidiOk);
    EXPECT_TRUE(testNoteArrives(QTempocore::Beat, 65));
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
            bridge->SendMidiMsg(1, 0, 7, i % 128);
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
    SettingsDialog settings(bridge, window.get());
    auto *ports = settings.findChild<QComboBox *>("midiDevSelect");
    const int index = ports->findText(QString::fromStdString(rig.monitor->portName()));
    ASSERT_GE(index, 0) << "the new server's port is offered";
    ports->setCurrentIndex(-1);
    ports->setCurrentIndex(index);
    EXPECT_EQ(bridge->getMidiDevIndex(), index);
    EXPECT_TRUE(apptest::waitFor([&] { return noticeGone(); }, noticeWait));
    EXPECT_TRUE(testNoteArrives(QTempocore::Bar, 64));
}

// Settings open while the server dies and a new one comes: choosing the MIDI port gives the
// engine that port and leaves the dead audio stream alone (no reopen, no engine restart).
TEST_F(MidiLossWindow, PortChosenAfterTheStreamDiedLeavesTheAudioAlone)
{
    openWindow();
    auto settings = std::make_unique<SettingsDialog>(bridge, window.get());
    killServer();
    ASSERT_TRUE(apptest::waitFor([&] { return child<QMessageBox>("audioProblemBox") != nullptr; }, noticeWait))
        << "the stream's death was not noticed";
    ASSERT_TRUE(apptest::waitFor([&] { return noticeSays("MIDI output was lost"); }, noticeWait));
    AudioInterface *audio = bridge->getAudioInterface();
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
    EXPECT_EQ(bridge->getMidiPortName(), port);
    EXPECT_TRUE(apptest::waitFor([&] { return noticeGone(); }, noticeWait));
    EXPECT_TRUE(testNoteArrives(QTempocore::Beat, 65)) << "the engine was left without MIDI";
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
    auto settings = std::make_unique<SettingsDialog>(bridge, window.get());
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
