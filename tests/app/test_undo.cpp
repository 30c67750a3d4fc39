// Undo and redo of the user's edits of a project, on real widgets: every edit comes back
// as it was, settings and window place included, and goes again on redo.
#include "efektortestsupport.h"
#include "list_widgets.h"

#include "initefektor.h"
#include "scenebutton.h"

#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace listwidgets;

// Values handed to the fixture's add(). The result of adding AddInit is cast to InitEfektor
// without a check, so 4 has to keep meaning that kind.
constexpr int AddFunction = 1, AddInit = 4;

// Types into a number field as a user does: all of it replaced, then Return.
void typeInto(QSpinBox *field, const QString &text)
{
    // Selecting everything makes the first key replace the old number instead of adding digits to
    // it. Return ends the entry, and the short wait lets the event loop run what the edit queued
    // before the caller looks at the result.
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
    QTest::qWait(5);
}

// Two init efektors and a function efektor in scene 1, the second init with settings of
// its own, its window moved by hand.
struct EditFixture : ListFixture
{
    EditFixture()
    {
        host.show();
        list->show();
        f1 = add(AddInit);
        second = static_cast<InitEfektor *>(add(AddInit));
        add(AddFunction);
        typeInto(second->findChild<QSpinBox *>(QStringLiteral("chanSpinBox")), QStringLiteral("9"));
        typeInto(second->findChild<QSpinBox *>(QStringLiteral("valueSpinBox")), QStringLiteral("77"));
        // Moved relative to where it opened, so a window brought back at its first position would
        // not match.
        second->move(second->pos() + QPoint(31, 17));
        // Row 1 is the second init efektor, as rows follow the order of adding. Changing the
        // item's text is the rename.
        rows(*list)->item(1)->setText(QStringLiteral("Bass filter"));
    }
    Efektor *f1;
    InitEfektor *second;
};

} // namespace

TEST(Undo, EveryEditGoesBackAsItWasAndComesAgainOnRedo)
{
    struct Case
    {
        const char *edit;
        std::function<void(EditFixture &)> make;
    };
    const Case cases[] = {
        {"add", [](EditFixture &f) { f.add(AddInit); }},
        {"remove", [](EditFixture &f) {
             rows(*f.list)->setCurrentRow(1);
             deleteButton(*f.list)->click();
         }},
        {"copy to another scene", [](EditFixture &f) {
             rows(*f.list)->setCurrentRow(1);
             dropOnScene(*f.list, 4);
         }},
        {"rename", [](EditFixture &f) { rows(*f.list)->item(0)->setText(QStringLiteral("Lights")); }},
        {"typed number", [](EditFixture &f) {
             typeInto(f.second->findChild<QSpinBox *>(QStringLiteral("portSpinBox")), QStringLiteral("64"));
         }},
        {"enabled switch", [](EditFixture &f) {
             QTest::mouseClick(f.second->findChild<QCheckBox *>(QStringLiteral("enabledCheckBox")), Qt::LeftButton);
             QTest::qWait(5);
         }},
        {"scene name", [](EditFixture &f) {
             QLineEdit *name = f.list->findChild<QLineEdit *>(QStringLiteral("sceneNameEdit"));
             name->setFocus();
             QTest::keyClicks(name, QStringLiteral("Chorus"));
             QTest::keyClick(name, Qt::Key_Return);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.edit);
        EditFixture f;
        QUndoStack *undo = f.list->undoStack();
        const QByteArray before = projectText(*f.list);
        const QStringList rowsBefore = rowTexts(*f.list);
        const int steps = undo->count();
        c.make(f);
        const QByteArray after = projectText(*f.list);
        const QStringList rowsAfter = rowTexts(*f.list);
        ASSERT_NE(after, before) << "the edit changed nothing";
        EXPECT_EQ(undo->count(), steps + 1);

        undo->undo();
        EXPECT_EQ(projectText(*f.list), before);
        EXPECT_EQ(rowTexts(*f.list), rowsBefore);
        undo->redo();
        EXPECT_EQ(projectText(*f.list), after);
        EXPECT_EQ(rowTexts(*f.list), rowsAfter);
    }
}

// The removed efektor comes back as a working window with its settings, in its row and
// its place; moving a window, solo and scene changes are no edits of their own.
TEST(Undo, ARemovedEfektorComesBackWithItsSettings)
{
    EditFixture f;
    QUndoStack *undo = f.list->undoStack();
    const QPoint place = f.second->pos();
    rows(*f.list)->setCurrentRow(1);
    deleteButton(*f.list)->click();
    ASSERT_EQ(f.list->sceneEfektors(0).size(), 2u);

    undo->undo();
    ASSERT_EQ(f.list->sceneEfektors(0).size(), 3u);
    auto *back = static_cast<InitEfektor *>(f.list->sceneEfektors(0)[1]);
    EXPECT_EQ(back->windowTitle(), "Bass filter");
    EXPECT_EQ(back->pos(), place);
    EXPECT_TRUE(back->isVisible());
    EXPECT_EQ(back->findChild<QSpinBox *>(QStringLiteral("chanSpinBox"))->value(), 9);
    EXPECT_EQ(back->findChild<QSpinBox *>(QStringLiteral("valueSpinBox"))->value(), 77);
    EXPECT_EQ(rowTexts(*f.list)[1], "Bass filter");

    const int steps = undo->count();
    const int index = undo->index();
    back->move(back->pos() + QPoint(5, 5));
    QTest::mouseClick(back, Qt::LeftButton);
    QTest::qWait(5);
    EXPECT_EQ(undo->index(), index) << "moving a window is no edit";
    f.list->setSolo(1);
    f.list->removeSolo();
    sceneButton(*f.list, 3)->click();
    sceneButton(*f.list, 1)->click();
    QTest::qWait(5);
    EXPECT_EQ(undo->count(), steps);
    EXPECT_EQ(undo->index(), index);
    EXPECT_TRUE(undo->canRedo()) << "the removal can still be made again";
}
