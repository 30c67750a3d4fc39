// Edits a performer makes on a real desktop (Xvfb and openbox, real pointer and keys):
// undo and redo of each efektor kind's settings in its own window, and the MIDI map
// dialog, which leaves the main window and the meter's MIDI running and takes a typed
// number only when its edit ends.
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QToolButton>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "apprig.h"
#include "braziercurve.h"
#include "desktop_rig.h"
#include "list_widgets.h"
#include "efektor.h"
#include "efektorlist.h"
#include "mainwindow.h"
#include "midimapping.h"
#include "valuegraph.h"

namespace {

class DesktopEdits : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QSettings settings(QStringLiteral("Lindqvo"), QStringLiteral("Korvala"));
        settings.clear();
        settings.sync();
        clicks = &rig.makePlayer("desktop-clicks");
        ASSERT_TRUE(rig.start());
        session = rig.core.get();
        window.reset(new MainWindow(rig.releaseBridge()));
        ASSERT_TRUE(desktop::showAndWait(window.get()));
    }
    void TearDown() override { window.reset(); }

    template <class T> T *child(QWidget *parent, const char *name) const
    {
        return parent->findChild<T *>(QString::fromLatin1(name));
    }
    EfektorList *efektorList() const { return listwidgets::listOf(window.get()); }

    // Replaces a number field's text as a user does: click into it, select all, type, Return.
    static void typeNumber(QAbstractSpinBox *field, const QString &digits)
    {
        desktop::click(field);
        desktop::key(QStringLiteral("ctrl+a"));
        desktop::type(digits);
        desktop::key(QStringLiteral("Return"));
    }

    apptest::EngineRig rig;
    rig::JackPlayer *clicks = nullptr;
    Session *session = nullptr;
    std::unique_ptr<MainWindow> window;
};

struct KindEdit
{
    const char *kind;
    int addItem;   // the "Add" box's item
    // Makes one edit in the efektor's window with the real pointer and keys.
    std::function<void(Efektor *)> edit;
};

// Each kind: adding it is one undo step and showing its window none; one edit in its window
// is one more step; Ctrl+Z and Ctrl+Shift+Z then take the settings back and forth again and
// again, in the same window at the same place.
TEST_F(DesktopEdits, UndoAndRedoOfEveryKindThroughItsWindow)
{
    const KindEdit kinds[] = {
        {"function", 1, [](Efektor *e) { typeNumber(e->findChild<QSpinBox *>(QStringLiteral("controllerBox")), "45"); }},
        {"step", 2,
         [](Efektor *e) {
             // A click into the graph's first column, near its top: the first step's value.
             auto *graph = e->findChild<ValueGraph *>(QStringLiteral("valueGraph"));
             desktop::clickAt(graph->mapToGlobal(QPoint(graph->width() / 8, graph->height() / 5)));
         }},
        {"curve", 3,
         [](Efektor *e) {
             // A click on the curve editor away from its nodes adds a node there.
             auto *curve = e->findChild<BrazierCurve *>(QStringLiteral("curveDisplay"));
             desktop::clickAt(curve->mapToGlobal(QPoint(curve->width() / 3, curve->height() / 5)));
         }},
        {"init", 4, [](Efektor *e) { typeNumber(e->findChild<QSpinBox *>(QStringLiteral("valueSpinBox")), "77"); }},
    };
    EfektorList *list = efektorList();
    ASSERT_NE(list, nullptr);
    QUndoStack *undo = list->undoStack();
    for (const KindEdit &k : kinds) {
        SCOPED_TRACE(k.kind);
        undo->setClean();   // no question about the last kind's project
        window->findChild<QAction *>(QStringLiteral("newProjectAction"))->trigger();
        ASSERT_TRUE(desktop::showAndWait(list));
        ASSERT_EQ(undo->count(), 0);
        listwidgets::addBox(*list)->setCurrentIndex(k.addItem);
        ASSERT_EQ(list->sceneEfektors(0).size(), 1u);
        QPointer<Efektor> efektor = list->sceneEfektors(0).front();
        ASSERT_TRUE(desktop::showAndWait(efektor));
        desktop::click(efektor);   // the user brings it to the front: no edit
        desktop::settle(0.5);
        EXPECT_EQ(undo->count(), 1) << "adding is one step, opening its window none: "
                                    << undo->undoText().toStdString();
        const QByteArray before = efektor->model()->settings();
        const QPoint place = efektor->pos();

        k.edit(efektor);
        desktop::settle(0.3);
        const QByteArray after = efektor->model()->settings();
        ASSERT_NE(after, before) << "the edit changed nothing";
        EXPECT_EQ(undo->count(), 2) << "one step for the edit: " << undo->undoText().toStdString();

        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            desktop::key(QStringLiteral("ctrl+z"));
            ASSERT_FALSE(efektor.isNull()) << "undo made the window anew";
            EXPECT_EQ(efektor->model()->settings(), before);
            EXPECT_TRUE(undo->canRedo());
            EXPECT_EQ(undo->index(), 1);
            desktop::key(QStringLiteral("ctrl+shift+z"));
            ASSERT_FALSE(efektor.isNull()) << "redo made the window anew";
            EXPECT_EQ(efektor->model()->settings(), after);
            EXPECT_EQ(undo->index(), 2);
            EXPECT_EQ(undo->count(), 2) << "undo and redo make no steps of their own";
            EXPECT_EQ(efektor->pos(), place) << "the window stays where it is";
            EXPECT_TRUE(efektor->isVisible());
        }
        desktop::screenshot(efektor, QStringLiteral("undo-%1").arg(QLatin1String(k.kind)));
    }
}

