// Audio input failures: a stream that cannot be opened is reported to the user with the
// device and PortAudio's reason, and a JACK server that vanishes under an open stream
// neither hangs nor aborts Korvala. (A vanished server leaves PortAudio unusable for the
// rest of the process, so each such case has an executable of its own.)
#include <QMessageBox>

#include <jack/jack.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "audiointerface.h"
#include "session.h"
#include "watchdog.h"
#include "windowrig.h"

namespace {

using rig::Watchdog;

// Holds every port the server has left, so that no other client can register one.
class PortHog
{
public:
    PortHog() : client(jack_client_open("port-hog", JackNoStartServer, nullptr))
    {
        while (client && ports.size() < 100000) {
            const std::string name = "p" + std::to_string(ports.size());
            jack_port_t *port = jack_port_register(client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            if (!port)
                break;
            ports.push_back(port);
        }
    }
    ~PortHog()
    {
        if (client)
            jack_client_close(client);
    }
    bool ok() const { return client && !ports.empty(); }

private:
    jack_client_t *client;
    std::vector<jack_port_t *> ports;
};

TEST(AudioFailure, StreamThatCannotOpenIsReportedWithDeviceAndReason)
{
    apptest::clearKorvalaSettings();
    rig::JackServer server;
    rig::MidiMonitor monitor;
    auto *session = new Session;
    ASSERT_TRUE(session->init());
    // A server out of ports refuses the stream's input ports.
    PortHog hog;
    ASSERT_TRUE(hog.ok());
    testing::internal::CaptureStderr();
    MainWindow window(session);
    const std::string stderrText = testing::internal::GetCapturedStderr();
    auto *box = window.findChild<QMessageBox *>("audioProblemBox");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains("could not open the audio input \"system\": the JACK server refused its input ports"))
        << box->text().toStdString();
    EXPECT_NE(stderrText.find(box->text().toStdString()), std::string::npos) << stderrText;
    EXPECT_FALSE(box->isModal());
}

TEST(AudioFailure, ServerVanishingUnderOpenStreamIsReportedNotFatal)
{
    apptest::clearKorvalaSettings();
    apptest::EngineRig rig;
    ASSERT_TRUE(rig.start());
    Session *session = rig.releaseBridge();
    auto window = std::make_unique<MainWindow>(session);
    AudioInterface *audio = session->getAudioInterface();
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
    const float atLoss = AudioInterface::getStreamTime(audio);
    apptest::spin(0.3);
    EXPECT_GT(AudioInterface::getStreamTime(audio), atLoss + 0.2f);

    Watchdog watchdog(20);
    session->changeAudioDevice(-1);  // a device change after the loss must not block
    apptest::spin(0.2);
    window->close();
    window.reset();  // closes engine and audio without touching the dead stream
}

} // namespace
