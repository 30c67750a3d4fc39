// The main window as a performer uses it, over the real engine on the rig: the tempo as a
// large number, the scene under it, a window that scales, and quitting with unsaved
// changes.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUndoStack>

#include <cmath>

#include "efektorlist.h"
#include "projectfile.h"
#include "session.h"
#include "windowrig.h"

using apptest::WindowTest;

namespace {

// While it lives, answers every unsaved-changes prompt with `answer` and counts them.
class PromptWatcher
{
public:
    explicit PromptWatcher(QMessageBox::StandardButton answer)
    {
        // The prompt blocks the code that raised it, so the answer has to come from a timer that
        // fires inside the prompt's own event loop. `answer` must be one of the box's standard
        // buttons, because `button()` returns null for any other. The timer is a member, so
        // polling ends with the watcher and the captured `this` stays valid.
        QObject::connect(&timer, &QTimer::timeout, [this, answer] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box && box->objectName() == QLatin1String("unsavedChangesBox")) {
                ++prompts;
                box->button(answer)->click();
            }
        });
        timer.start(10);
    }
    int prompts = 0;

private:
    QTimer timer;
};

// Gives NAN for text that is not a number, such as the "--" shown before a tempo is known. Any
// comparison with NAN is false, so a wait on this value goes on and a nearness check fails.
double shownTempo(QLabel *label)
{
    bool ok = false;
    const double bpm = label->text().toDouble(&ok);
    return ok ? bpm : NAN;
}

TEST_F(WindowTest, TheTempoNumberFollowsA120BpmClick)
{
    rig::JackPlayer &clicks = rig.makePlayer("clicks");
    ASSERT_NO_FATAL_FAILURE(openWindow());
    auto *number = child<QLabel>("tempoNumber");
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->text(), "--");
    // About 11 mm on a 96 dpi screen: readable from two metres.
    EXPECT_GE(QFontMetrics(number->font()).capHeight(), 28);

    apptest::feedStream(clicks);
    clicks.play(rig::clickTrack(120, 30).samples);
    ASSERT_TRUE(apptest::waitFor([&] { return std::abs(shownTempo(number) - 120) <= 1.2; }, 20))
        << "shown: " << number->text().toStdString();
    // From then on every value shown stays within 1 % and is the engine's own.
    for (int i = 0; i < 20; ++i) {
        apptest::spin(0.1);
        EXPECT_NEAR(shownTempo(number), 120, 1.2) << "poll " << i;
        EXPECT_NEAR(shownTempo(number), tc_get_bpm(session->getEngine()), 0.051);
    }
}

TEST_F(WindowTest, TheWindowGrowsWithEverythingInIt)
{
    ASSERT_NO_FATAL_FAILURE(openWindow());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto *tempoButton = child<QPushButton>("tempoButton");
    auto *number = child<QLabel>("tempoNumber");
    const QSize small = window->size();
    const QRect button = tempoButton->geometry();
    const QSize icon = tempoButton->iconSize();
    const int numberPixels = number->font().pixelSize();
    const int gauge = child<QWidget>("beatGauge")->height();
    EXPECT_GT(window->maximumWidth(), small.width());
    EXPECT_LT(window->minimumSizeHint().height(), small.height()) << "the window cannot shrink";

    window->resize(small.width() * 2, small.height() * 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->width() == small.width() * 2; }, 2000));
    QApplication::processEvents();
    const QRect big = tempoButton->geometry();
    EXPECT_GT(big.width(), button.width() * 3 / 2);
    EXPECT_GT(big.height(), button.height() * 3 / 2);
    EXPECT_GT(tempoButton->iconSize().height(), icon.height() * 3 / 2);
    EXPECT_GT(number->font().pixelSize(), numberPixels * 3 / 2);
    EXPECT_GT(child<QWidget>("beatGauge")->height(), gauge * 3 / 2);
    EXPECT_TRUE(window->centralWidget()->rect().contains(child<QWidget>("windowFrame")->geometry()));
}

TEST_F(WindowTest, TheSceneAndItsNameShowUnderTheTempo)
{
    ASSERT_NO_FATAL_FAILURE(openWindow());
    auto *scene = child<QLabel>("sceneLabel");
    EXPECT_EQ(scene->text(), "Scene 1");
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    QTest::keyClick(window.get(), Qt::Key_3);
    EXPECT_EQ(scene->text(), "Scene 3");
    // `nameScene` counts from 0 while the label and the keys count from 1, so index 2 is Scene 3.
    window->getEfektorList()->nameScene(2, QStringLiteral("Chorus"));
    EXPECT_EQ(scene->text(), "Scene 3: Chorus");
    QTest::keyClick(window.get(), Qt::Key_Q);
    EXPECT_EQ(scene->text(), "Scene 9");
    // Undo takes back the name while another scene was the last one chosen. Pressing 3 again makes
    // the check independent of which scene the undo leaves selected.
    window->getEfektorList()->undoStack()->undo();
    QTest::keyClick(window.get(), Qt::Key_3);
    EXPECT_EQ(scene->text(), "Scene 3");
}

// Quitting asks about a change (Cancel keeps the window open) and not after a save.
TEST_F(WindowTest, QuittingAsksAboutUnsavedChangesOnly)
{
    ASSERT_NO_FATAL_FAILURE(openWindow());
    window->show();
    EfektorList *list = window->getEfektorList();
    // Picking an entry in the add box is the edit that leaves the project with unsaved changes.
    list->findChild<QComboBox *>(QStringLiteral("addBox"))->setCurrentIndex(4);
    QAction *quit = window->findChild<QAction *>("quitAction");
    {
        // Must be alive before `trigger()`, which does not return until the prompt is answered.
        // The block ends this watcher, so the later one counts from zero.
        PromptWatcher watcher(QMessageBox::Cancel);
        quit->trigger();
        EXPECT_EQ(watcher.prompts, 1);
    }
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isWindowModified());

    QTemporaryDir dir;
    ASSERT_TRUE(window->getProjectFile()->saveTo(dir.filePath(QStringLiteral("set.kep"))));
    EXPECT_FALSE(window->isWindowModified());
    // No prompt is expected now, but if one came up it would be cancelled and counted instead of
    // holding up the test for good.
    PromptWatcher watcher(QMessageBox::Cancel);
    quit->trigger();
    EXPECT_EQ(watcher.prompts, 0);
    EXPECT_FALSE(window->isVisible());
}

} // namespace
