#include "midimapping.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QSpinBox>

#include "midiinput.h"
#include "session.h"
#include "stagesettings.h"
#include "ui_midimapping.h"

MidiMapping::MidiMapping(Session *session, QWidget *parent, MidiInput *footswitch)
    : QDialog(parent), ui(new Ui::MidiMapping), session(session), midiInput(footswitch)
{
    ui->setupUi(this);
    const QSignalBlocker blocker(ui->checkBox);
    ui->checkBox->setChecked(session->getSendPhase() != 0);
    showMap(session->getMidiMap());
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

void MidiMapping::showMap(const Session::MidiMap &map)
{
    ui->channelNumber->setValue(map.channel + 1);
    ui->barNoteNumber->setValue(map.notes[Session::Bar]);
    ui->beatNoteNumber->setValue(map.notes[Session::Beat]);
    ui->tatumNoteNumber->setValue(map.notes[Session::Tatum]);
    ui->barControllerNumber->setValue(map.controllers[Session::Bar]);
    ui->beatControllerNumber->setValue(map.controllers[Session::Beat]);
}

// Every change goes to the engine and the settings at once: the performer tries it on the
// gear while the dialog is open.
void MidiMapping::applyMap()
{
    Session::MidiMap map;
    map.channel = ui->channelNumber->value() - 1;
    map.notes[Session::Bar] = ui->barNoteNumber->value();
    map.notes[Session::Beat] = ui->beatNoteNumber->value();
    map.notes[Session::Tatum] = ui->tatumNoteNumber->value();
    map.controllers[Session::Bar] = ui->barControllerNumber->value();
    map.controllers[Session::Beat] = ui->beatControllerNumber->value();
    if (session->setMidiMap(map))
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
    session->setSendPhase(checked);
}

void MidiMapping::on_barNoteSendButton_clicked()
{
    session->sendMidiTestNote(Session::Bar);
}

void MidiMapping::on_beatNoteSendButton_clicked()
{
    session->sendMidiTestNote(Session::Beat);
}

void MidiMapping::on_tatumNoteSendButton_clicked()
{
    session->sendMidiTestNote(Session::Tatum);
}

void MidiMapping::on_barControllerSendButton_clicked()
{
    session->sendMidiTestController(Session::Bar);
}

void MidiMapping::on_beatControllerSendButton_clicked()
{
    session->sendMidiTestController(Session::Beat);
}
