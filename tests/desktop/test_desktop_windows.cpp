// Korvala's windows on a real desktop (Xvfb and openbox): at the size each opens with, at
// its smallest and maximised, every control can be reached where it is drawn, none lies
// over another or outside its window, no text is cut; the buttons a performer needs work
// with a real pointer (the efektor list's scenes, its Save and Load through the file
// dialog among them); screenshots of each window at each size go to the build folder.
#include <QApplication>
#include <QCheckBox>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <memory>

#include "aboutdialog.h"
#include "apprig.h"
#include "rig.h"
#include "desktop_rig.h"
#include "list_widgets.h"
#include "efektor.h"
#include "efektorlist.h"
#include "mainwindow.h"
#include "meter.h"
#include "midimapping.h"
#include "nomusicdialog.h"
#include "project.h"
#include "scenebutton.h"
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
        tone = &rig.makePlayer("desktop-tone");
        ASSERT_TRUE(rig.start());
        session = rig.core.get();
        window.reset(new MainWindow(rig.releaseBridge()));
    }
    void TearDown() override { window.reset(); }

    template <class T> T *child(const char *name) const
    {
        return window->findChild<T *>(QString::fromLatin1(name));
    }
    EfektorList *efektorList() const { return listwidgets::listOf(window.get()); }

    // Checks `shown` at every size: nothing a user would find wrong, and a screenshot.
    void checkAtEverySize(QWidget *shown, const QString &name)
    {
        ASSERT_TRUE(desktop::showAndWait(shown)) << name.toStdString();
        const QSize opened = shown->size();
        for (WindowSize size : allSizes) {
            SCOPED_TRACE(QStringLiteral("%1 at %2 size").arg(name, desktop::sizeName(size)).toStdString());
            ASSERT_TRUE(desktop::applySize(shown, size));
            const QStringList problems = desktop::layoutProblems(shown);
            EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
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
    rig::JackPlayer *tone = nullptr;
    Session *session = nullptr;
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

// Tap with the real pointer and the key B: on the rig's silent input there is no beat to
// choose a level from, so two taps are the tempo, held; letting Hold go ends it.
TEST_F(DesktopWindows, TapButtonAndKeyBSetTheTempoWithHold)
{
    ASSERT_TRUE(desktop::showAndWait(window.get()));
    auto *tap = child<QToolButton>("tapButton");
    auto *hold = child<QToolButton>("holdButton");
    auto *level = child<QLabel>("tapLevelLabel");
    ASSERT_NE(tap, nullptr);
    ASSERT_NE(level, nullptr);
    for (bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "key B" : "Tap button");
        QElapsedTimer between;
        for (int i = 0; i < 2; ++i) {
            if (i == 1)
                desktop::settle(0.5);
            if (byKey)
                desktop::key(QStringLiteral("b"));
            else
                desktop::click(tap);
            if (i == 0)
                between.start();
        }
        const double tapped = between.elapsed() / 1000.0;
        EXPECT_TRUE(desktop::waitUntil([&] { return level->isVisible() && level->text() == "TAP"; }, 3))
            << "level \"" << level->text().toStdString() << "\"";
        EXPECT_TRUE(hold->isChecked()) << "the taps' tempo holds";
        // The interval as this side saw it; xdotool's own time in it varies a little.
        EXPECT_NEAR(tc_get_bpm(session->getEngine()), 60 / tapped, 0.15 * 60 / tapped);
        desktop::click(hold);
        EXPECT_FALSE(hold->isChecked());
        EXPECT_TRUE(desktop::waitUntil([&] { return !level->isVisible(); }, 3)) << "letting Hold go ends the taps'";
    }
}

// The level meter as the screen shows it: dark on the rig's silent input, every block lit
// on a full-scale signal (0 dB).
TEST_F(DesktopWindows, LevelMeterIsEmptyOnSilenceAndFullAtZeroDecibels)
{
    ASSERT_TRUE(desktop::showAndWait(window.get()));
    auto *meter = child<Meter>("audioLevelBar");
    ASSERT_NE(meter, nullptr);
    const int places = meter->width() / 6;
    // Lit blocks counted on the screen's pixels, one sample in the middle of each place.
    auto litOnScreen = [meter, places] {
        const QPoint origin = meter->mapToGlobal(QPoint(0, 0));
        const QImage shot = meter->screen()->grabWindow(0, origin.x(), origin.y(), meter->width(), meter->height()).toImage();
        const QColor block(40, 60, 150);
        int lit = 0;
        for (int i = 0; i < places; ++i) {
            const QColor c = shot.pixelColor(6 * i + 2, meter->height() / 2);
            lit += std::abs(c.red() - block.red()) + std::abs(c.green() - block.green()) + std::abs(c.blue() - block.blue()) < 40;
        }
        return lit;
    };
    desktop::settle(1.5);
    EXPECT_EQ(meter->blockCount(), 0) << "level " << meter->value();
    EXPECT_EQ(litOnScreen(), 0);
    desktop::screenshot(window.get(), QStringLiteral("meter-silence"));

    apptest::feedStream(*tone);
    tone->play(apptest::constant(1.0f, 30), true);
    EXPECT_TRUE(desktop::waitUntil([&] { return meter->blockCount() == places; }, 6)) << "level " << meter->value();
    desktop::settle(0.3);
    EXPECT_EQ(litOnScreen(), places);
    desktop::screenshot(window.get(), QStringLiteral("meter-0dB"));
}

// The pictures of the README, from the windows these tests check: the main window at its
// opening size and maximised while it follows a 120 BPM click track, and the efektor list
// of a small project with two efektor windows beside it. tools/screenshot copies them to docs/.
TEST_F(DesktopWindows, ScreenshotsForTheReadme)
{
    window->setWindowTitle(QStringLiteral("demo.kep - Korvala"));
    child<QCheckBox>("midiClockEnable")->setChecked(true);
    ASSERT_TRUE(desktop::showAndWait(window.get()));
    apptest::feedStream(*tone);
    tone->play(rig::clickTrack(120, 30).samples, true);
    auto *number = child<QLabel>("tempoNumber");
    EXPECT_TRUE(desktop::waitUntil([number] { return std::abs(number->text().toDouble() - 120) < 2; }, 20))
        << "tempo shown: " << number->text().toStdString();
    desktop::screenshot(window.get(), QStringLiteral("readme-main-default"));
    ASSERT_TRUE(desktop::maximizeAndWait(window.get()));
    desktop::screenshot(window.get(), QStringLiteral("readme-main-maximized"));
    window->showNormal();
    desktop::settle();

    EfektorList *list = efektorList();
    ASSERT_NE(list, nullptr);
    window->findChild<QToolButton *>(QStringLiteral("effects"))->click();
    ASSERT_TRUE(desktop::showAndWait(list));
    auto *add = listwidgets::addBox(*list);
    add->setCurrentIndex(1);
    add->setCurrentIndex(4);
    list->nameScene(0, QStringLiteral("Intro"));
    for (Efektor *efektor : list->sceneEfektors(0))
        ASSERT_TRUE(desktop::showAndWait(efektor));
    desktop::settle(1.0);
    desktop::screenshot(list, QStringLiteral("readme-efektors"));
}

QDialogButtonBox *buttonsOf(QWidget *dialog)
{
    return dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
}

TEST_F(DesktopWindows, DialogsAtEverySize)
{
    ASSERT_TRUE(desktop::showAndWait(window.get()));
    {
        SettingsDialog settings(session, window.get());
        checkAtEverySize(&settings, QStringLiteral("settings"));
        auto *channels = settings.findChild<QDialog *>(QStringLiteral("AdvancedSettings"));
        ASSERT_NE(channels, nullptr);
        checkAtEverySize(channels, QStringLiteral("channels"));
        channels->hide();
    }
    {
        MidiMapping mapping(session, window.get());
        checkAtEverySize(&mapping, QStringLiteral("midi-map"));
    }
    auto *silence = window->findChild<NomusicDialog *>();
    ASSERT_NE(silence, nullptr);
    checkAtEverySize(silence, QStringLiteral("silence"));
    silence->hide();
    {
        AboutDialog about(session, window.get());
        checkAtEverySize(&about, QStringLiteral("about"));
    }
}

// OK, Cancel and the title bar's close take the real pointer at every size; Cancel and the
// close put back what was in force.
TEST_F(DesktopWindows, SettingsOkCancelAndCloseTakeTheClick)
{
    enum class Way { Ok, Cancel, TitleBarClose };
    ASSERT_TRUE(desktop::showAndWait(window.get()));
    for (WindowSize size : allSizes) {
        for (Way way : {Way::Ok, Way::Cancel, Way::TitleBarClose}) {
            const char *name = way == Way::Ok ? "OK" : way == Way::Cancel ? "Cancel" : "the title bar's close";
            SCOPED_TRACE(QStringLiteral("%1 at %2 size").arg(name, desktop::sizeName(size)).toStdString());
            session->setAntiDelay(0.0);
            SettingsDialog settings(session, window.get());
            ASSERT_TRUE(desktop::showAndWait(&settings));
            ASSERT_TRUE(desktop::applySize(&settings, size));
            settings.findChild<QSlider *>(QStringLiteral("latencySlider"))->setValue(5);
            if (way == Way::TitleBarClose)
                desktop::clickTitleBarClose(&settings);
            else
                desktop::click(buttonsOf(&settings)->button(way == Way::Ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel));
            EXPECT_TRUE(desktop::waitUntil([&] { return !settings.isVisible(); }, 3)) << "the dialog stayed open";
            EXPECT_DOUBLE_EQ(session->getAntiDelay(), way == Way::Ok ? 0.025 : 0.0);
        }
    }
}

// Typed keys: Return keeps a change and Escape drops it, as the settings file shows after
// the window closes.
TEST_F(DesktopWindows, SettingsReturnKeepsAndEscapeDrops)
{
    for (const char *keyName : {"Return", "Escape"}) {
        SCOPED_TRACE(keyName);
        if (!window)
            window.reset(new MainWindow(rig.releaseBridge()));
        ASSERT_TRUE(desktop::showAndWait(window.get()));
        auto *settings = new SettingsDialog(session, window.get());
        ASSERT_TRUE(desktop::showAndWait(settings));
        auto *slider = settings->findChild<QSlider *>(QStringLiteral("latencySlider"));
        const int opened = slider->value();
        slider->setFocus();
        ASSERT_TRUE(desktop::waitUntil([&] { return QApplication::focusWidget() == slider; }, 3));
        for (int i = 0; i < 5; ++i)
            desktop::key(QStringLiteral("Right"));
        EXPECT_EQ(slider->value(), opened + 5);
        desktop::key(QString::fromLatin1(keyName));
        EXPECT_TRUE(desktop::waitUntil([&] { return !settings->isVisible(); }, 3)) << keyName << " left it open";
        delete settings;
        window->close();
        window.reset();
        const QSettings saved = korvalaSettings();
        // Return keeps 25 ms; Escape drops the next 25 ms and keeps what was in force.
        EXPECT_DOUBLE_EQ(saved.value("Korvala/AntiLatency").toDouble(), 0.025);
        // The next round on the same engine: a new window over a session the rig makes again.
        ASSERT_TRUE(rig.start());
        session = rig.core.get();
    }
}

// A saved place on a screen that is gone (far right and below this one) comes back on screen,
// the title bar in reach of the pointer.
TEST_F(DesktopWindows, AnOffScreenSavedPlaceComesBackOnScreen)
{
    window->move(4000, 2500);
    {
        QSettings settings = korvalaSettings();
        settings.setValue("MainWindow/Geometry", window->saveGeometry());
        settings.setValue("MainWindow/Position", QPoint(4000, 2500));
        settings.sync();
    }
    window.reset();
    ASSERT_TRUE(rig.start());
    session = rig.core.get();
    window.reset(new MainWindow(rig.releaseBridge()));
    ASSERT_TRUE(desktop::showAndWait(window.get()));
    const QRect area = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    EXPECT_TRUE(area.contains(QPoint(frame.center().x(), frame.top() + 4)))
        << "title bar at " << frame.x() << "," << frame.y() << " on " << area.width() << "x" << area.height();
}

// The efektor list comes back with the size and place it had when the window closed.
TEST_F(DesktopWindows, EfektorListGeometryComesBackAfterAClose)
{
    ASSERT_TRUE(desktop::showAndWait(window.get()));
    desktop::click(child<QWidget>("effects"));
    EfektorList *list = efektorList();
    ASSERT_TRUE(desktop::waitUntil([list] { return list->isVisible(); }, 3));
    ASSERT_TRUE(desktop::resizeAndWait(list, list->size() + QSize(140, 100)));
    list->move(700, 300);
    ASSERT_TRUE(desktop::waitUntil([list] { return list->pos() == QPoint(700, 300); }, 3));
    desktop::settle();
    const QRect chosen = list->geometry();
    window->close();
    window.reset();

    ASSERT_TRUE(rig.start());
    session = rig.core.get();
    window.reset(new MainWindow(rig.releaseBridge()));
    ASSERT_TRUE(desktop::showAndWait(window.get()));
    desktop::click(child<QWidget>("effects"));
    list = efektorList();
    ASSERT_TRUE(desktop::waitUntil([list] { return list->isVisible(); }, 3));
    desktop::settle(0.5);
    EXPECT_EQ(list->geometry(), chosen);
}

// After Return or Escape in an efektor's spin box, or a click beside it, a scene key selects
// the scene and leaves the number alone.
TEST_F(DesktopWindows, SceneKeyAfterReturnInASpinBox)
{
    ASSERT_TRUE(desktop::showAndWait(window.get()));
    EfektorList *list = efektorList();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(desktop::showAndWait(list));
    listwidgets::addBox(*list)->setCurrentIndex(1);
    ASSERT_EQ(list->sceneEfektors(0).size(), 1u);
    Efektor *efektor = list->sceneEfektors(0).front();
    ASSERT_TRUE(desktop::showAndWait(efektor));
    // Return, Escape, or a click on the window's bare background.
    for (const char *ending : {"Return", "Escape", "click"}) {
        SCOPED_TRACE(ending);
        list->setSelectedScene(1);
        ASSERT_TRUE(desktop::showAndWait(efektor));
        auto *spin = efektor->findChild<QAbstractSpinBox *>();
        ASSERT_NE(spin, nullptr);
        desktop::click(spin);
        ASSERT_TRUE(desktop::waitUntil([&] { return spin->hasFocus(); }, 3)) << "the spin box took no focus";
        const QString before = spin->text();
        if (qstrcmp(ending, "click") == 0)
            desktop::clickAt(efektor->mapToGlobal(QPoint(3, 3)));
        else
            desktop::key(QString::fromLatin1(ending));
        EXPECT_FALSE(spin->hasFocus()) << "the edit did not end";
        desktop::key(QStringLiteral("3"));
        EXPECT_EQ(list->currentSceneIndex(), 2) << "the scene key went elsewhere";
        EXPECT_EQ(spin->text(), before) << "the scene key was typed into the spin box";
    }
}

TEST_F(DesktopWindows, EfektorListAndEveryKindAtEverySize)
{
    ASSERT_TRUE(desktop::showAndWait(window.get()));
    EfektorList *list = efektorList();
    ASSERT_NE(list, nullptr);
    checkAtEverySize(list, QStringLiteral("efektor-list"));
    const char *const kinds[] = {"function", "step", "curve", "init"};
    for (int kind = 0; kind < 4; ++kind) {
        listwidgets::addBox(*list)->setCurrentIndex(kind + 1);
        Efektor *efektor = list->sceneEfektors(0).back();
        checkAtEverySize(efektor, QStringLiteral("efektor-%1").arg(kinds[kind]));
    }
}

// ---- the efektor list's scenes and project file, as a performer meets them

const WindowSize listSizes[] = {WindowSize::Default, WindowSize::Maximized};

// Types `path` into the next file dialog, as a user does: a click into its file name field,
// the whole path over what it holds, Return. The dialog runs its own event loop inside the
// click that opened it, so the answer waits for it from a timer of that loop.
class FileDialogAnswer
{
public:
    explicit FileDialogAnswer(const QString &path)
    {
        QObject::connect(&poll, &QTimer::timeout, [this, path] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            poll.stop();
            answered = true;
            type(dialog, path);
        });
        poll.start(20);
    }
    bool answered = false;
    bool closed = false;

private:
    void type(QFileDialog *dialog, const QString &path)
    {
        desktop::settle(0.3);
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!field)
            return;
        desktop::click(field);
        desktop::key(QStringLiteral("ctrl+a"));
        desktop::type(path);
        // The field's completer may take the first Return to close its list.
        for (int i = 0; i < 3 && dialog->isVisible(); ++i) {
            desktop::key(QStringLiteral("Return"));
            desktop::waitUntil([dialog] { return !dialog->isVisible(); }, 1);
        }
        closed = !dialog->isVisible();
    }

    QTimer poll;
};

