#include "midimapping.h"

#include <QSignalBlocker>
#include <QSpinBox>

#include "mainwindow.h"
#include "qtempocore.h"
#include "stagesettings.h"
#include "ui_midimapping.h"

MidiMapping::MidiMapping(QTempocore *bridge, QWidget *parent)
    : QDialog(parent), ui(new Ui::MidiMapping), bridge(bridge), savedMidiNotes(bridge->getMidiNoteEnabled())
{
    ui->setupUi(this);
    bridge->enableMidiNoteOutput(0);
    auto *window = qobject_cast<MainWindow *>(parent);
    const QSignalBlocker blocker(ui->checkBox);
    ui->checkBox->setChecked(window ? window->sendPhaseFlag() : bridge->getSendPhase() != 0);
    showMap(bridge->getMidiMap());
    for (QSpinBox *box : {ui->channelNumber, ui->barNoteNumber, ui->beatNoteNumber, ui->tatumNoteNumber,
                          ui->barControllerNumber, ui->beatControllerNumber})
        connect(box, &QSpinBox::valueChanged, this, &MidiMapping::applyMap);
}

void MidiMapping::showMap(const QTempocore::MidiMap &map)
{
    ui->channelNumber->setValue(map.channel + 1);
    ui->barNoteNumber->setValue(map.notes[QTempocore::Bar]);
    ui->beatNoteNumber->setValue(map.notes[QTempocore::Beat]);
    ui->tatumNoteNumber->setValue(map.notes[QTempocore::Tatum]);
    ui->barControllerNumber->setValue(map.controllers[QTempocore::Bar]);
    ui->beatControllerNumber->setValue(map.controllers[QTempocore::Beat]);
}

// Every change goes to the engine and the settings at once: the performer tries it on the
// gear while the dialog is open.
void MidiMapping::applyMap()
{
    QTempocore::MidiMap map;
    map.channel = ui->channelNumber->value() - 1;
    map.notes[QTempocore::Bar] = ui->barNoteNumber->value();
    map.notes[QTempocore::Beat] = ui->beatNoteNumber->value();
    map.notes[QTempocore::Tatum] = ui->tatumNoteNumber->value();
    map.controllers[QTempocore::Bar] = ui->barControllerNumber->value();
    map.controllers[QTempocore::Beat] = ui->beatControllerNumber->value();
    if (bridge->setMidiMap(map))
        stagesettings::setMidiMap(map);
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
    if (auto *window = qobject_cast<MainWindow *>(parent()))
        window->setSendPhaseFlag(checked);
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

void MidiMapping::on_barControllerSendButton_clicked()
{
    bridge->sendMidiTestController(QTempocore::Bar);
}

void MidiMapping::on_beatControllerSendButton_clicked()
{
    bridge->sendMidiTestController(QTempocore::Beat);
}
