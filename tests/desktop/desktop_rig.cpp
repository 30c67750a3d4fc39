#include "desktop_rig.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QSizeGrip>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QThread>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace desktop {

namespace {

QString display;

// Starts a program that dies with the test process; returns its pid, or -1.
pid_t spawn(const std::vector<std::string> &arguments, int keepFd = -1)
{
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(127);
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
    }
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keepFd)
            ::close(fd);
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        usleep(20000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Xvfb writes the display number it took to the descriptor, once it accepts clients.
pid_t startXvfb(QString &displayOut)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24",
                             "-nolisten", "tcp", "-noreset"},
                            fds[1]);
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (number.empty()) {
        stop(pid);
        return -1;
    }
    displayOut = QStringLiteral(":") + QString::fromStdString(number);
    return pid;
}

bool windowManagerRunning()
{
    QProcess probe;
    probe.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    probe.waitForFinished(5000);
    return probe.exitCode() == 0 && probe.readAllStandardOutput().contains("window id");
}

bool listingOnly(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0)
            return true;
    return false;
}

QString plainText(QString text)
{
    // "&Settings" draws as "Settings"; "&&" as "&".
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

bool isContainer(const QWidget *widget)
{
    const char *name = widget->metaObject()->className();
    return qstrcmp(name, "QWidget") == 0 || qstrcmp(name, "QFrame") == 0 || qobject_cast<const QGroupBox *>(widget) ||
           qobject_cast<const QDialogButtonBox *>(widget) || qstrcmp(name, "QStackedWidget") == 0 ||
           qstrcmp(name, "QScrollArea") == 0 || qstrcmp(name, "QSplitter") == 0 || qstrcmp(name, "QTabWidget") == 0 ||
           qstrcmp(name, "QStatusBar") == 0 || qstrcmp(name, "QMainWindow") == 0 || qstrcmp(name, "QDialog") == 0 ||
           widget->isWindow();
}

bool isIgnored(const QWidget *widget)
{
    return qobject_cast<const QSizeGrip *>(widget) || qstrcmp(widget->metaObject()->className(), "QFocusFrame") == 0 ||
           qstrcmp(widget->metaObject()->className(), "QRubberBand") == 0;
}

QRect globalRect(const QWidget *widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

QString describe(const QWidget *widget)
{
    const QString name = widget->objectName().isEmpty() ? QStringLiteral("?") : widget->objectName();
    QString text;
    if (auto *button = qobject_cast<const QAbstractButton *>(widget))
        text = button->text();
    else if (auto *label = qobject_cast<const QLabel *>(widget))
        text = label->text();
    const QRect r = globalRect(widget);
    return QStringLiteral("%1 %2%3 at %4,%5 %6x%7")
        .arg(QString::fromLatin1(widget->metaObject()->className()), name,
             text.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(text.left(30)))
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height());
}

// The room a control gives its text, or -1 when it shows none that could be cut.
int textRoom(const QWidget *widget, QString &text)
{
    if (auto *label = qobject_cast<const QLabel *>(widget)) {
        if (label->wordWrap() || label->text().isEmpty() || Qt::mightBeRichText(label->text()))
            return -1;
        text = label->text();
        return label->contentsRect().width() - 2 * label->margin() - label->indent() * 0;
    }
    if (auto *check = qobject_cast<const QCheckBox *>(widget)) {
        QStyleOptionButton option;
        option.initFrom(check);
        option.text = check->text();
        text = plainText(check->text());
        return check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check).width();
    }
    if (auto *radio = qobject_cast<const QRadioButton *>(widget)) {
        QStyleOptionButton option;
        option.initFrom(radio);
        option.text = radio->text();
        text = plainText(radio->text());
        return radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, radio).width();
    }
    if (auto *push = qobject_cast<const QPushButton *>(widget)) {
        if (push->text().isEmpty())
            return -1;
        QStyleOptionButton option;
        option.initFrom(push);
        option.text = push->text();
        option.icon = push->icon();
        option.iconSize = push->iconSize();
        text = plainText(push->text());
        const int icon = push->icon().isNull() ? 0 : push->iconSize().width() + 4;
        return push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push).width() - icon;
    }
    if (auto *button = qobject_cast<const QAbstractButton *>(widget)) {
        if (button->text().isEmpty())
            return -1;
        text = plainText(button->text());
        const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
        // Frame and padding of push and tool buttons in the styles used here.
        return button->width() - icon - 6;
    }
    return -1;
}

} // namespace

