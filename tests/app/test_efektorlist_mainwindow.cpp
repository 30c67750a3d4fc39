// The efektor list on the real main window, over the real engine on the rig:
// the "Efektors" button, solo muting the window's phase controllers and notes,
// the scene keys, and closing the window during solo.
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include "efektor.h"
#include "efektortestsupport.h"
#include "efektorlist.h"
#include "session.h"
#include "windowrig.h"

using apptest::WindowTest;

namespace {

class EfektorListWindow : public WindowTest
{
protected:
    EfektorList *list() const { return window->getEfektorList(); }
    QListWidget *rows() const { return listwidgets::rows(*list()); }
    void addInit() { listwidgets::addBox(*list())->setCurrentIndex(4); }
};

TEST_F(EfektorListWindow, EfektorsButtonOpensTheListBesideTheScreenEdge)
{
    ASSERT_NO_FATAL_FAILURE(openWindow());
    window->show();
    QToolButton *button = child<QToolButton>("effects");
    EXPECT_TRUE(button->isVisibleTo(window.get()));
    EXPECT_FALSE(child<QToolButton>("DMXButton")->isVisibleTo(window.get()));
    ASSERT_NE(list(), nullptr);
    EXPECT_EQ(list()->parentWidget(), window.get());
    EXPECT_FALSE(list()->isVisible());

    button->click();
    EXPECT_TRUE(list()->isVisible());
    // QRect::bottom() is top plus height minus 1: an available area of 1920 by 1080 at the origin
    // gives 1079, so the list is expected at (20, 730).
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(list()->pos(), QPoint(area.left() + 20, area.bottom() - 349));
}

TEST_F(EfektorListWindow, SoloMutesTheWindowsPhaseControllersAndNotesAndRestoresThem)
{
    for (bool userState : {true, false}) {
        SCOPED_TRACE(testing::Message() << "user state " << userState);
        ASSERT_NO_FATAL_FAILURE(openWindow());
        QCheckBox *notes = child<QCheckBox>("midiNoteEnable");
        notes->setChecked(userState);
        window->setSendPhaseFlag(userState);
        session->setSendPhase(userState);
        addInit();
        addInit();
        rows()->setCurrentRow(0);

        QTest::keyClick(list(), Qt::Key_S);
        EXPECT_EQ(list()->soloRowIndex(), 0);
        EXPECT_FALSE(window->sendPhaseFlag());
        EXPECT_EQ(session->getSendPhase(), 0);
        EXPECT_FALSE(notes->isChecked());
        EXPECT_FALSE(session->getMidiNoteEnabled());

        QTest::keyClick(list(), Qt::Key_S);
        EXPECT_EQ(list()->soloRowIndex(), -1);
        EXPECT_EQ(window->sendPhaseFlag(), userState);
        EXPECT_EQ(session->getSendPhase(), int(userState));
        EXPECT_EQ(notes->isChecked(), userState);
        EXPECT_EQ(session->getMidiNoteEnabled(), userState);
        closeWindow();
    }
}

TEST_F(EfektorListWindow, ClosingTheWindowDuringSoloSavesTheUsersOwnSwitches)
{
    {
        QSettings settings = apptest::korvalaSettings();
        settings.setValue("Korvala/MidiNoteEnabled", true);
        settings.setValue("Korvala/SendPhase", true);
    }
    ASSERT_NO_FATAL_FAILURE(openWindow());
    addInit();
    rows()->setCurrentRow(0);
    list()->setSolo(0);
    ASSERT_FALSE(window->sendPhaseFlag());
    // The added efektor is an unsaved change: the window asks first.
    bool asked = false;
    answerNextDialog([&asked](QWidget *box) {
        asked = box->objectName() == QLatin1String("unsavedChangesBox");
        static_cast<QMessageBox *>(box)->button(QMessageBox::Discard)->click();
    });
    window->close();
    EXPECT_TRUE(asked);
    QSettings settings = apptest::korvalaSettings();
    EXPECT_TRUE(settings.value("Korvala/SendPhase").toBool());
    EXPECT_TRUE(settings.value("Korvala/MidiNoteEnabled").toBool());
}

TEST_F(EfektorListWindow, SceneKeysWorkInTheMainWindow)
{
    ASSERT_NO_FATAL_FAILURE(openWindow());
    window->show();
    // Qt matches window shortcuts in the active window, so the window is exposed and activated
    // before it gets the keys.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    QTest::keyClick(window.get(), Qt::Key_7);
    // Scene indices count from zero: key 7 selects index 6, and W selects index 9, the tenth
    // scene.
    EXPECT_EQ(list()->currentSceneIndex(), 6);
    QTest::keyClick(window.get(), Qt::Key_W);
    EXPECT_EQ(list()->currentSceneIndex(), 9);
}

} // namespace
