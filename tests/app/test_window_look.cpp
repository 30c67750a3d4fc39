// Every window as the user sees it under the application's style sheet: a real title,
// texts that are not cut off, no white patches in the dark look, and controls that say
// what they do when the pointer rests on them.
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDial>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStyleOptionMenuItem>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <vector>

#include "aboutdialog.h"
#include "advancedsettings.h"
#include "audioerrordialog.h"
#include "efektor.h"
#include "efektorlist.h"
#include "helpwindow.h"
#include "midierrordialog.h"
#include "midimapping.h"
#include "nomusicdialog.h"
#include "settingsdialog.h"
#include "windowrig.h"

namespace {

// Room a window manager takes from the title bar for the icon and the close, maximise and
// minimise buttons.
constexpr int titleBarButtonsWidth = 96;
// Horizontal padding of buttons in the style sheet, each side.
constexpr int buttonPadding = 2;

struct OpenWindow
{
    QString name;
    QWidget *window;
    std::shared_ptr<QWidget> owned;  // null for windows the main window owns
};

// Interactive controls of a window: what can be clicked, dragged, typed into or chosen.
bool isControl(const QWidget *w)
{
    return qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QAbstractSlider *>(w)
           || qobject_cast<const QComboBox *>(w) || qobject_cast<const QAbstractSpinBox *>(w)
           || qobject_cast<const QLineEdit *>(w) || qobject_cast<const QAbstractItemView *>(w);
}

// The tip Qt shows over a widget: its own, or else that of the nearest parent inside the
// window that has one (a dialog's button box speaks for its buttons).
QString shownToolTip(const QWidget *w, const QWidget *window)
{
    for (; w && w != window; w = w->parentWidget()) {
        if (!w->toolTip().trimmed().isEmpty())
            return w->toolTip();
    }
    return {};
}

bool shownIn(const QWidget *w, const QWidget *window)
{
    return w->isVisibleTo(window) && w->window() == window;
}

// The width the text of a label or button has to itself, and the text; an empty text for
// widgets that show none (pictures, word-wrapped or rich text that flows onto more lines).
struct TextRoom
{
    QString text;
    int width = 0;
};

QRect buttonContents(const QAbstractButton *button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    if (qobject_cast<const QCheckBox *>(button))
        return button->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, button);
    if (qobject_cast<const QRadioButton *>(button))
        return button->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, button);
    if (qobject_cast<const QPushButton *>(button))
        return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    // Tool buttons have no frame in the dark look, only the style sheet's padding.
    return button->rect().adjusted(buttonPadding, 0, -buttonPadding, 0);
}

TextRoom textRoom(const QWidget *w)
{
    if (const auto *label = qobject_cast<const QLabel *>(w)) {
        if (label->wordWrap() || label->textFormat() == Qt::RichText || label->text().contains('\n'))
            return {};
        return {label->text(), label->contentsRect().width() - 2 * label->margin() - label->indent()};
    }
    if (const auto *button = qobject_cast<const QAbstractButton *>(w)) {
        // Mnemonic markers are not drawn.
        QString text = button->text();
        text.remove('&');
        int width = buttonContents(button).width();
        if (!button->icon().isNull() && !text.isEmpty())
            width -= button->iconSize().width() + 4;
        return {text, width};
    }
    return {};
}

// White or the light grey of a light platform theme (buttons and dials are #efefef there).
bool isWhite(const QColor &colour)
{
    return colour.lightness() >= 230;
}

// The colours a widget fills its own area with: the viewport of lists and text views, the
// field of edits and spin boxes, the knob of a dial.
std::vector<std::pair<const char *, QColor>> filledColours(const QWidget *w)
{
    std::vector<std::pair<const char *, QColor>> colours;
    if (const auto *area = qobject_cast<const QAbstractScrollArea *>(w)) {
        const QWidget *viewport = area->viewport();
        colours.emplace_back("viewport", viewport->palette().color(viewport->backgroundRole()));
    }
    if (qobject_cast<const QAbstractSpinBox *>(w) || qobject_cast<const QLineEdit *>(w))
        colours.emplace_back("field", w->palette().color(QPalette::Base));
    if (qobject_cast<const QDial *>(w))
        colours.emplace_back("knob", w->palette().color(QPalette::Button));
    if (qobject_cast<const QDialog *>(w) || w->autoFillBackground())
        colours.emplace_back("background", w->palette().color(w->backgroundRole()));
    return colours;
}

