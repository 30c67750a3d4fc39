// Real windows on a real X server, for tests that look at and click what a user sees.
//
// A desktop test program runs under a private Xvfb screen (1920x1080, 24 bits) with the
// openbox window manager, both started by desktopMain() before the QApplication and
// stopped after the tests; the display number is chosen by Xvfb itself (-displayfd), so
// several test programs run side by side. The windows under test live in the test
// process (QApplication::widgetAt and the widgets' geometry are read directly); the
// pointer and the keyboard are driven from outside with xdotool, as a user would, so a
// click goes through the X server, the window manager and Qt's event delivery.
//
// Use (see test_desktop_windows.cpp):
//   - link the target `desktop_test_support` and give the program no main of its own;
//   - desktop::showAndWait(window) shows a window and waits until the window manager has
//     framed and mapped it; desktop::resizeAndWait / maximizeAndWait change its size;
//   - desktop::layoutProblems(window) lists what a user would find wrong at that size
//     (a control hidden under another, outside its window, or with its text cut);
//   - desktop::click(widget) moves the real pointer to the widget's centre and clicks;
//     desktop::key("Return") types a key into the focused window;
//   - desktop::screenshot(window, name) saves the window, frame included, as the X server
//     shows it, into <build>/desktop-shots/NAME.png.
#ifndef KORVALA_TESTS_DESKTOP_RIG_H
#define KORVALA_TESTS_DESKTOP_RIG_H

#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace desktop {

// Starts Xvfb and openbox, runs the GoogleTest cases in a QApplication on that display
// (settings in a private folder), stops both; the exit status is the tests'.
int desktopMain(int argc, char **argv);

// The display the tests run on (":N").
QString displayName();

// Shows `window` and waits until it is mapped, framed by the window manager and exposed.
bool showAndWait(QWidget *window, double seconds = 10);
// Asks for a new size and waits until the window manager has given it (or the nearest one
// the window accepts).
bool resizeAndWait(QWidget *window, QSize size, double seconds = 5);
bool maximizeAndWait(QWidget *window, double seconds = 5);
// Lets the event loop run until the window's layout has settled.
void settle(double seconds = 0.3);

// The sizes every window is checked at: the size it opens with, its smallest, maximised.
enum class WindowSize { Default, Minimum, Maximized };
const char *sizeName(WindowSize size);
bool applySize(QWidget *window, WindowSize size);

// What a user would find wrong in `window` as it is shown now, one line per fault: a
// visible control whose centre shows another widget, two visible controls that overlap,
// a control that leaves the window, a label or button whose text is wider than it.
QStringList layoutProblems(QWidget *window);
// The visible controls of a window (buttons, labels, fields, sliders, gauges, views),
// without their own inner parts.
QList<QWidget *> visibleControls(QWidget *window);

// Real input through the X server.
bool xdotool(const QStringList &arguments);
void clickAt(QPoint global);
// Where a user aims at the widget: its centre, a check box's box and text.
QPoint clickPoint(QWidget *widget);
void click(QWidget *widget);
// Clicks the close button openbox draws at the right end of the window's title bar.
void clickTitleBarClose(QWidget *window);
void key(const QString &keyName);  // xdotool key names: "Return", "Escape", "3"
void type(const QString &text);

// Saves the window with its frame as the screen shows it; returns the file's path.
QString screenshot(QWidget *window, const QString &name);
QString screenshotFolder();

// Runs the event loop until done() holds or `seconds` pass.
bool waitUntil(const std::function<bool()> &done, double seconds);

} // namespace desktop

#endif
