#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include "audioerrordialog.h"
#include "console.h"
#include "efektorlist.h"
#include "mainwindow.h"
#include "projectfile.h"
#include "midierrordialog.h"
#include "qtempocore.h"
#include "startupquiet.h"
#include "termination.h"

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

// The main window repaints a few small gauges thirty times a second. Through X's shared
// memory every such repaint first waits for the server to say it has read the previous
// image (a round trip, and a wake-up of two threads, per frame); a few kilobytes sent in the
// request itself cost less. A choice the user made in the environment stands.
void sendWindowImagesInRequests()
{
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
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

// Ctrl-C, a polite kill or a closed terminal closes the open window the normal way, so that the main
// window saves the settings as when the user closes it.
void closeWindowOnTermination(QApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(signalPipe[0], &byte, 1);
        // Nobody is there to answer a question about unsaved changes.
        qApp->setProperty("terminating", true);
        closeEverythingForTermination();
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
    // The terminal or the SSH session Korvala was started from went away.
    sigaction(SIGHUP, &action, nullptr);
}

void describeCommandLine(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Listens to live audio, tracks its bar, beat and tatum and sends MIDI clock,\n"
                       "notes and controllers in time with it."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption(QStringLiteral("verbose"),
                                        QStringLiteral("Print the engine's and the project loader's progress lines.")));
    parser.addPositionalArgument(QStringLiteral("project"), QStringLiteral("Efektor project (.kep) to open at start."),
                                 QStringLiteral("[project.kep]"));
}

// --help and --version are answered before the QApplication exists: that needs a
// display, which a terminal or a package check may not have (--help-all needs it too). Qt's own options (-platform
// and the like) are unknown here and judged later, once the application has taken them.
bool answeredWithoutWindow(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    describeCommandLine(parser);
    parser.parse(arguments);
    if (parser.isSet(QStringLiteral("help"))) {
        // Without an application object Qt cannot name the program itself.
        const QString help = parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("korvala"));
        std::fputs(qPrintable(help), stdout);
        return true;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("korvala %s\n", KORVALA_VERSION);
        return true;
    }
    // Qt's own options are known only to an application object, which without a display
    // can still be made on the window-less platform.
    if (parser.isSet(QStringLiteral("help-all")) && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return false;
}

// The project named on the command line, or empty; exits on a malformed command line.
// Sets the console's verbosity from it too.
QString projectFromCommandLine(const QApplication &app)
{
    QCommandLineParser parser;
    describeCommandLine(parser);
    parser.process(app);
    console::setVerbose(parser.isSet(QStringLiteral("verbose")));
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        std::fprintf(stderr, "korvala: one project at a time, not %d (see --help)\n", int(files.size()));
        std::exit(1);
    }
    // Absolute, so that saving goes to this file whatever the working directory is then.
    return files.isEmpty() ? QString() : QFileInfo(files.first()).absoluteFilePath();
}

// Opened once the event loop runs, the way the efektor list's "Load" button does it:
// a file that is no project is reported and Korvala goes on without a project.
void openProjectOnceRunning(MainWindow &window, const QString &fileName)
{
    if (fileName.isEmpty())
        return;
    QTimer::singleShot(0, &window, [&window, fileName] {
        // Through the File menu's handling, so that the title names the file and it joins
        // the recent ones; the list opens with the project's efektors.
        if (ProjectFile *file = window.getProjectFile()) {
            if (file->openFile(fileName))
                window.showEfektorList();
        } else if (EfektorList *list = window.getEfektorList())
            list->loadProjectFile(fileName);
        else
            std::fprintf(stderr, "korvala: this build has no efektors; %s is not opened\n", qPrintable(fileName));
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("korvala"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVALA_VERSION));
    if (answeredWithoutWindow(argc, argv))
        return 0;
    useOwnRuntimeDirWhenUnset();
    sendWindowImagesInRequests();

    QApplication app(argc, argv);
    // Lets the desktop match the windows with the installed menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.lindqvo.Korvala"));
    const QString project = projectFromCommandLine(app);
    loadBuiltInStyleSheet(app);
    closeWindowOnTermination(app);

    auto *bridge = new QTempocore;
    bool started = false;
    {
        MidiProbeNoiseFilter quiet;
        started = bridge->init();
    }
    if (started) {
        MainWindow window(bridge);  // its destructor deletes the bridge
        window.show();
        openProjectOnceRunning(window, project);
        return app.exec();
    }

    delete bridge;
    AudioErrorDialog dialog;
    return dialog.exec();
}
