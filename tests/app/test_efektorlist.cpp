// The efektor list: adding, numbering, scenes, automatic change, solo, keys,
// renaming, deleting and copying by drop, on real widgets.
#include "efektortestsupport.h"
#include "list_widgets.h"

#include "initefektor.h"
#include "scenebutton.h"

#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace listwidgets;

// Drives an EfektorList by its buttons, keys, rows and public calls, and compares the row texts,
// the window titles and the state of the efektors. Each test builds its own ListFixture, so
// scenes, bar counter and solo start afresh. Scenes count from 1 in SetSelectedScene() and in the
// button names, but from 0 in currentSceneIndex() and sceneEfektors(). The constants are rows of
// the add box, whose row 0 is the caption "Add". Enabled states are read through isEnabled(),
// which fits Init efektors only.
constexpr int AddFunction = 1, AddStep = 2, AddCurve = 3, AddInit = 4;

QStringList titles(const std::vector<Efektor *> &scene)
{
    QStringList texts;
    for (Efektor *e : scene)
        texts << e->windowTitle();
    return texts;
}

// The cast is unchecked, so this may be called only for efektors added with AddInit.
bool isEnabled(Efektor *e)
{
    return static_cast<InitEfektor *>(e)->initEnabled != 0;
}

void clickButton(EfektorList &list, const QString &name)
{
    list.findChild<QAbstractButton *>(name)->click();
}

void setNumber(Efektor *e, int number)
{
    // Setting the value signals a change just as typing does, and the efektor takes its number
    // from that.
    e->findChild<QSpinBox *>(QStringLiteral("portSpinBox"))->setValue(number);
}

} // namespace

TEST(EfektorList, StartsEmptyOnSceneOneWithItsControls)
{
    ListFixture f;
    EXPECT_EQ(f.list->windowTitle(), "Efektor List");
    EXPECT_EQ(f.list->currentSceneIndex(), 0);
    EXPECT_EQ(f.list->soloRowIndex(), -1);
    EXPECT_EQ(f.list->autoChangeInterval(), 0);
    QComboBox *add = addBox(*f.list);
    const QStringList items = {"Add", "MIDI Function Efektor", "MIDI Step Efektor", "MIDI Curve Efektor",
                               "MIDI Init Efektor"};
    ASSERT_EQ(add->count(), items.size());
    for (int i = 0; i < items.size(); ++i)
        EXPECT_EQ(add->itemText(i), items[i]);
    EXPECT_EQ(sceneButton(*f.list, 1)->styleSheet(),
              "background-color: #ffffff; color: #000000; font-weight: bold");
    EXPECT_EQ(sceneButton(*f.list, 16)->styleSheet(),
              "background-color: #0a64e0");
    EXPECT_TRUE(f.list->findChild<QRadioButton *>(QStringLiteral("sceneChangeOff"))->isChecked());
}

TEST(EfektorList, NewEfektorsAreNamedPerKindAndGetTheFirstFreeController)
{
    ListFixture f;
    Efektor *a = f.add(AddInit);
    Efektor *b = f.add(AddInit);
    Efektor *c = f.add(AddInit);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(titles(f.list->sceneEfektors(0)),
              QStringList({"Init Efektor 1", "Init Efektor 2", "Init Efektor 3"}));
    EXPECT_EQ(rowTexts(*f.list), titles(f.list->sceneEfektors(0)));
    EXPECT_EQ(a->outputNumber(), 20);
    EXPECT_EQ(b->outputNumber(), 21);
    EXPECT_EQ(c->outputNumber(), 22);
    EXPECT_TRUE(a->isVisible() && c->isVisible());
    EXPECT_EQ(addBox(*f.list)->currentIndex(), 0);

    // Numbers 21 and 20, in that order, leave 22 as the lowest free one; numbers outside
    // the free controllers (0, 64) take none of them.
    setNumber(a, 21);
    setNumber(b, 20);
    setNumber(c, 0);
    EXPECT_EQ(f.list->getFirstFreePort(), 22);
    EXPECT_EQ(f.add(AddInit)->outputNumber(), 22);

    // Every scene counts: another scene starts its names anew, not its numbers. The
    // numbers after 31 skip the controllers with a meaning (32..84).
    f.list->setSelectedScene(2);
    Efektor *d = f.add(AddInit);
    EXPECT_EQ(d->windowTitle(), "Init Efektor 1");
    EXPECT_EQ(d->outputNumber(), 23);
    for (int number = 24; number <= 31; ++number)
        setNumber(f.add(AddInit), number);
    EXPECT_EQ(f.add(AddInit)->outputNumber(), 85);
}

