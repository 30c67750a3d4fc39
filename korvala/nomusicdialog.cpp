/*
 * Edits the silence threshold and release. A move of the dial or slider, by the user or through
 * setRelease and setThreshold, runs the valueChanged slot, which updates the text and emits the
 * signal; setting the value already shown does neither.
 */
#include "nomusicdialog.h"

#include "qtempocore.h"
#include "ui_nomusicdialog.h"

namespace {
// The release counts level reports, one per poll of the bridge.
constexpr double secondsPerReport = QTempocore::pollIntervalMs / 1000.0;
} // namespace

NomusicDialog::NomusicDialog(QWidget *parent) : QDialog(parent), ui(new Ui::NomusicDialog)
{
    ui->setupUi(this);
    // The form sets the dial before its slots are connected, so the first text has to be written
    // here.
    showRelease(ui->dial->value());
}

NomusicDialog::~NomusicDialog()
{
    delete ui;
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

void NomusicDialog::setRelease(int reports)
{
    ui->dial->setValue(reports);
}

void NomusicDialog::setThreshold(int db)
{
    ui->horizontalSlider->setValue(db);
}

// Reports times the poll interval give seconds: with a 50 ms poll, 30 reports would read "1.5 s".
void NomusicDialog::showRelease(int reports)
{
    ui->dial->setToolTip(QString::number(reports));
    ui->releaseValueLabel->setText(QString::number(reports * secondsPerReport, 'g', 4) + " s");
}

void NomusicDialog::on_dial_valueChanged(int value)
{
    emit releaseChanged(value);
    showRelease(value);
}

void NomusicDialog::on_horizontalSlider_valueChanged(int value)
{
    ui->decibelLabel->setText(QString::number(value) + " dB");
    emit thresholdChanged(value);
}

void NomusicDialog::on_closeButton_clicked()
{
    close();
}
