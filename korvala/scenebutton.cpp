#include "scenebutton.h"

#include "efektorlist.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>

SceneButton::SceneButton(QWidget *parent) : QPushButton(parent)
{
    setAcceptDrops(true);
}

int SceneButton::sceneNumber() const
{
    return text().mid(6).toInt();
}

void SceneButton::dragEnterEvent(QDragEnterEvent *event)
{
    event->acceptProposedAction();
}

void SceneButton::dragMoveEvent(QDragMoveEvent *event)
{
    event->acceptProposedAction();
}

void SceneButton::dropEvent(QDropEvent *event)
{
    // The button sits in the list's scene group box; walk up rather than count
    // parents, so a change of the form's layout cannot break the drop.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (EfektorList *list = qobject_cast<EfektorList *>(w)) {
            list->EfektorDropped(event, sceneNumber() - 1);
            return;
        }
    }
}
