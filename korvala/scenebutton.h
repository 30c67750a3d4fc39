#ifndef SCENEBUTTON_H
#define SCENEBUTTON_H

#include <QPushButton>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;

// A scene button of the efektor list. Dropping a dragged list row on it copies
// the list's current efektor into the button's scene.
class SceneButton : public QPushButton
{
    Q_OBJECT

public:
    explicit SceneButton(QWidget *parent = nullptr);

    // The number 1..16 in the button's text "Scene N".
    int sceneNumber() const;

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};

#endif // SCENEBUTTON_H
