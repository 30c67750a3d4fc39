#include <QApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QWidget>

#include <atomic>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "audioerrordialog.h"
#include "mainwindow.h"
#include "midierrordialog.h"
#include "qtempocore.h"

namespace {

void loadBuiltInStyleSheet(QApplication &app)
{
    if (!app.styleSheet().isEmpty())
        return;
    QFile css(QStringLiteral(":/ticker.css"));
    if (!css.open(QIODevice::ReadOnly))
        return;
    QByteArray text = css.readAll();
    const int end = text.indexOf('\0');
    if (end >= 0)
        text.truncate(end);
    app.setStyleSheet(QString::fromLatin1(text));
    css.close();
}

int signalPipe[2] = {-1, -1};
std::atomic<int> terminationRequests{0};
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");
// How long the window may take to close after Ctrl-C before Korvala quits without it:
// the GUI thread may be stuck in a library call and never see the request.
constexpr unsigned closeGraceSeconds = 6;

void writeToStderr(const char *text)
{
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, std::strlen(text));
}

void quitWithoutClosing(int)
{
    writeToStderr("korvala: the window did not close in time; quitting without it\n");
    ::_exit(1);
}

void forwardSignal(int signal)
{
    // A second Ctrl-C means: now.
    if (terminationRequests.fetch_add(1) > 0) {
        writeToStderr("korvala: quitting at once\n");
        ::_exit(128 + signal);
    }
    ::alarm(closeGraceSeconds);
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// Ctrl-C or a polite kill closes the open window the normal way, so that the main
// window saves the settings as when the user closes it.
void closeWindowOnTermination(QApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(signalPipe[0], &byte, 1);
        if (QWidget *window = QApplication::activeModalWidget())
            window->close();
        else
            QApplication::closeAllWindows();
        QApplication::quit();
    });
    struct sigaction late = {};
    late.sa_handler = quitWithoutClosing;
    sigemptyset(&late.sa_mask);
    sigaction(SIGALRM, &late, nullptr);
    struct sigaction action = {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    loadBuiltInStyleSheet(app);
    closeWindowOnTermination(app);

    auto *bridge = new QTempocore;
    if (bridge->init()) {
        MainWindow window(bridge);  // its destructor deletes the bridge
        window.show();
        return app.exec();
    }

    const bool noMidi = TEMPOCORE_ERROR_STATUS == 3;
    delete bridge;
    if (noMidi) {
        MidiErrorDialog dialog;
        return dialog.exec();
    }
    AudioErrorDialog dialog;
    return dialog.exec();
}
