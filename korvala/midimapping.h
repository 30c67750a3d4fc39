// MidiMapping: the phase controller switch, the channel, note and controller numbers of the
// level notes and phase controllers, and a send button for each, so that a receiving
// device can learn each one alone. Not modal: the meter's MIDI goes on while it is open, and
// the rest of the program takes input.
#ifndef MIDIMAPPING_H
#define MIDIMAPPING_H

#include <QDialog>
#include <QVector>

#include "session.h"

class QSpinBox;
namespace Ui {
class MidiMapping;
}

class MidiMapping : public QDialog
{
    Q_OBJECT

public:
    // footswitch: the footswitch input whose port and learned controls the dialog offers;
    // none, no footswitch box.
    MidiMapping(Session *session, QWidget *parent = nullptr, class MidiInput *footswitch = nullptr);
    ~MidiMapping() override;

private slots:
    void on_checkBox_toggled(bool checked);
    void on_barNoteSendButton_clicked();
    void on_beatNoteSendButton_clicked();
    void on_tatumNoteSendButton_clicked();
    void on_barControllerSendButton_clicked();
    void on_beatControllerSendButton_clicked();

private:
    void addFootswitchControls();
    void showPedalBindings();
    void showMap(const Session::MidiMap &map);
    void applyMap();

    Ui::MidiMapping *ui;
    Session *session;
    class MidiInput *midiInput = nullptr;
    QVector<class QPushButton *> learnButtons;
};

#endif
