// NomusicDialog: threshold and release of the main window's "Stop on silence", with the
// current level shown against the threshold. Lives as long as the main window, which
// follows its two signals.
#ifndef NOMUSICDIALOG_H
#define NOMUSICDIALOG_H

#include <QDialog>

namespace Ui {
class NomusicDialog;
}

class NomusicDialog : public QDialog
{
    Q_OBJECT

public:
    explicit NomusicDialog(QWidget *parent = nullptr);
    ~NomusicDialog() override;

    void showLevel(int db);
    // What the dial and the slider show, which is what the main window applies.
    int releaseReports() const;
    int thresholdDb() const;
    void setRelease(int reports);
    void setThreshold(int db);

    void reject() override;

signals:
    void thresholdChanged(double db);
    void releaseChanged(double reports);

private slots:
    void on_dial_valueChanged(int value);
    void on_horizontalSlider_valueChanged(int value);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showRelease(int reports);
    int openedRelease = 0;
    int openedThreshold = 0;

    Ui::NomusicDialog *ui;
};

#endif
