// Korvala's windows on a real desktop (Xvfb and openbox): at the size each opens with, at
// its smallest and maximised, every control can be reached where it is drawn, none lies
// over another or outside its window, no text is cut; the buttons a performer needs work
// with a real pointer; screenshots of each window at each size go to the build folder.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "apprig.h"
#include "desktop_rig.h"
#include "efektor.h"
#include "efektorlist.h"
#include "mainwindow.h"
#include "midimapping.h"
#include "nomusicdialog.h"
#include "settingsdialog.h"

namespace {

using desktop::WindowSize;

const WindowSize allSizes[] = {WindowSize::Default, WindowSize::Minimum, WindowSize::Maximized};

QSettings korvalaSettings()
{
    return QSettings(QStringLiteral("Lindqvo"), QStringLiteral("Korvala"));
}

class DesktopWindows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QSettings settings = korvalaSettings();
        settings.clear();
        settings.sync();
        ASSERT_TRUE(rig.start());
        bridge = rig.core.get();
        window.reset(new MainWindow(rig.releaseBridge()));
    }
    void TearDown() override { window.reset(); }

    template <class T> T *child(const char *name) const
    {
        return window->findChild<T *>(QString::fromLatin1(name));
    }
    EfektorList *efektorList() const { return window->findChild<EfektorList *>(); }

    // Checks `shown` at every size: nothing a user would find wrong, and a screenshot.
    void checkAtEverySize(QWidget *shown, const QString &name)
    {
        ASSERT_TRUE(desktop::showAndWait(shown)) << name.toStdString();
        const QSize opened = shown->size();
        for (WindowSize size : allSizes) {
            SCOPED_TRACE(QStringLiteral("%1 at %2 size").arg(name, desktop::sizeName(size)).toStdString());
            ASSERT_TRUE(desktop::applySize(shown, size));
            EXPECT_EQ(desktop::layoutProblems(shown), QStringList());
            desktop::screenshot(shown, QStringLiteral("%1-%2").arg(name, desktop::sizeName(size)));
            if (size == WindowSize::Minimum) {
                EXPECT_TRUE(shown->width() < opened.width() || shown->height() < opened.height())
                    << "the smallest size is the size it opens with";
            }
        }
        shown->showNormal();
        desktop::settle();
    }

    apptest::EngineRig rig;
    QTempocore *bridge = nullptr;
    std::unique_ptr<MainWindow> window;
};

TEST_F(DesktopWindows, MainWindowAtEverySize)
{
    checkAtEverySize(window.get(), QStringLiteral("main-window"));
}

// Maximised on 1080 lines, the tempo reads from across a stage.
TEST_F(DesktopWindows, MaximisedTempoNumberTakesAQuarterOfTheHeight)
{
    ASSERT_TRUE(desktop::showAndWait(window.get()));
    auto *number = child<QLabel>("tempoNumber");
    ASSERT_NE(number, nullptr);
    const int openedPixels = number->font().pixelSize();
    ASSERT_TRUE(desktop::maximizeAndWait(window.get()));
    EXPECT_GE(number->font().pixelSize() * 4, window->height())
        << "digits " << number->font().pixelSize() << " px in a window " << window->height() << " px high";
    EXPECT_GT(number->font().pixelSize(), openedPixels);
    // The tempo dial and the gauges grow with it.
    EXPECT_GT(child<QWidget>("tempoButton")->height(), 150);
    EXPECT_GT(child<QWidget>("beatGauge")->height(), 60);
}

// The title with a project's name is not cut at the size the window opens with.
TEST_F(DesktopWindows, TitleFitsAtTheDefaultSize)
{
    window->setWindowTitle(QStringLiteral("demo.kep - Korvala"));
    ASSERT_TRUE(desktop::showAndWait(window.get()));
    const int title = QFontMetrics(QApplication::font()).horizontalAdvance(window->windowTitle());
    // openbox's buttons (iconify, maximise, close) and its window icon take about 90 px.
    EXPECT_LE(title + 90, window->frameGeometry().width());
}

// Efektors, Link and Hold through the real pointer.
TEST_F(DesktopWindows, PointerReachesEfektorsLinkAndHold)
{
    for (WindowSize size : allSizes) {
        SCOPED_TRACE(desktop::sizeName(size));
        ASSERT_TRUE(desktop::showAndWait(window.get()));
        ASSERT_TRUE(desktop::applySize(window.get(), size));
        EfektorList *list = efektorList();
        ASSERT_NE(list, nullptr);
        list->hide();
        desktop::click(child<QWidget>("effects"));
        EXPECT_TRUE(desktop::waitUntil([list] { return list->isVisible(); }, 3)) << "Efektors did not open the list";
        list->hide();
        desktop::settle();

        auto *link = child<QCheckBox>("linkEnable");
        const bool linkBefore = link->isChecked();
        desktop::click(link);
        EXPECT_NE(link->isChecked(), linkBefore) << "Link did not take the click";
        if (link->isChecked())
            desktop::click(link);

        auto *hold = child<QToolButton>("holdButton");
        const bool holdBefore = hold->isChecked();
        desktop::click(hold);
        EXPECT_NE(hold->isChecked(), holdBefore) << "Hold did not take the click";
        if (hold->isChecked())
            desktop::click(hold);
        window->showNormal();
        desktop::settle();
    }
}

} // namespace
