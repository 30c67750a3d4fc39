// MidiErrorDialog: shown instead of the main window when the engine cannot start.
#ifndef MIDIERRORDIALOG_H
#define MIDIERRORDIALOG_H

#include <QDialog>

namespace Ui {
class MidiErrorDialog;
}

class MidiErrorDialog : public QDialog
{
    Q_OBJECT

public:
    explicit MidiErrorDialog(QWidget *parent = nullptr);
    ~MidiErrorDialog() override;

private:
    Ui::MidiErrorDialog *ui;
};

#endif
