#include "midierrordialog.h"

#include "helppages.h"
#include "ui_midierrordialog.h"

MidiErrorDialog::MidiErrorDialog(QWidget *parent) : QDialog(parent), ui(new Ui::MidiErrorDialog)
{
    ui->setupUi(this);
    ui->linkToHowto->setText(withTroubleshootingLinks(ui->linkToHowto->text()));
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::close);
}

MidiErrorDialog::~MidiErrorDialog()
{
    delete ui;
}
