// MidiMapping: the phase controller switch and one test note per meter level, so that a
// receiving device can learn each note alone. The per-level notes pause while it is open.
#ifndef MIDIMAPPING_H
#define MIDIMAPPING_H

#include <QDialog>

class QTempocore;
namespace Ui {
class MidiMapping;
}

class MidiMapping : public QDialog
{
    Q_OBJECT

public:
    MidiMapping(QTempocore *bridge, QWidget *parent = nullptr);
    ~MidiMapping() override;

private slots:
    void on_checkBox_toggled(bool checked);
    void on_barNoteSendButton_clicked();
    void on_beatNoteSendButton_clicked();
    void on_tatumNoteSendButton_clicked();

private:
    Ui::MidiMapping *ui;
    QTempocore *bridge;
    bool savedMidiNotes;
};

#endif