QString displayName()
{
    return display;
}

int desktopMain(int argc, char **argv)
{
    if (listingOnly(argc, argv)) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    const pid_t xvfb = startXvfb(display);
    if (xvfb < 0) {
        std::fprintf(stderr, "desktop tests: Xvfb did not start\n");
        return 1;
    }
    qputenv("DISPLAY", display.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Window sizes and fonts as a user's at scale 1.
    qunsetenv("QT_SCALE_FACTOR");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
    const pid_t openbox = spawn({"openbox", "--sm-disable"});
    bool managed = false;
    for (int i = 0; i < 200 && !managed; ++i) {
        managed = windowManagerRunning();
        if (!managed)
            usleep(25000);
    }
    int status = 1;
    if (!managed) {
        std::fprintf(stderr, "desktop tests: openbox did not start on %s\n", qPrintable(display));
    } else {
        QTemporaryDir settingsHome;
        qputenv("XDG_CONFIG_HOME", settingsHome.path().toLocal8Bit());
        QApplication app(argc, argv);
        // The program's own dark look: what is checked is what a user sees.
        QFile css(QStringLiteral(":/ticker.css"));
        if (css.open(QIODevice::ReadOnly))
            app.setStyleSheet(QString::fromUtf8(css.readAll()).section(QChar(0), 0, 0));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsHome.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsHome.path());
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    stop(openbox);
    stop(xvfb);
    return status;
}

bool waitUntil(const std::function<bool()> &done, double seconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > seconds * 1000.0)
            return done();
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void settle(double seconds)
{
    waitUntil([] { return false; }, seconds);
}

bool showAndWait(QWidget *window, double seconds)
{
    window->show();
    window->raise();
    window->activateWindow();
    const bool shown = waitUntil(
        [window] {
            QWindow *handle = window->windowHandle();
            // Framed: the window manager has put a title bar above the client area.
            return handle && handle->isExposed() && window->frameGeometry().height() > window->height();
        },
        seconds);
    settle();
    return shown;
}

bool resizeAndWait(QWidget *window, QSize size, double seconds)
{
    if (window->isMaximized()) {
        window->showNormal();
        waitUntil([window] { return !window->isMaximized(); }, seconds);
    }
    const QSize wanted = size.expandedTo(window->minimumSizeHint()).expandedTo(window->minimumSize());
    window->resize(wanted);
    const bool done = waitUntil([window, wanted] { return window->size() == wanted; }, seconds);
    settle();
    return done;
}

bool maximizeAndWait(QWidget *window, double seconds)
{
    window->showMaximized();
    const QRect area = window->screen()->availableGeometry();
    const bool done = waitUntil(
        [window, area] { return window->isMaximized() && window->frameGeometry().width() >= area.width() - 2; },
        seconds);
    settle(0.5);
    return done;
}

const char *sizeName(WindowSize size)
{
    switch (size) {
    case WindowSize::Default:
        return "default";
    case WindowSize::Minimum:
        return "minimum";
    case WindowSize::Maximized:
        return "maximized";
    }
    return "?";
}

bool applySize(QWidget *window, WindowSize size)
{
    switch (size) {
    case WindowSize::Default:
        return true;
    case WindowSize::Minimum:
        return resizeAndWait(window, QSize(1, 1));
    case WindowSize::Maximized:
        return maximizeAndWait(window);
    }
    return false;
}

QList<QWidget *> visibleControls(QWidget *window)
{
    QList<QWidget *> controls;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if (!widget->isVisible() || widget->window() != window || isContainer(widget) || isIgnored(widget))
            continue;
        bool inner = false;
        for (QWidget *up = widget->parentWidget(); up && up != window && !inner; up = up->parentWidget())
            inner = !isContainer(up);
        if (!inner && widget->width() > 0 && widget->height() > 0)
            controls.append(widget);
    }
    return controls;
}