TEST(EfektorList, DefaultNamesCountTheKindInTheCurrentScene)
{
    ListFixture f;
    // The kinds are mixed on purpose: the seventh efektor is the second Step one and must be
    // called "Step Efektor 2", not 7.
    for (int item : {AddFunction, AddFunction, AddFunction, AddStep, AddCurve, AddInit, AddStep})
        ASSERT_NE(f.add(item), nullptr) << "add box item " << item;
    const QStringList expected = {"Function Efektor 1", "Function Efektor 2", "Function Efektor 3", "Step Efektor 1",
                                  "Curve Efektor 1", "Init Efektor 1", "Step Efektor 2"};
    EXPECT_EQ(titles(f.list->sceneEfektors(0)), expected);
    EXPECT_EQ(rowTexts(*f.list), expected);
    // The type numbers are one less than the add box rows: Function is 0, Step 1, Curve 2 and Init
    // 3.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(f.list->sceneEfektors(0)[i]->efektorType, QList<int>({0, 0, 0, 1, 2, 3, 1})[i]);
}

// New windows tile beside the list (beside the main window while the list is hidden), whole
// on the screen wherever that window stands, covering neither it nor each other while the
// screen has room; then they cascade from the screen's top-left corner.
TEST(EfektorList, NewWindowsTileBesideTheListWithinTheScreen)
{
    struct Case
    {
        const char *where;
        bool listShown;
        double x, y; // the anchor's place, as a share of the free screen
    };
    const Case cases[] = {{"main window top left", false, 0.0, 0.0},
                          {"main window at the right edge", false, 1.0, 0.3},
                          {"list top left", true, 0.0, 0.0},
                          {"list bottom right", true, 1.0, 1.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.where);
        ListFixture f;
        QWidget *anchor = c.listShown ? static_cast<QWidget *>(f.list.get()) : &f.host;
        const QRect area = f.list->screen()->availableGeometry();
        anchor->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(anchor));
        const QSize anchorSize = anchor->frameGeometry().size();
        anchor->move(area.left() + int(c.x * (area.width() - anchorSize.width())),
                     area.top() + int(c.y * (area.height() - anchorSize.height())));
        const QRect beside = anchor->frameGeometry();
        QList<QRect> windows;
        for (int i = 0; i < 12; ++i) {
            Efektor *e = f.add(AddInit);
            const QRect window(e->pos(), e->frameGeometry().size());
            EXPECT_TRUE(area.contains(window))
                << "window " << i << " at " << window.x() << "," << window.y() << " " << window.width() << "x"
                << window.height() << " on " << area.width() << "x" << area.height();
            const bool roomRight = beside.right() + 1 + window.width() <= area.right() + 1;
            if (i == 0 && roomRight) {
                EXPECT_EQ(e->pos(), QPoint(beside.right() + 1, beside.top()));
            }
            bool covers = window.intersects(beside);
            for (const QRect &before : windows)
                covers = covers || window.intersects(before);
            // A window covers another only in the cascade from the screen's top-left corner.
            if (covers) {
                EXPECT_EQ(window.topLeft(), area.topLeft() + QPoint(28, 28) * (i % 8)) << "window " << i;
            }
            windows << window;
        }
    }
}