class WindowLook : public apptest::WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        QFile css(QStringLiteral(":/ticker.css"));
        ASSERT_TRUE(css.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(QString::fromLatin1(css.readAll()));
        ASSERT_NO_FATAL_FAILURE(openWindow());
    }
    void TearDown() override
    {
        windows.clear();
        WindowTest::TearDown();
        qApp->setStyleSheet(QString());
    }

    EfektorList *efektorList() { return window->getEfektorList(); }

    // Adds one efektor of each kind through the "Add" box, as the user does.
    std::vector<Efektor *> addOneOfEachKind()
    {
        auto *add = efektorList()->findChild<QComboBox *>(QStringLiteral("addBox"));
        for (int item = 1; item < add->count(); ++item)
            add->setCurrentIndex(item);
        return efektorList()->sceneEfektors(efektorList()->currentSceneIndex());
    }

    template <class Dialog, class... Args> void open(const char *name, Args &&...args)
    {
        auto dialog = std::make_shared<Dialog>(std::forward<Args>(args)...);
        windows.push_back({QString::fromLatin1(name), dialog.get(), dialog});
    }

    // Every window of the application, shown and laid out.
    void openEveryWindow()
    {
        windows.push_back({QStringLiteral("main window"), window.get(), nullptr});
        open<SettingsDialog>("settings", session, window.get());
        open<AdvancedSettings>("input channels", window.get(), session);
        open<MidiMapping>("MIDI mapping", session, window.get());
        windows.push_back({QStringLiteral("silence settings"), window->silenceDialog(), nullptr});
        open<AboutDialog>("about", session, window.get());
        open<MidiErrorDialog>("no MIDI error");
        open<AudioErrorDialog>("audio error");
        windows.push_back({QStringLiteral("efektor list"), efektorList(), nullptr});
        for (Efektor *efektor : addOneOfEachKind())
            windows.push_back({efektor->windowTitle(), efektor, nullptr});
        windows.push_back({QStringLiteral("help"), HelpWindow::showSection(window.get(), QString()), nullptr});
        for (const OpenWindow &w : windows) {
            w.window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window)) << w.name.toStdString();
        }
    }

    std::vector<OpenWindow> windows;
};

TEST_F(WindowLook, EveryWindowHasATitleThatFitsItsTitleBar)
{
    openEveryWindow();
    for (const OpenWindow &w : windows) {
        const QString title = w.window->windowTitle();
        EXPECT_FALSE(title.trimmed().isEmpty()) << w.name.toStdString() << " has no title";
        EXPECT_NE(title.toStdString(), "Dialog") << w.name.toStdString();
        const int needed = w.window->fontMetrics().horizontalAdvance(title) + titleBarButtonsWidth;
        EXPECT_GE(w.window->width(), needed)
            << w.name.toStdString() << ": \"" << title.toStdString() << "\" needs " << needed << " pixels";
    }
}

TEST_F(WindowLook, TextsAreNotCutOff)
{
    openEveryWindow();
    for (const OpenWindow &w : windows) {
        for (const QWidget *child : w.window->findChildren<QWidget *>()) {
            if (!shownIn(child, w.window))
                continue;
            const TextRoom room = textRoom(child);
            if (room.text.isEmpty())
                continue;
            const int needed = child->fontMetrics().horizontalAdvance(room.text);
            EXPECT_LE(needed, room.width) << w.name.toStdString() << ": " << child->objectName().toStdString()
                                          << " \"" << room.text.toStdString() << "\" needs " << needed
                                          << " pixels, has " << room.width;
        }
    }
}

// An item whose text needs more than the open list's width is shown shortened ("MIDI
// Func...n Efektor"); a list drawn as a menu also keeps room for check marks.
TEST_F(WindowLook, ChoicesOfTheAddBoxAreShownWhole)
{
    auto *add = efektorList()->findChild<QComboBox *>(QStringLiteral("addBox"));
    efektorList()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(efektorList()));
    add->showPopup();
    QAbstractItemView *view = add->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    const bool drawnAsMenu = view->itemDelegate()->inherits("QComboMenuDelegate");
    for (int row = 0; row < add->count(); ++row) {
        const QString text = add->itemText(row);
        int needed = view->sizeHintForIndex(view->model()->index(row, 0)).width();
        if (drawnAsMenu) {
            // A menu delegate's size hint ignores the text; the style's menu item size does not.
            QStyleOptionMenuItem item;
            item.initFrom(view);
            item.text = text;
            item.menuItemType = QStyleOptionMenuItem::Normal;
            item.checkType = QStyleOptionMenuItem::NonExclusive;
            const QSize textSize(view->fontMetrics().horizontalAdvance(text), view->fontMetrics().height());
            needed = view->style()->sizeFromContents(QStyle::CT_MenuItem, &item, textSize, view).width();
        }
        EXPECT_LE(needed, view->viewport()->width())
            << "\"" << text.toStdString() << "\" needs " << needed << " pixels, has " << view->viewport()->width();
    }
    add->hidePopup();
}

TEST_F(WindowLook, NoWhiteInTheDarkLook)
{
    openEveryWindow();
    for (const OpenWindow &w : windows) {
        QList<QWidget *> widgets = w.window->findChildren<QWidget *>();
        widgets.push_back(w.window);
        for (const QWidget *widget : widgets) {
            if (!shownIn(widget, w.window))
                continue;
            for (const auto &[part, colour] : filledColours(widget))
                EXPECT_FALSE(isWhite(colour)) << w.name.toStdString() << ": " << widget->metaObject()->className()
                                              << " " << widget->objectName().toStdString() << " " << part
                                              << " is " << colour.name().toStdString();
        }
    }
}

TEST_F(WindowLook, ControlsExplainThemselves)
{
    openEveryWindow();
    const QStringList withTips = {"main window", "settings", "efektor list"};
    for (const OpenWindow &w : windows) {
        if (!withTips.contains(w.name) && !qobject_cast<Efektor *>(w.window))
            continue;
        for (const QWidget *child : w.window->findChildren<QWidget *>()) {
            if (!shownIn(child, w.window) || !isControl(child) || child->objectName().startsWith("qt_"))
                continue;
            EXPECT_FALSE(shownToolTip(child, w.window).isEmpty())
                << w.name.toStdString() << ": " << child->metaObject()->className() << " "
                << child->objectName().toStdString() << " has no tool tip";
        }
    }
}

} // namespace
