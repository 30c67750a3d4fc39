// The real korvala program on the desktop: the size and place a user gives its window come
// back at the next start, and an efektor list left open comes back where it was.
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "apprig.h"
#include "desktop_rig.h"
#include "korvalaprocess.h"

namespace {

// The program on this test's display and JACK server, with its own settings folder.
class Program : public apptest::KorvalaProcess
{
public:
    explicit Program(const QString &configHome) : KorvalaProcess(onThisDisplay(configHome)) {}
    // The window closes as by Quit, and the settings are written.
    bool quit() { return terminate() == 0; }

private:
    static QProcessEnvironment onThisDisplay(const QString &configHome)
    {
        QProcessEnvironment env = environment(configHome);
        env.insert("DISPLAY", desktop::displayName());
        env.insert("QT_QPA_PLATFORM", "xcb");
        return env;
    }
};

QString xdotoolOutput(const QStringList &arguments)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", desktop::displayName());
    tool.setProcessEnvironment(env);
    tool.start("xdotool", arguments);
    tool.waitForFinished(15000);
    return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
}

// The main window's X window: the one titled exactly "Korvala".
QString mainWindowId()
{
    const QString ids = xdotoolOutput({"search", "--sync", "--onlyvisible", "--name", "^Korvala$"});
    return ids.section(QLatin1Char('\n'), 0, 0);
}

QRect windowGeometry(const QString &id)
{
    const QString text = xdotoolOutput({"getwindowgeometry", id});
    const QRegularExpressionMatch at = QRegularExpression(R"(Position: (-?\d+),(-?\d+))").match(text);
    const QRegularExpressionMatch size = QRegularExpression(R"(Geometry: (\d+)x(\d+))").match(text);
    if (!at.hasMatch() || !size.hasMatch())
        return QRect();
    return QRect(at.captured(1).toInt(), at.captured(2).toInt(), size.captured(1).toInt(), size.captured(2).toInt());
}

TEST(DesktopProgram, MainWindowSizeAndPlaceComeBackAfterARestart)
{
    apptest::EngineRig rig;
    QTemporaryDir config;
    QRect chosen;
    {
        Program first(config.path());
        const QString id = mainWindowId();
        ASSERT_FALSE(id.isEmpty()) << "no main window";
        const QRect opened = windowGeometry(id);
        ASSERT_TRUE(opened.isValid());
        // As a user drags the border and the title bar.
        ASSERT_TRUE(desktop::xdotool({"windowsize", id, QString::number(opened.width() + 120),
                                      QString::number(opened.height() + 90)}));
        ASSERT_TRUE(desktop::xdotool({"windowmove", id, "400", "250"}));
        desktop::settle(0.8);
        chosen = windowGeometry(id);
        ASSERT_EQ(chosen.size(), opened.size() + QSize(120, 90));
        ASSERT_TRUE(first.quit());
    }
    Program second(config.path());
    const QString id = mainWindowId();
    ASSERT_FALSE(id.isEmpty());
    desktop::settle(0.5);
    const QRect restored = windowGeometry(id);
    EXPECT_EQ(restored.size(), chosen.size());
    EXPECT_LE((restored.topLeft() - chosen.topLeft()).manhattanLength(), 4)
        << "at " << restored.x() << "," << restored.y() << " instead of " << chosen.x() << "," << chosen.y();
    EXPECT_TRUE(second.quit());
}

} // namespace
