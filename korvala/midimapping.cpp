#include "midimapping.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QSpinBox>

#include "midiinput.h"
#include "qtempocore.h"
#include "stagesettings.h"
#include "ui_midimapping.h"

MidiMapping::MidiMapping(QTempocore *bridge, QWidget *parent, MidiInput *footswitch)
    : QDialog(parent), ui(new Ui::MidiMapping), bridge(bridge), midiInput(footswitch)
{
    ui->setupUi(this);
    const QSignalBlocker blocker(ui->checkBox);
    ui->checkBox->setChecked(bridge->getSendPhase() != 0);
    showMap(bridge->getMidiMap());
    for (QSpinBox *box : {ui->channelNumber, ui->barNoteNumber, ui->beatNoteNumber, ui->tatumNoteNumber,
                          ui->barControllerNumber, ui->beatControllerNumber}) {
        // A number counts when its edit ends (Return, another field, the arrows): typing 20
        // must not send to controller 2 on the way.
        box->setKeyboardTracking(false);
        connect(box, &QSpinBox::valueChanged, this, &MidiMapping::applyMap);
    }
    if (midiInput)
        addFootswitchControls();
}

// The footswitch: its input port, and one learn button per action that shows the bound
// message, or asks for the pedal while it waits for one.
void MidiMapping::addFootswitchControls()
{
    auto *group = new QGroupBox(tr("Footswitch"), this);
    group->setObjectName(QStringLiteral("footswitchGroup"));
    auto *form = new QFormLayout(group);
    auto *ports = new QComboBox(group);
    ports->setObjectName(QStringLiteral("midiInPortBox"));
    ports->addItem(tr("none"));
    ports->addItems(midiInput->portNames());
    if (!midiInput->openPortName().isEmpty()) {
        if (ports->findText(midiInput->openPortName()) < 0)
            ports->addItem(midiInput->openPortName());
        ports->setCurrentText(midiInput->openPortName());
    }
    connect(ports, &QComboBox::activated, this, [this, ports](int index) {
        const QString name = index > 0 ? ports->itemText(index) : QString();
        if (midiInput->open(name))
            stagesettings::setMidiInPort(name);
    });
    form->addRow(tr("MIDI input"), ports);
    const struct
    {
        MidiInput::Action action;
        const char *name;
        const char *label;
    } rows[MidiInput::ActionCount] = {
        {MidiInput::ToggleClock, "learnClockButton", QT_TR_NOOP("MIDI clock on/off")},
        {MidiInput::Resync, "learnResyncButton", QT_TR_NOOP("Resync")},
        {MidiInput::Hold, "learnHoldButton", QT_TR_NOOP("Hold")},
        {MidiInput::TempoRange, "learnTempoButton", QT_TR_NOOP("Tempo range")},
        {MidiInput::Tap, "learnTapButton", QT_TR_NOOP("Tap")},
    };
    for (const auto &row : rows) {
        auto *button = new QPushButton(group);
        button->setObjectName(QString::fromLatin1(row.name));
        button->setToolTip(tr("Click, then press the pedal"));
        connect(button, &QPushButton::clicked, this, [this, button, action = row.action] {
            showPedalBindings();
            midiInput->learn(action);
            button->setText(tr("press the pedal now"));
        });
        form->addRow(tr(row.label), button);
        learnButtons.append(button);
    }
    connect(midiInput, &MidiInput::learned, this, &MidiMapping::showPedalBindings);
    showPedalBindings();
    if (auto *layout = qobject_cast<QVBoxLayout *>(this->layout()))
        layout->insertWidget(layout->count() - 1, group);
}

void MidiMapping::showPedalBindings()
{
    for (int a = 0; a < learnButtons.size(); ++a)
        learnButtons[a]->setText(MidiInput::describe(midiInput->binding(static_cast<MidiInput::Action>(a))));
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
    // A learn still waiting ends with the dialog: a later press must not bind by surprise.
    if (midiInput)
        midiInput->cancelLearning();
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

void MidiMapping::on_barControllerSendButton_clicked()
{
    bridge->sendMidiTestController(QTempocore::Bar);
}

void MidiMapping::on_beatControllerSendButton_clicked()
{
    bridge->sendMidiTestController(QTempocore::Beat);
}
