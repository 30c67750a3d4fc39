#include "midierrordialog.h"

#include "helpwindow.h"
#include "ui_midierrordialog.h"

MidiErrorDialog::MidiErrorDialog(QWidget *parent) : QDialog(parent), ui(new Ui::MidiErrorDialog)
{
    ui->setupUi(this);
    // The link names a section of our own help page, shown inside Korvala.
    connect(ui->linkToHowto, &QLabel::linkActivated, this,
            [this](const QString &link) { HelpWindow::showLink(this, link); });
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::close);
}

MidiErrorDialog::~MidiErrorDialog()
{
    delete ui;
}
