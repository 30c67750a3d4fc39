#include "audioerrordialog.h"

#include "helppages.h"
#include "ui_audioerrordialog.h"

AudioErrorDialog::AudioErrorDialog(QWidget *parent) : QDialog(parent), ui(new Ui::AudioErrorDialog)
{
    ui->setupUi(this);
    ui->linkToHowto->setText(withTroubleshootingLinks(ui->linkToHowto->text()));
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::close);
}

AudioErrorDialog::~AudioErrorDialog()
{
    delete ui;
}
