#include "scenebutton.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QResizeEvent>

#include <algorithm>

SceneButton::SceneButton(QWidget *parent) : QPushButton(parent)
{
    setAcceptDrops(true);
}

int SceneButton::sceneNumber() const
{
    return text().section(QLatin1Char('\n'), 0, 0).mid(6).toInt();
}

void SceneButton::setSceneName(const QString &name)
{
    if (name == sceneName)
        return;
    sceneName = name;
    showSceneName();
}

void SceneButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    showSceneName();
}

void SceneButton::showSceneName()
{
    const QString number = text().section(QLatin1Char('\n'), 0, 0);
    // The button's frame and padding in the dark style.
    constexpr int padding = 10;
    const QString shown = sceneName.isEmpty()
                              ? number
                              : number + QLatin1Char('\n') +
                                    fontMetrics().elidedText(sceneName, Qt::ElideRight, std::max(0, width() - padding));
    if (shown != text())
        setText(shown);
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
    emit efektorDropped(event);
}
