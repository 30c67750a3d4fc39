// EditFocus: in the windows a performer plays from (the main window, the efektor list, the
// efektor windows), the keys belong to the scenes (1-8, Q-I) and to solo (S) except while a
// number or a name is being typed. Return, Enter or Escape in a spin box or a line edit ends
// the edit (Return keeps what was typed) and gives the focus back to the window itself, so
// the next key selects a scene again; a click on the window's background does the same,
// as such windows take the focus on a click.
#ifndef EDITFOCUS_H
#define EDITFOCUS_H

#include <QObject>

class QWidget;

class EditFocus : public QObject
{
    Q_OBJECT

public:
    explicit EditFocus(QObject *parent = nullptr);

    // Marks `window` as one whose keys go to the scenes outside an edit.
    static void playFrom(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

#endif