// The project as its file keeps it.
QByteArray projectText(const Project &project)
{
    QByteArray text;
    QTextStream out(&text);
    project.write(out);
    out.flush();
    return text;
}

// Each scene's name and its efektors' kinds, titles and numbers, one line a scene that has
// either.
QStringList projectOutline(const Project &project)
{
    QStringList lines;
    for (int s = 0; s < Project::SceneCount; ++s) {
        QStringList efektors;
        for (const Project::Model &model : project.scene(s))
            efektors << QStringLiteral("%1 %2 #%3").arg(model->efektorType).arg(model->title).arg(model->outputNumber());
        if (!efektors.isEmpty() || !project.sceneName(s).isEmpty())
            lines << QStringLiteral("%1 \"%2\": %3").arg(s + 1).arg(project.sceneName(s), efektors.join(", "));
    }
    return lines;
}

// New efektors of the kinds given, each at the end of its scene (index 0..15).
struct Placed
{
    int scene;
    EfektorModel::Type type;
};

void place(Project &project, std::initializer_list<Placed> efektors)
{
    for (const Placed &p : efektors)
        project.insert(p.scene, int(project.scene(p.scene).size()), project.newModel(p.type, p.scene));
}

// The scene buttons with the real pointer, at the list's default size and maximised: the
// button clicked alone shows checked, the project and the main window follow, and only
// the efektors of the scene in play are shown, listed and unparked.
TEST_F(DesktopWindows, SceneButtonsChooseTheSceneInPlay)
{
    ASSERT_TRUE(desktop::showAndWait(window.get()));
    EfektorList *list = efektorList();
    ASSERT_NE(list, nullptr);
    Project &project = list->project();
    place(project, {{0, EfektorModel::FunctionType}, {1, EfektorModel::StepType}, {1, EfektorModel::InitType},
                    {15, EfektorModel::CurveType}});
    project.setSceneName(1, QStringLiteral("Chorus"));
    desktop::click(child<QWidget>("effects"));
    ASSERT_TRUE(desktop::waitUntil([list] { return list->isVisible(); }, 3)) << "Efektors did not open the list";
    auto *sceneLabel = child<QLabel>("sceneLabel");
    ASSERT_NE(sceneLabel, nullptr);

    for (WindowSize size : listSizes) {
        SCOPED_TRACE(desktop::sizeName(size));
        ASSERT_TRUE(desktop::showAndWait(list));
        ASSERT_TRUE(desktop::applySize(list, size));
        // Scene 5 has no efektor; 1, 2 and 16 have.
        for (int number : {2, 5, 16, 1, 2}) {
            SCOPED_TRACE(QStringLiteral("scene %1").arg(number).toStdString());
            SceneButton *button = listwidgets::sceneButton(*list, number);
            ASSERT_NE(button, nullptr);
            // Efektor windows of the scene may stand over the list: the list first, as a user
            // brings it up before reaching for a button under another window.
            list->raise();
            desktop::settle(0.2);
            const QPoint aim = desktop::clickPoint(button);
            ASSERT_EQ(QApplication::widgetAt(aim), button) << "the button is covered where a user aims";
            desktop::click(button);
            EXPECT_TRUE(desktop::waitUntil([&] { return project.currentScene == number - 1; }, 2))
                << "the scene in play is " << project.currentScene + 1;
            for (int n = 1; n <= Project::SceneCount; ++n)
                EXPECT_EQ(listwidgets::sceneButton(*list, n)->isChecked(), n == number) << "button of scene " << n;
            EXPECT_TRUE(sceneLabel->text().startsWith(QStringLiteral("Scene %1").arg(number)))
                << "main window shows " << sceneLabel->text().toStdString();
            QStringList titles;
            for (int s = 0; s < Project::SceneCount; ++s) {
                const std::vector<Efektor *> &windows = list->sceneEfektors(s);
                ASSERT_EQ(windows.size(), project.scene(s).size()) << "windows of scene " << s + 1;
                for (Efektor *efektor : windows) {
                    const bool inPlay = s == number - 1;
                    EXPECT_EQ(efektor->isVisible(), inPlay) << efektor->windowTitle().toStdString();
                    EXPECT_EQ(efektor->model()->isParked(), !inPlay) << efektor->windowTitle().toStdString();
                    if (inPlay)
                        titles << efektor->windowTitle();
                }
            }
            EXPECT_EQ(listwidgets::rowTexts(*list), titles);
        }
        desktop::screenshot(list, QStringLiteral("scenes-%1").arg(desktop::sizeName(size)));
        list->showNormal();
        desktop::settle();
    }
}