// A named scene's button shows the name under its number, cut to the button when long; the
// button still names its scene for drops.
TEST(EfektorList, SceneButtonsShowTheScenesNames)
{
    ListFixture f;
    auto *button = sceneButton(*f.list, 3);
    ASSERT_NE(button, nullptr);
    f.list->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.list.get()));
    f.list->nameScene(2, QStringLiteral("Chorus"));
    EXPECT_EQ(button->text(), "Scene 3\nChorus");
    EXPECT_EQ(button->sceneNumber(), 3);
    const QString longName = QStringLiteral("The very long session before the last chorus");
    f.list->nameScene(2, longName);
    const QString shown = button->text().section('\n', 1);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(button->fontMetrics().horizontalAdvance(shown), button->width());
    EXPECT_EQ(button->sceneNumber(), 3);
    f.list->nameScene(2, QString());
    EXPECT_EQ(button->text(), "Scene 3");
}

TEST(EfektorList, LeavingAndEnteringASceneRestoresOnlyTheEnabledEfektors)
{
    ListFixture f;
    Efektor *on = f.add(AddInit);
    Efektor *off = f.add(AddInit);
    on->on_enabledCheckBox_clicked(true);

    clickButton(*f.list, "sceneButton_2");
    EXPECT_EQ(f.list->currentSceneIndex(), 1);
    EXPECT_FALSE(on->isVisible());
    EXPECT_FALSE(off->isVisible());
    EXPECT_FALSE(isEnabled(on));
    EXPECT_FALSE(isEnabled(off));
    EXPECT_EQ(rows(*f.list)->count(), 0);
    EXPECT_EQ(sceneButton(*f.list, 2)->styleSheet(),
              "background-color: #ffffff; color: #000000; font-weight: bold");
    EXPECT_EQ(sceneButton(*f.list, 1)->styleSheet(),
              "background-color: #0a64e0");

    clickButton(*f.list, "sceneButton_1");
    EXPECT_TRUE(on->isVisible());
    EXPECT_TRUE(off->isVisible());
    EXPECT_TRUE(isEnabled(on));
    EXPECT_FALSE(isEnabled(off));
    EXPECT_EQ(rowTexts(*f.list), QStringList({"Init Efektor 1", "Init Efektor 2"}));
}

TEST(EfektorList, AutomaticChangeCountsBarsWithoutResettingTheCounter)
{
    struct Case
    {
        const char *radio;
        int startScene;
        int bars;
        int expectedScene;
    };
    const Case cases[] = {
        {"sceneChangeFour", 16, 3, 16},
        {"sceneChangeFour", 16, 4, 1},
        {"sceneChangeEight", 2, 8, 3},
        {"sceneChangeSixteen", 5, 32, 7},
        {"sceneChangeOff", 3, 20, 3},
    };
    for (const Case &c : cases) {
        ListFixture f;
        clickButton(*f.list, c.radio);
        f.list->setSelectedScene(c.startScene);
        for (int i = 0; i < c.bars; ++i)
            emit f.session.bar(true);
        EXPECT_EQ(f.list->currentSceneIndex() + 1, c.expectedScene) << c.radio << " after " << c.bars;
    }

    // From 16 to 4 after 10 bars: the counter keeps its 10 and the next bar changes.
    ListFixture f;
    clickButton(*f.list, "sceneChangeSixteen");
    for (int i = 0; i < 10; ++i)
        emit f.session.bar(true);
    EXPECT_EQ(f.list->currentSceneIndex(), 0);
    clickButton(*f.list, "sceneChangeFour");
    EXPECT_EQ(f.list->barsCounted(), 10);
    emit f.session.bar(true);
    EXPECT_EQ(f.list->currentSceneIndex(), 1);
    EXPECT_EQ(f.list->barsCounted(), 0);
}

TEST(EfektorList, AutomaticChangeEndsSolo)
{
    ListFixture f(true, true);
    f.add(AddInit);
    rows(*f.list)->setCurrentRow(0);
    f.list->setSolo(0);
    clickButton(*f.list, "sceneChangeFour");
    for (int i = 0; i < 4; ++i)
        emit f.session.bar(true);
    EXPECT_EQ(f.list->currentSceneIndex(), 1);
    EXPECT_EQ(f.list->soloRowIndex(), -1);
    EXPECT_TRUE(f.host.sendPhase());
    EXPECT_TRUE(f.host.midiNoteEnable->isChecked());
}

