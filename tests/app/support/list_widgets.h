// The efektor list's widgets as the list, undo and desktop tests reach them: by the object
// names of its form, in one place.
#ifndef LIST_WIDGETS_H
#define LIST_WIDGETS_H

#include "efektorlist.h"
#include "scenebutton.h"

#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QStringList>

#include <gtest/gtest.h>

namespace listwidgets {

// The efektor list of a main window.
inline EfektorList *listOf(const QWidget *window)
{
    return window->findChild<EfektorList *>();
}

inline QListWidget *rows(const EfektorList &list)
{
    return list.findChild<QListWidget *>(QStringLiteral("efektorListWidget"));
}

inline QStringList rowTexts(const EfektorList &list)
{
    QStringList texts;
    for (int i = 0; i < rows(list)->count(); ++i)
        texts << rows(list)->item(i)->text();
    return texts;
}

inline QComboBox *addBox(const EfektorList &list)
{
    return list.findChild<QComboBox *>(QStringLiteral("addBox"));
}

inline QPushButton *deleteButton(const EfektorList &list)
{
    return list.findChild<QPushButton *>(QStringLiteral("deleteEfektor"));
}

// The button of scene number 1..16.
inline SceneButton *sceneButton(const EfektorList &list, int number)
{
    return list.findChild<SceneButton *>(QStringLiteral("sceneButton_%1").arg(number));
}

// Drags something onto the button of scene number 1..16 and drops it there. Returns the
// action the drop was taken as, which the dragging list widget acts on (a move would
// remove the dragged row).
inline Qt::DropAction dropOnScene(EfektorList &list, int number, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    SceneButton *button = sceneButton(list, number);
    QMimeData data;
    data.setText(QStringLiteral("whatever was dragged"));
    const QPointF at = QPointF(button->rect().center());
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at.toPoint(), offered, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(button, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, offered, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(button, &drop);
    return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
}

} // namespace listwidgets

#endif
