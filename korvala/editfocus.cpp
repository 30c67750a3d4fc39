#include "editfocus.h"

#include <QAbstractSpinBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

namespace {

const char *const playWindowProperty = "korvalaPlayWindow";

// The spin box a key goes to, its own line edit included, or a plain line edit.
QWidget *editorOf(QObject *watched)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget)
        return nullptr;
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(widget->parentWidget()))
        return spin;
    if (qobject_cast<QAbstractSpinBox *>(widget) || qobject_cast<QLineEdit *>(widget))
        return widget;
    return nullptr;
}

} // namespace

EditFocus::EditFocus(QObject *parent) : QObject(parent) {}

void EditFocus::playFrom(QWidget *window)
{
    window->setProperty(playWindowProperty, true);
    window->setFocusPolicy(Qt::ClickFocus);
}

bool EditFocus::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent *>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Escape)
        return false;
    QWidget *editor = editorOf(watched);
    if (!editor || !editor->hasFocus())
        return false;
    QWidget *window = editor->window();
    if (!window->property(playWindowProperty).toBool())
        return false;
    if (key != Qt::Key_Escape) {
        if (auto *spin = qobject_cast<QAbstractSpinBox *>(editor))
            spin->interpretText();
        else if (auto *line = qobject_cast<QLineEdit *>(editor))
            emit line->returnPressed();
    }
    // Leaving the field ends the edit (a spin box takes its text on losing the focus).
    window->setFocus(Qt::OtherFocusReason);
    return true;
}