// Solo on the middle of three efektors, started and ended by the solo button
// or by S in the list or in an efektor window, for both main window states.
TEST(EfektorList, SoloMutesTheOthersAndTheMainWindowAndRestoresThem)
{
    enum How { Button, KeyInList, KeyInEfektor };
    const QColor soloColour(100, 141, 174), mutedColour(20, 38, 60);
    for (How how : {Button, KeyInList, KeyInEfektor}) {
        for (bool mainState : {true, false}) {
            SCOPED_TRACE(testing::Message() << "how " << how << ", main window state " << mainState);
            ListFixture f(mainState, mainState);
            f.session.setSendPhase(mainState);
            Efektor *first = f.add(AddInit);
            Efektor *second = f.add(AddInit);
            Efektor *third = f.add(AddInit);
            first->on_enabledCheckBox_clicked(true);
            third->on_enabledCheckBox_clicked(true);
            rows(*f.list)->setCurrentRow(1);

            auto toggle = [&] {
                if (how == Button)
                    clickButton(*f.list, "soloButton");
                else if (how == KeyInList)
                    QTest::keyClick(f.list.get(), Qt::Key_S);
                else
                    QTest::keyClick(second, Qt::Key_S);
            };
            toggle();
            EXPECT_EQ(f.list->soloRowIndex(), 1);
            EXPECT_FALSE(isEnabled(first));
            EXPECT_TRUE(isEnabled(second));
            EXPECT_FALSE(isEnabled(third));
            EXPECT_EQ(rows(*f.list)->item(0)->foreground().color(), mutedColour);
            EXPECT_EQ(rows(*f.list)->item(1)->foreground().color(), soloColour);
            EXPECT_EQ(rows(*f.list)->item(2)->foreground().color(), mutedColour);
            EXPECT_FALSE(f.host.sendPhase());
            EXPECT_FALSE(f.host.midiNoteEnable->isChecked());
            EXPECT_EQ(f.session.getSendPhase(), 0);
            // Recolouring the rows renamed nothing.
            EXPECT_EQ(titles(f.list->sceneEfektors(0)),
                      QStringList({"Init Efektor 1", "Init Efektor 2", "Init Efektor 3"}));

            toggle();
            EXPECT_EQ(f.list->soloRowIndex(), -1);
            EXPECT_TRUE(isEnabled(first));
            EXPECT_FALSE(isEnabled(second));
            EXPECT_TRUE(isEnabled(third));
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(rows(*f.list)->item(i)->foreground().color(), soloColour);
            EXPECT_EQ(f.host.sendPhase(), mainState);
            EXPECT_EQ(f.host.midiNoteEnable->isChecked(), mainState);
            EXPECT_EQ(f.session.getSendPhase(), int(mainState));
        }
    }
}

TEST(EfektorList, SoloWithoutAValidRowDoesNothing)
{
    ListFixture f;
    f.add(AddInit);
    rows(*f.list)->setCurrentRow(-1);
    QTest::keyClick(f.list.get(), Qt::Key_S);
    f.list->setSolo(5);
    EXPECT_EQ(f.list->soloRowIndex(), -1);
    EXPECT_TRUE(f.host.midiNoteEnable->isChecked());
}

TEST(EfektorList, EscapeClosesNeitherTheListNorAnEfektorWindow)
{
    ListFixture f;
    f.list->show();
    Efektor *e = f.add(AddInit);
    QTest::keyClick(f.list.get(), Qt::Key_Escape);
    QTest::keyClick(e, Qt::Key_Escape);
    EXPECT_TRUE(f.list->isVisible());
    EXPECT_TRUE(e->isVisible());
}

