#include "aboutdialog.h"

#include "ui_aboutdialog.h"

AboutDialog::AboutDialog(Session *, QWidget *parent) : QDialog(parent), ui(new Ui::AboutDialog)
{
    ui->setupUi(this);
    ui->title_2->setText(QStringLiteral(KORVALA_VERSION));
}

AboutDialog::~AboutDialog()
{
    delete ui;
}

void AboutDialog::on_pushButton_clicked()
{
    close();
}
