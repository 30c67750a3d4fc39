// AudioErrorDialog: shown instead of the main window when the engine cannot start.
#ifndef AUDIOERRORDIALOG_H
#define AUDIOERRORDIALOG_H

#include <QDialog>

namespace Ui {
class AudioErrorDialog;
}

class AudioErrorDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AudioErrorDialog(QWidget *parent = nullptr);
    ~AudioErrorDialog() override;

private:
    Ui::AudioErrorDialog *ui;
};

#endif