TEST(EfektorList, SceneKeysWorkInEveryWindowOfTheApplication)
{
    struct Case
    {
        Qt::Key key;
        int scene;
    };
    const Case cases[] = {{Qt::Key_1, 1}, {Qt::Key_5, 5}, {Qt::Key_8, 8}, {Qt::Key_Q, 9},
                          {Qt::Key_T, 13}, {Qt::Key_I, 16}};
    ListFixture f;
    f.host.show();
    f.list->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.host));
    for (const Case &c : cases) {
        for (QWidget *target : {static_cast<QWidget *>(&f.host), static_cast<QWidget *>(f.list.get())}) {
            f.list->setSelectedScene(c.scene == 1 ? 2 : 1);
            target->activateWindow();
            QTest::keyClick(target, c.key);
            EXPECT_EQ(f.list->currentSceneIndex() + 1, c.scene)
                << QKeySequence(c.key).toString().toStdString() << " in " << target->metaObject()->className();
        }
    }
}

// A scene switch takes the focus out of an efektor's number field: the next scene key
// switches the scene instead of typing into the field of a window of the new scene.
TEST(EfektorList, ASceneKeyAfterASwitchFromAFieldSelectsTheScene)
{
    struct Case
    {
        const char *how;
        std::function<void(ListFixture &)> switchToSceneTwo;
    };
    const Case cases[] = {
        {"scene button", [](ListFixture &f) { clickButton(*f.list, "sceneButton_2"); }},
        {"auto change", [](ListFixture &f) {
             f.list->findChild<QRadioButton *>(QStringLiteral("sceneChangeFour"))->click();
             for (int bar = 0; bar < 4; ++bar)
                 f.list->autoChangeScene();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        ListFixture f;
        f.host.show();
        f.list->show();
        Efektor *first = f.add(AddInit);
        f.list->setSelectedScene(2);
        Efektor *second = f.add(AddInit);
        // Each window keeps the field last used in it, and gives it the focus when it is
        // shown and activated again.
        auto focusField = [](Efektor *e) {
            QSpinBox *field = e->findChild<QSpinBox *>(QStringLiteral("portSpinBox"));
            e->activateWindow();
            field->setFocus();
            return QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }, 1000);
        };
        ASSERT_TRUE(focusField(second));
        f.list->setSelectedScene(1);
        ASSERT_TRUE(focusField(first));
        // In a number field a digit is the field's, not a scene key.
        first->findChild<QSpinBox *>(QStringLiteral("portSpinBox"))->selectAll();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_5);
        ASSERT_EQ(f.list->currentSceneIndex(), 0);
        EXPECT_EQ(first->outputNumber(), 5);

        c.switchToSceneTwo(f);
        ASSERT_EQ(f.list->currentSceneIndex(), 1);
        // The window system's activations of the windows shown and hidden come in here.
        QTest::qWait(50);
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        const int channel = second->channel;
        const int number = second->outputNumber();
        QTest::keyClick(focus, Qt::Key_3);
        EXPECT_EQ(f.list->currentSceneIndex(), 2) << "focus in " << focus->metaObject()->className() << " "
                                                  << focus->objectName().toStdString();
        EXPECT_EQ(int(second->channel), channel);
        EXPECT_EQ(second->outputNumber(), number);
    }
}

TEST(EfektorList, EditingARowRenamesItsWindowButNeverToAnEmptyTitle)
{
    ListFixture f;
    Efektor *e = f.add(AddInit);
    QListWidgetItem *item = rows(*f.list)->item(0);
    // Setting the text signals an item change, the same path an edit in the row takes.
    item->setText(QStringLiteral("Filter sweep"));
    EXPECT_EQ(e->windowTitle(), "Filter sweep");
    // Text of spaces or tabs counts as empty too. The row must go back to the old title, or the
    // list and the window would disagree.
    for (const char *blank : {"", "   ", "\t"}) {
        item->setText(QString::fromLatin1(blank));
        EXPECT_EQ(e->windowTitle(), "Filter sweep") << "renamed to \"" << blank << "\"";
        EXPECT_EQ(item->text(), "Filter sweep");
    }
}

