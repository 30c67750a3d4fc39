// An audio server that stops answering while Korvala opens its input: the window comes
// up within seconds, says why there is no audio, and goes on working. (PortAudio is left
// alone afterwards, so this case has an executable of its own.)
#include <QMessageBox>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>

#include "audiointerface.h"
#include "session.h"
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

// The server stops answering while Korvala opens its input: the window comes up within
// seconds and says why there is no audio; once the server runs again, the input is taken on
// its own and the window says so.
TEST(AudioServerSilent, WindowComesUpWithoutAudioAndTakesTheInputWhenTheServerAnswers)
{
    apptest::clearKorvalaSettings();
    apptest::EngineRig rig;
    ASSERT_TRUE(rig.start());
    Session *session = rig.releaseBridge();
    AudioInterface *audio = session->getAudioInterface();
    std::unique_ptr<MainWindow> window;
    QSignalSpy problems(session, &Session::audioProblem);
    {
        FrozenServer frozen(rig.server->pid());
        // Opening waits at most serverAnswerTimeoutMs for the server, then goes on.
        Watchdog watchdog(AudioInterface::serverAnswerTimeoutMs / 1000 + 10);
        window = std::make_unique<MainWindow>(session);
        window->show();
        auto *box = window->findChild<QMessageBox *>("audioProblemBox");
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->text().contains("does not answer")) << box->text().toStdString();
        EXPECT_TRUE(box->text().contains("\"system\"")) << box->text().toStdString();
        EXPECT_FALSE(audio->hasRunningStream());
        EXPECT_TRUE(audio->jackInputPending());

        // The window keeps working: the poll goes on.
        QSignalSpy polled(session, &Session::audioLevelChange);
        apptest::spin(0.3);
        EXPECT_GT(polled.count(), 0);
    }
    Watchdog watchdog(20);
    EXPECT_TRUE(apptest::waitFor([&] { return audio->hasRunningStream(); }, 10)) << "the input was not taken";
    EXPECT_FALSE(audio->jackInputPending());
    ASSERT_GE(problems.count(), 2);
    EXPECT_TRUE(problems.last().at(0).toString().contains("is open")) << problems.last().at(0).toString().toStdString();
    EXPECT_FALSE(rig::findPorts("^Korvala:in_", true).empty());
    window->close();
    window.reset();
}

} // namespace