// The map button opens the dialog beside the window: the main window still takes clicks,
// the beat notes go on while it is open, and a typed controller number goes out only when
// its edit ends (Return, or a click into another field), never digit by digit.
TEST_F(DesktopEdits, MidiMapDialogLeavesTheWindowAndTheNotesRunning)
{
    // A fresh install sends no beat notes: the performer switches them on.
    ASSERT_TRUE(apptest::switchMidiEventsOn(window.get()));
    apptest::feedStream(*clicks);
    clicks->play(rig::clickTrack(120, 40).samples);
    auto beatNotes = [this] { return apptest::countNoteOn(rig.midi().takeNew(), 65); };
    int heard = 0;
    ASSERT_TRUE(desktop::waitUntil([&] { return (heard += beatNotes()) > 0; }, 15)) << "no beat note before opening";

    desktop::click(window->findChild<QToolButton *>(QStringLiteral("midiMapButton")));
    ASSERT_TRUE(desktop::waitUntil([&] { return window->findChild<MidiMapping *>() != nullptr; }, 3));
    auto *dialog = window->findChild<MidiMapping *>();
    ASSERT_TRUE(desktop::showAndWait(dialog));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The dialog stands beside the window, which still takes the user's clicks.
    dialog->move(window->frameGeometry().right() + 20, window->y());
    desktop::settle(0.5);
    beatNotes();
    desktop::settle(1.6);
    EXPECT_GE(beatNotes(), 2) << "beat notes while the dialog is open";
    auto *clockBox = window->findChild<QCheckBox *>(QStringLiteral("midiClockEnable"));
    const bool clockBefore = clockBox->isChecked();
    desktop::click(clockBox);
    EXPECT_NE(clockBox->isChecked(), clockBefore) << "the main window took no click";
    desktop::click(clockBox);

    auto *controller = dialog->findChild<QSpinBox *>(QStringLiteral("beatControllerNumber"));
    const int before = session->getMidiMap().controllers[Session::Beat];
    ASSERT_NE(before, 20);
    desktop::click(controller);
    desktop::key(QStringLiteral("ctrl+a"));
    rig.midi().takeNew();
    for (const char *digit : {"2", "0"}) {
        desktop::type(QLatin1String(digit));
        EXPECT_EQ(session->getMidiMap().controllers[Session::Beat], before) << "after typing " << digit;
    }
    desktop::key(QStringLiteral("Return"));
    EXPECT_EQ(session->getMidiMap().controllers[Session::Beat], 20);
    desktop::settle(0.5);
    for (const rig::MidiMessage &m : rig.midi().takeNew())
        EXPECT_FALSE((m.bytes[0] & 0xF0) == 0xB0 && m.bytes.size() > 1 && m.bytes[1] == 2)
            << "a message on controller 2, passed on the way to 20";

    desktop::key(QStringLiteral("ctrl+a"));
    desktop::type(QStringLiteral("31"));
    EXPECT_EQ(session->getMidiMap().controllers[Session::Beat], 20);
    desktop::click(dialog->findChild<QSpinBox *>(QStringLiteral("barControllerNumber")));
    EXPECT_EQ(session->getMidiMap().controllers[Session::Beat], 31) << "leaving the field ends the edit";
    desktop::screenshot(dialog, QStringLiteral("midi-map-open"));

    desktop::click(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close));
    EXPECT_TRUE(desktop::waitUntil([&] { return window->findChild<MidiMapping *>() == nullptr; }, 3));
}

} // namespace
