#include "nomusicdialog.h"

#include <QPushButton>

#include "session.h"
#include "ui_nomusicdialog.h"

namespace {
// The release counts level reports, one per poll of the session.
constexpr double secondsPerReport = Session::pollIntervalMs / 1000.0;
} // namespace

NomusicDialog::NomusicDialog(QWidget *parent) : QDialog(parent), ui(new Ui::NomusicDialog)
{
    ui->setupUi(this);
    showRelease(ui->dial->value());
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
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

// Each opening remembers what is in force, for Cancel.
void NomusicDialog::showEvent(QShowEvent *event)
{
    openedRelease = ui->dial->value();
    openedThreshold = ui->horizontalSlider->value();
    QDialog::showEvent(event);
}

// Cancel, Escape and the title bar's close: the threshold and the release as they were.
void NomusicDialog::reject()
{
    setRelease(openedRelease);
    setThreshold(openedThreshold);
    QDialog::reject();
}
