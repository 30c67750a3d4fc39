// An audio server that stops answering while Korvala opens its input: the window comes
// up within seconds, says why there is no audio, and goes on working. (PortAudio is left
// alone afterwards, so this case has an executable of its own.)
#include <QMessageBox>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>

#include "audiointerface.h"
#include "qtempocore.h"
#include "watchdog.h"
#include "windowrig.h"

namespace {

using rig::Watchdog;

// A stopped jackd: PortAudio's open waits for it (up to ten minutes in its JACK back end).
class FrozenServer
{
public:
    explicit FrozenServer(pid_t pid) : pid(pid) { ::kill(pid, SIGSTOP); }
    ~FrozenServer() { thaw(); }
    void thaw()
    {
        if (pid > 0)
            ::kill(pid, SIGCONT);
        pid = -1;
    }

private:
    pid_t pid;
};

TEST(AudioServerSilent, WindowComesUpWithoutAudioAndSaysWhy)
{
    apptest::clearKorvalaSettings();
    apptest::EngineRig rig;
    ASSERT_TRUE(rig.start());
    QTempocore *bridge = rig.releaseBridge();
    AudioInterface *audio = bridge->getAudioInterface();
    std::unique_ptr<MainWindow> window;
    {
        FrozenServer frozen(rig.server->pid());
        // Opening waits at most serverAnswerTimeoutMs for the server, then goes on.
        Watchdog watchdog(AudioInterface::serverAnswerTimeoutMs / 1000 + 10);
        window = std::make_unique<MainWindow>(bridge);
        window->show();
        auto *box = window->findChild<QMessageBox *>("audioProblemBox");
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->text().contains("does not answer")) << box->text().toStdString();
        EXPECT_TRUE(box->text().contains("\"system\"")) << box->text().toStdString();
        EXPECT_FALSE(audio->hasRunningStream());
        EXPECT_TRUE(audio->audioServerStuck());

        // The window keeps working: the poll goes on.
        QSignalSpy polled(bridge, &QTempocore::audioLevelChange);
        apptest::spin(0.3);
        EXPECT_GT(polled.count(), 0);
    }
    // PortAudio is not asked again once the server has left it waiting: choosing an input
    // says so at once instead of waiting again. (The engine's MIDI needs the server.)
    Watchdog watchdog(10);
    QSignalSpy problems(bridge, &QTempocore::audioProblem);
    bridge->changeAudioDevice(-1);
    EXPECT_FALSE(audio->hasRunningStream());
    ASSERT_EQ(problems.count(), 1);
    EXPECT_TRUE(problems.at(0).at(0).toString().contains("does not answer"));
    window->close();
    window.reset();
}

} // namespace
