// Audio input failures: a stream that cannot be opened is reported to the user with the
// device and PortAudio's reason, and a JACK server that vanishes under an open stream
// neither hangs nor aborts Korvala. (A vanished server leaves PortAudio unusable for the
// rest of the process, so each such case has an executable of its own.)
#include <QMessageBox>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "audiointerface.h"
#include "qtempocore.h"
#include "watchdog.h"
#include "windowrig.h"

namespace {

using apptest::Watchdog;

TEST(AudioFailure, StreamThatCannotOpenIsReportedWithDeviceAndReason)
{
    apptest::clearKorvalaSettings();
    // Korvala opens at 44100 Hz; a server at 48000 Hz refuses that.
    rig::JackServer server(48000);
    rig::MidiMonitor monitor;
    auto *bridge = new QTempocore;
    ASSERT_TRUE(bridge->init());
    testing::internal::CaptureStderr();
    MainWindow window(bridge);
    const std::string stderrText = testing::internal::GetCapturedStderr();
    auto *box = window.findChild<QMessageBox *>("audioProblemBox");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains("\"system\"")) << box->text().toStdString();
    EXPECT_TRUE(box->text().contains(Pa_GetErrorText(paInvalidSampleRate))) << box->text().toStdString();
    EXPECT_NE(stderrText.find(box->text().toStdString()), std::string::npos) << stderrText;
    EXPECT_FALSE(box->isModal());
}

TEST(AudioFailure, ServerVanishingUnderOpenStreamIsReportedNotFatal)
{
    apptest::clearKorvalaSettings();
    apptest::EngineRig rig;
    ASSERT_TRUE(rig.start());
    QTempocore *bridge = rig.releaseBridge();
    auto window = std::make_unique<MainWindow>(bridge);
    AudioInterface *audio = bridge->getAudioInterface();
    ASSERT_TRUE(audio->hasRunningStream());
    apptest::spin(0.3);

    // libjack crashes when a client of a dead server is closed: the rig's MIDI sink goes
    // first (the engine's own MIDI port stays open, its sends go nowhere).
    rig.monitor.reset();
    rig.server->stop();
    QMessageBox *box = nullptr;
    EXPECT_TRUE(apptest::waitFor([&] { return (box = window->findChild<QMessageBox *>("audioProblemBox")) != nullptr; }, 5));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains("stopped")) << box->text().toStdString();
    EXPECT_FALSE(audio->hasRunningStream());

    // The engine's clock goes on from where the stream stopped.
    const float atLoss = AudioInterface::GetStreamTime(audio);
    apptest::spin(0.3);
    EXPECT_GT(AudioInterface::GetStreamTime(audio), atLoss + 0.2f);

    Watchdog watchdog(20);
    audio->selectAudioDev(-1);  // a device change after the loss must not block
    apptest::spin(0.2);
    window->close();
    window.reset();  // closes engine and audio without touching the dead stream
}

} // namespace
