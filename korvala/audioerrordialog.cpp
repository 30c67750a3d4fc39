#include "audioerrordialog.h"

#include "helpwindow.h"
#include "ui_audioerrordialog.h"

AudioErrorDialog::AudioErrorDialog(QWidget *parent) : QDialog(parent), ui(new Ui::AudioErrorDialog)
{
    ui->setupUi(this);
    // The link names a section of our own help page, shown inside Korvala.
    connect(ui->linkToHowto, &QLabel::linkActivated, this,
            [this](const QString &link) { HelpWindow::showLink(this, link); });
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::close);
}

AudioErrorDialog::~AudioErrorDialog()
{
    delete ui;
}
