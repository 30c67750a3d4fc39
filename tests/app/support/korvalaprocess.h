// The real korvala program in a child process of the test, with settings in a folder of the
// test's own. Header-only: the program's path comes from each test's KORVALA_BINARY_DIR.
#ifndef KORVALA_TESTS_KORVALAPROCESS_H
#define KORVALA_TESTS_KORVALAPROCESS_H

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace apptest {

class KorvalaProcess
{
public:
    static QString programPath() { return QString::fromLatin1(KORVALA_BINARY_DIR "/korvala/korvala"); }
    // The test's own environment with the settings folder set; a test adds its platform.
    static QProcessEnvironment environment(const QString &configHome)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", configHome);
        return env;
    }

    explicit KorvalaProcess(const QProcessEnvironment &env, const QStringList &arguments = {})
    {
        process.setProcessEnvironment(env);
        // The destructor stops the program, but a test process that dies first (a crash, a
        // sanitizer halting it, a timeout) runs no destructor: the kernel stops it then.
        const pid_t testProcess = getpid();
        process.setChildProcessModifier([testProcess] {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != testProcess)
                _exit(127);
        });
        process.start(programPath(), arguments);
    }
    ~KorvalaProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    KorvalaProcess(const KorvalaProcess &) = delete;
    KorvalaProcess &operator=(const KorvalaProcess &) = delete;

    // Sends a signal and waits for the end: the exit code; -1 when it did not end in time,
    // -2 when it crashed. A polite kill (SIGTERM) closes the window the normal way, as by
    // Quit, and the settings are written.
    int terminate(int signal = SIGTERM, int waitMs = 10000)
    {
        ::kill(static_cast<pid_t>(process.processId()), signal);
        if (!process.waitForFinished(waitMs))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }

    QProcess process;
};

} // namespace apptest

#endif
