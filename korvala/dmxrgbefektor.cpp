#include "dmxrgbefektor.h"

#include "colorview.h"
#include "ui_dmxrgbefektor.h"

DMXRGBEfektor::DMXRGBEfektor(QWidget *parent)
    : QDialog(parent), ui(new Ui::DMXRGBEfektor)
{
    ui->setupUi(this);
    ui->colorView->initialize();
}

DMXRGBEfektor::~DMXRGBEfektor()
{
    delete ui;
}

ColorView *DMXRGBEfektor::colors() const
{
    return ui->colorView;
}

void DMXRGBEfektor::on_cellAmount_valueChanged(int value)
{
    ui->cellAmountLabel->setText(QString::number(value));
    ui->colorView->setCellAmount(value);
}