TEST(EfektorList, DeleteRemovesTheCurrentRowsEfektor)
{
    ListFixture f;
    Efektor *a = f.add(AddInit);
    f.add(AddInit);
    Efektor *c = f.add(AddInit);
    // A QPointer turns null when its object is destroyed, so it can be asked after the deletion,
    // where a plain pointer would dangle.
    QPointer<Efektor> middle = f.list->sceneEfektors(0)[1];

    // Without a current row the button must delete nothing.
    rows(*f.list)->setCurrentRow(-1);
    clickButton(*f.list, "deleteEfektor");
    EXPECT_EQ(f.list->sceneEfektors(0).size(), 3u);

    rows(*f.list)->setCurrentRow(1);
    clickButton(*f.list, "deleteEfektor");
    EXPECT_TRUE(middle.isNull());
    EXPECT_EQ(f.list->sceneEfektors(0), (std::vector<Efektor *>{a, c}));
    // The efektors left keep their names: the third stays "Init Efektor 3" and does not move up to
    // 2.
    EXPECT_EQ(rowTexts(*f.list), QStringList({"Init Efektor 1", "Init Efektor 3"}));
}

TEST(EfektorList, DeletingTheSoloedEfektorEndsSolo)
{
    ListFixture f;
    Efektor *a = f.add(AddInit);
    f.add(AddInit);
    a->on_enabledCheckBox_clicked(true);
    rows(*f.list)->setCurrentRow(1);
    f.list->setSolo(1);
    EXPECT_FALSE(isEnabled(a));
    clickButton(*f.list, "deleteEfektor");
    EXPECT_EQ(f.list->soloRowIndex(), -1);
    EXPECT_TRUE(isEnabled(a));
    EXPECT_TRUE(f.host.midiNoteEnable->isChecked());
}

namespace {

} // namespace

TEST(EfektorList, DroppingARowOnAnotherSceneAddsASilentHiddenCopy)
{
    ListFixture f;
    f.add(AddInit);
    InitEfektor *source = static_cast<InitEfektor *>(f.add(AddInit));
    source->on_enabledCheckBox_clicked(true);
    setNumber(source, 42);
    rows(*f.list)->item(1)->setText(QStringLiteral("Synth patch"));
    rows(*f.list)->setCurrentRow(1);

    // Shift proposes a move; the drop is still taken as a copy.
    EXPECT_EQ(dropOnScene(*f.list, 3, Qt::ShiftModifier), Qt::CopyAction);
    EXPECT_EQ(rowTexts(*f.list), QStringList({"Init Efektor 1", "Synth patch"}));
    ASSERT_EQ(f.list->sceneEfektors(2).size(), 1u);
    InitEfektor *copy = static_cast<InitEfektor *>(f.list->sceneEfektors(2)[0]);
    EXPECT_EQ(copy->windowTitle(), "Synth patch");
    EXPECT_EQ(copy->initNumber, 42);
    EXPECT_FALSE(copy->isVisible());
    // Hidden scenes stay silent; the copy takes the source's state on entry.
    EXPECT_FALSE(isEnabled(copy));
    f.list->setSelectedScene(3);
    EXPECT_TRUE(copy->isVisible());
    EXPECT_TRUE(isEnabled(copy));
    EXPECT_EQ(rowTexts(*f.list), QStringList({"Synth patch"}));
}

TEST(EfektorList, DroppingOnTheCurrentSceneAddsASecondEfektorThere)
{
    ListFixture f;
    f.add(AddInit);
    rows(*f.list)->item(0)->setText(QStringLiteral("Intro"));
    rows(*f.list)->setCurrentRow(0);
    EXPECT_EQ(dropOnScene(*f.list, 1), Qt::CopyAction);
    // The copy keeps the exact title, with no number added, so two rows may share a name.
    EXPECT_EQ(titles(f.list->sceneEfektors(0)), QStringList({"Intro", "Intro"}));
    EXPECT_EQ(rowTexts(*f.list), QStringList({"Intro", "Intro"}));
    EXPECT_TRUE(f.list->sceneEfektors(0)[1]->isVisible());
}