QStringList layoutProblems(QWidget *window)
{
    QStringList problems;
    const QRect windowArea = globalRect(window);
    const QList<QWidget *> controls = visibleControls(window);
    for (QWidget *control : controls) {
        const QRect area = globalRect(control);
        if (!windowArea.contains(area))
            problems << QStringLiteral("leaves its window: %1").arg(describe(control));
        QWidget *atCentre = QApplication::widgetAt(area.center());
        if (atCentre != control && !control->isAncestorOf(atCentre))
            problems << QStringLiteral("centre shows %1 instead of %2")
                            .arg(atCentre ? describe(atCentre) : QStringLiteral("nothing"), describe(control));
        QString text;
        const int room = textRoom(control, text);
        if (room >= 0) {
            int needed = 0;
            for (const QString &line : text.split(QLatin1Char('\n')))
                needed = std::max(needed, control->fontMetrics().horizontalAdvance(line));
            if (needed > room)
                problems << QStringLiteral("text cut (%1 px needed, %2 px room): %3").arg(needed).arg(room).arg(describe(control));
        }
    }
    for (int i = 0; i < controls.size(); ++i)
        for (int j = i + 1; j < controls.size(); ++j)
            if (globalRect(controls[i]).intersects(globalRect(controls[j])))
                problems << QStringLiteral("overlap: %1 and %2").arg(describe(controls[i]), describe(controls[j]));
    return problems;
}

bool xdotool(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("xdotool"), arguments);
    // The X server answers while this process waits: xdotool needs nothing from it.
    if (!process.waitForFinished(10000))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void clickAt(QPoint global)
{
    xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
    settle(0.1);
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    settle(0.2);
}

QPoint clickPoint(QWidget *widget)
{
    // A check box takes clicks on its box and its text only: a user aims there.
    if (qobject_cast<QCheckBox *>(widget) || qobject_cast<QRadioButton *>(widget)) {
        auto *button = static_cast<QAbstractButton *>(widget);
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QStyle::SubElement element =
            qobject_cast<QCheckBox *>(widget) ? QStyle::SE_CheckBoxClickRect : QStyle::SE_RadioButtonClickRect;
        return widget->mapToGlobal(widget->style()->subElementRect(element, &option, widget).center());
    }
    return widget->mapToGlobal(widget->rect().center());
}

void click(QWidget *widget)
{
    clickAt(clickPoint(widget));
}

void clickTitleBarClose(QWidget *window)
{
    const QRect frame = window->frameGeometry();
    const int titleBar = window->geometry().top() - frame.top();
    // openbox's default theme: the close button is the last one, about 12 pixels from the
    // frame's right edge.
    clickAt(QPoint(frame.right() - 12, frame.top() + titleBar / 2));
}

void key(const QString &keyName)
{
    xdotool({QStringLiteral("key"), keyName});
    settle(0.2);
}

void type(const QString &text)
{
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
    settle(0.2);
}

QString screenshotFolder()
{
    const QString folder = QStringLiteral(KORVALA_BINARY_DIR "/desktop-shots");
    QDir().mkpath(folder);
    return folder;
}

QString screenshot(QWidget *window, const QString &name)
{
    const QRect frame = window->frameGeometry();
    const QString path = name.contains(QLatin1Char('/')) ? name : screenshotFolder() + QLatin1Char('/') + name + ".png";
    window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).save(path);
    return path;
}

} // namespace desktop
