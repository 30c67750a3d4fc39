/*
 * Creates the dialog's controls from its Ui class and frees that object again.
 */
#include "dmxmovementefektor.h"

#include "ui_dmxmovementefektor.h"

DMXMovementEfektor::DMXMovementEfektor(QWidget *parent)
    : QDialog(parent), ui(new Ui::DMXMovementEfektor)
{
    ui->setupUi(this);
}

DMXMovementEfektor::~DMXMovementEfektor()
{
    delete ui;
}
