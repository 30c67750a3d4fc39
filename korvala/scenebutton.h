#ifndef SCENEBUTTON_H
#define SCENEBUTTON_H

#include <QPushButton>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QResizeEvent;

// A scene button of the efektor list. Dropping a dragged list row on it copies
// the list's current efektor into the button's scene: the list hears of the drop.
class SceneButton : public QPushButton
{
    Q_OBJECT

public:
    explicit SceneButton(QWidget *parent = nullptr);

    // The number 1..16 in the button's text "Scene N" (its first line).
    int sceneNumber() const;
    // A named scene shows its name under "Scene N", cut with an ellipsis to the button.
    void setSceneName(const QString &name);

signals:
    void efektorDropped(QDropEvent *event);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void showSceneName();
    QString sceneName;
};

#endif // SCENEBUTTON_H