TEST(EfektorList, DropWithoutACurrentRowCopiesNothing)
{
    ListFixture f;
    f.add(AddInit);
    rows(*f.list)->setCurrentRow(-1);
    // An ignored drop tells the dragging side that nothing was taken, so its row stays.
    EXPECT_EQ(dropOnScene(*f.list, 2), Qt::IgnoreAction);
    EXPECT_TRUE(f.list->sceneEfektors(1).empty());
}

TEST(EfektorList, TypingATitleInTheRowEditorChangesNoScene)
{
    ListFixture f;
    f.host.show();
    f.list->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.list.get()));
    Efektor *e = f.add(AddInit);
    f.list->activateWindow();
    rows(*f.list)->editItem(rows(*f.list)->item(0));
    // The item delegate creates the line edit when editing starts, so it can be looked up only
    // after editItem().
    QLineEdit *editor = rows(*f.list)->findChild<QLineEdit *>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("Q1 intro 8"));
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents(); // the delegate commits on a queued call
    EXPECT_EQ(f.list->currentSceneIndex(), 0);
    EXPECT_EQ(e->windowTitle(), "Q1 intro 8");
}

TEST(EfektorList, SInAnActiveEfektorWindowSolosThatEfektor)
{
    ListFixture f;
    f.host.show();
    f.list->show();
    f.add(AddInit);
    Efektor *second = f.add(AddInit);
    f.add(AddInit);
    // The current row is a different one, so the key must find the efektor by its window and make
    // its row current.
    rows(*f.list)->setCurrentRow(0);
    second->activateWindow();
    // Waits until the window is active, since a key sent earlier could be judged against another
    // active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(second));
    QTest::keyClick(second, Qt::Key_S);
    EXPECT_EQ(rows(*f.list)->currentRow(), 1);
    EXPECT_EQ(f.list->soloRowIndex(), 1);
    EXPECT_TRUE(isEnabled(second));
}

// The list is a view over its project: an edit made on the project directly shows in the
// rows, the windows and the scene buttons, each window showing the model in its place.
TEST(EfektorList, FollowsEveryEditMadeOnItsProject)
{
    ListFixture f;
    f.add(AddInit);
    f.add(AddFunction);
    Project &project = f.list->project();

    const QByteArray record = project.record(0, 0);
    project.take(0, 0);
    EXPECT_EQ(rowTexts(*f.list), QStringList({"Function Efektor 1"}));
    ASSERT_EQ(f.list->sceneEfektors(0).size(), 1u);

    project.insert(0, 1, project.fromRecord(record));
    EXPECT_EQ(rowTexts(*f.list), QStringList({"Function Efektor 1", "Init Efektor 1"}));
    ASSERT_EQ(f.list->sceneEfektors(0).size(), 2u);
    for (int row = 0; row < 2; ++row)
        EXPECT_EQ(f.list->sceneEfektors(0)[row]->model(), project.scene(0)[row].get());
    EXPECT_TRUE(f.list->sceneEfektors(0)[1]->isVisible());

    project.insert(2, 0, project.newModel(EfektorModel::InitType, 2));
    EXPECT_EQ(rows(*f.list)->count(), 2) << "another scene's efektor has no row here";
    ASSERT_EQ(f.list->sceneEfektors(2).size(), 1u);
    EXPECT_FALSE(f.list->sceneEfektors(2)[0]->isVisible());

    project.setSceneName(2, QStringLiteral("Bridge"));
    EXPECT_TRUE(sceneButton(*f.list, 3)->text().contains("Bridge"));

    project.clear();
    EXPECT_EQ(rows(*f.list)->count(), 0);
    for (int scene = 0; scene < Project::SceneCount; ++scene)
        EXPECT_TRUE(f.list->sceneEfektors(scene).empty());
}
