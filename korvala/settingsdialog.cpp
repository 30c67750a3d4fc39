#include "settingsdialog.h"

#include <QKeyEvent>

#include <memory>

#include "advancedsettings.h"
#include "audiointerface.h"
#include "qtempocore.h"
#include "ui_settingsdialog.h"

namespace {
constexpr int msPerSliderStep = 5;
} // namespace

SettingsDialog::SettingsDialog(QTempocore *bridge, QWidget *parent)
    : QDialog(parent),
      ui(new Ui::SettingsDialog),
      bridge(bridge),
      selectedAudio(-1),
      selectedMidi(-1),
      initialising(true),
      channels(nullptr)
{
    ui->setupUi(this);
    AudioInterface *audio = bridge->getAudioInterface();
    if (audio) {
        ui->audioDevSelect->addItems(*audio->getAudioDevList());
        selectedAudio = audio->getAudioDevIndex();
        ui->audioDevSelect->setCurrentIndex(selectedAudio);
    }
    std::unique_ptr<QList<QString>> midiPorts(bridge->getMidiDevList());
    ui->midiDevSelect->addItems(*midiPorts);
    selectedMidi = bridge->getMidiDevIndex();
    ui->midiDevSelect->setCurrentIndex(selectedMidi);

    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &SettingsDialog::applyChanges);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    channels = new AdvancedSettings(this, bridge);
    channels->hide();
    channels->SetSelectedAudioDevice(selectedAudio);

    ui->latencyEdit->setText(QString::number(bridge->GetAntiDelay() * 1000.0, 'g', 6) + " ms");
    initialising = false;
}

SettingsDialog::~SettingsDialog()
{
    delete ui;
}

void SettingsDialog::applyChanges()
{
    AudioInterface *audio = bridge->getAudioInterface();
    if (audio && selectedAudio != audio->getAudioDevIndex()) {
        bridge->stopProcessing();
        audio->selectAudioDev(selectedAudio);
        bridge->startProcessing();
    }
    if (selectedMidi != bridge->getMidiDevIndex())
        bridge->selectMidiDev(selectedMidi);
}

void SettingsDialog::on_audioDevSelect_currentIndexChanged(int index)
{
    if (initialising)
        return;
    selectedAudio = index;
    applyChanges();
    channels->SetSelectedAudioDevice(index);
}

void SettingsDialog::on_midiDevSelect_currentIndexChanged(int index)
{
    if (initialising)
        return;
    selectedMidi = index;
    applyChanges();
}

void SettingsDialog::on_latencySlider_valueChanged(int value)
{
    const int milliseconds = value * msPerSliderStep;
    ui->latencyEdit->setText(QString::number(milliseconds) + " ms");
    bridge->SetAntiDelay(milliseconds / 1000.0);
}

void SettingsDialog::on_latencySlider_sliderMoved(int) {}

void SettingsDialog::on_channelButton_clicked()
{
    channels->show();
}

void SettingsDialog::on_latencyEdit_returnPressed()
{
    setFocus();
}

void SettingsDialog::on_latencyEdit_editingFinished() {}

// Keys that reach the dialog itself are swallowed, so Escape does not close it.
void SettingsDialog::keyPressEvent(QKeyEvent *event)
{
    event->accept();
}
