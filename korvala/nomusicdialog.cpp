#include "nomusicdialog.h"

#include "mainwindow.h"
#include "ui_nomusicdialog.h"

NomusicDialog::NomusicDialog(QWidget *parent) : QDialog(parent), ui(new Ui::NomusicDialog)
{
    ui->setupUi(this);
}

NomusicDialog::~NomusicDialog()
{
    delete ui;
}

MainWindow *NomusicDialog::window() const
{
    return qobject_cast<MainWindow *>(parentWidget());
}

void NomusicDialog::showLevel(int db)
{
    ui->rmsvalue->setValue(db);
}

int NomusicDialog::releaseReports() const
{
    return ui->dial->value();
}

int NomusicDialog::thresholdDb() const
{
    return ui->horizontalSlider->value();
}

void NomusicDialog::on_dial_valueChanged(int value)
{
    if (MainWindow *w = window())
        w->setSilenceRelease(value);
    ui->dial->setToolTip(QString::number(value));
}

void NomusicDialog::on_horizontalSlider_valueChanged(int value)
{
    ui->decibelLabel->setText(QString::number(value) + " dB");
    if (MainWindow *w = window())
        w->setSilenceThreshold(value);
}

void NomusicDialog::on_closeButton_clicked()
{
    close();
}
