#ifndef DMXMOVEMENTEFEKTOR_H
#define DMXMOVEMENTEFEKTOR_H

#include <QDialog>

namespace Ui {
class DMXMovementEfektor;
}

// Lighting dialog for a movement pattern: its controls are laid out and have no behaviour yet.
class DMXMovementEfektor : public QDialog
{
    Q_OBJECT

public:
    explicit DMXMovementEfektor(QWidget *parent = nullptr);
    ~DMXMovementEfektor() override;

private:
    Ui::DMXMovementEfektor *ui;
};

#endif
