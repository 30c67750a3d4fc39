#include "midimapping.h"

#include <QSignalBlocker>

#include "qtempocore.h"
#include "ui_midimapping.h"

MidiMapping::MidiMapping(QTempocore *bridge, QWidget *parent)
    : QDialog(parent), ui(new Ui::MidiMapping), bridge(bridge), savedMidiNotes(bridge->getMidiNoteEnabled())
{
    ui->setupUi(this);
    bridge->enableMidiNoteOutput(0);
    const QSignalBlocker blocker(ui->checkBox);
    ui->checkBox->setChecked(bridge->getSendPhase() != 0);
}

MidiMapping::~MidiMapping()
{
    bridge->enableMidiNoteOutput(savedMidiNotes);
    delete ui;
}

void MidiMapping::on_checkBox_toggled(bool checked)
{
    ui->checkBox->setChecked(checked);
    bridge->setSendPhase(checked);
}

void MidiMapping::on_barNoteSendButton_clicked()
{
    bridge->sendMidiTestNote(QTempocore::Bar);
}

void MidiMapping::on_beatNoteSendButton_clicked()
{
    bridge->sendMidiTestNote(QTempocore::Beat);
}

void MidiMapping::on_tatumNoteSendButton_clicked()
{
    bridge->sendMidiTestNote(QTempocore::Tatum);
}