// Save and Load of the list, with a real file: the name typed into the file dialog, the
// file written there, a new project, the file loaded again through the dialog. What comes
// back is the project that was saved: its scene names, and its efektors' kinds, titles and
// numbers in each scene.
TEST_F(DesktopWindows, ListSavesAndLoadsTheProjectThroughTheFileDialog)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(desktop::showAndWait(window.get()));
    EfektorList *list = efektorList();
    ASSERT_NE(list, nullptr);
    Project &project = list->project();
    desktop::click(child<QWidget>("effects"));
    ASSERT_TRUE(desktop::waitUntil([list] { return list->isVisible(); }, 3)) << "Efektors did not open the list";
    auto *saveButton = list->findChild<QPushButton *>(QStringLiteral("saveProjectButton"));
    auto *loadButton = list->findChild<QPushButton *>(QStringLiteral("loadProjectButton"));
    ASSERT_NE(saveButton, nullptr);
    ASSERT_NE(loadButton, nullptr);

    for (WindowSize size : listSizes) {
        SCOPED_TRACE(desktop::sizeName(size));
        window->findChild<QAction *>(QStringLiteral("newProjectAction"))->trigger();
        ASSERT_TRUE(desktop::showAndWait(list));
        ASSERT_TRUE(desktop::applySize(list, size));
        // Every kind, in three scenes, two of them named; the list shows scene 1.
        place(project, {{0, EfektorModel::FunctionType}, {0, EfektorModel::StepType}, {3, EfektorModel::CurveType},
                        {15, EfektorModel::InitType}, {15, EfektorModel::FunctionType}});
        const int placed = project.efektorCount();
        project.setSceneName(0, QStringLiteral("Intro"));
        project.setSceneName(3, QStringLiteral("Drop"));
        const QStringList outline = projectOutline(project);
        const QByteArray text = projectText(project);
        const QString path = folder.filePath(QStringLiteral("show-%1.kep").arg(desktop::sizeName(size)));

        {
            FileDialogAnswer answer(path);
            list->raise();
            desktop::settle(0.2);
            desktop::click(saveButton);
            EXPECT_TRUE(desktop::waitUntil([&] { return answer.closed; }, 10)) << "the save dialog: answered "
                                                                             << answer.answered;
        }
        ASSERT_TRUE(desktop::waitUntil([&] { return QFileInfo::exists(path); }, 3)) << "no file at " << path.toStdString();
        QFile saved(path);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll().toStdString(), text.toStdString()) << "the file is not the project";
        EXPECT_TRUE(window->windowTitle().contains(QFileInfo(path).fileName())) << window->windowTitle().toStdString();

        window->findChild<QAction *>(QStringLiteral("newProjectAction"))->trigger();
        ASSERT_EQ(project.efektorCount(), 0);
        ASSERT_TRUE(projectOutline(project).isEmpty());

        {
            FileDialogAnswer answer(path);
            ASSERT_TRUE(desktop::showAndWait(list));
            desktop::click(loadButton);
            EXPECT_TRUE(desktop::waitUntil([&] { return answer.closed; }, 10)) << "the open dialog: answered "
                                                                             << answer.answered;
        }
        EXPECT_TRUE(desktop::waitUntil([&] { return project.efektorCount() == placed; }, 3))
            << project.efektorCount() << " efektors loaded";
        EXPECT_EQ(projectOutline(project), outline);
        for (int s = 0; s < Project::SceneCount; ++s)
            EXPECT_EQ(list->sceneEfektors(s).size(), project.scene(s).size()) << "windows of scene " << s + 1;
        EXPECT_EQ(listwidgets::rowTexts(*list).size(), 2) << "scene 1's efektors listed";
        list->showNormal();
        desktop::settle();
    }
}

} // namespace
