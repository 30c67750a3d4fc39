#include "settingsdialog.h"

#include <QKeyEvent>
#include <QSignalBlocker>

#include <cmath>

#include <memory>

#include "advancedsettings.h"
#include "audiointerface.h"
#include "qtempocore.h"
#include "ui_settingsdialog.h"

namespace {
constexpr int msPerSliderStep = 5;
// The audio box lists the system's default input first; the device list follows it.
constexpr int firstDeviceRow = 1;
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
        ui->audioDevSelect->addItem(tr("default"));
        ui->audioDevSelect->addItems(*audio->getAudioDevList());
        selectedAudio = audio->getAudioDevIndex();
        ui->audioDevSelect->setCurrentIndex(selectedAudio + firstDeviceRow);
        openedAudio = selectedAudio;
        openedChannels = audio->getCurrentChannels();
    }
    std::unique_ptr<QList<QString>> midiPorts(bridge->getMidiDevList());
    ui->midiDevSelect->addItems(*midiPorts);
    selectedMidi = bridge->getMidiDevIndex();
    ui->midiDevSelect->setCurrentIndex(selectedMidi);
    openedMidi = selectedMidi;

    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &SettingsDialog::applyChanges);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);

    channels = new AdvancedSettings(this, bridge);
    channels->hide();
    channels->SetSelectedAudioDevice(selectedAudio);

    openedAntiDelay = bridge->GetAntiDelay();
    showLatency(openedAntiDelay);
    initialising = false;
}

SettingsDialog::~SettingsDialog()
{
    delete ui;
}

// Each box changes only its own device: a new MIDI port leaves the audio input (and the
// engine it runs) alone, whatever became of the stream meanwhile.
void SettingsDialog::applyChanges()
{
    if (audioChosen)
        applyAudioDevice();
    applyMidiPort();
}

void SettingsDialog::applyAudioDevice()
{
    AudioInterface *audio = bridge->getAudioInterface();
    if (!audio || selectedAudio == audio->getAudioDevIndex())
        return;
    bridge->stopProcessing();
    bridge->changeAudioDevice(selectedAudio);
    bridge->startProcessing();
}

void SettingsDialog::applyMidiPort()
{
    if (selectedMidi != bridge->getMidiDevIndex())
        bridge->selectMidiDev(selectedMidi);
}

// Cancel after an audio change: the engine restarts once more with the opened device and
// gets back its channels and anti-latency, which a restart resets.
void SettingsDialog::reject()
{
    if (audioChosen) {
        selectedAudio = openedAudio;
        applyAudioDevice();
    }
    if (AudioInterface *audio = bridge->getAudioInterface()) {
        if (audio->getCurrentChannels() != openedChannels) {
            for (std::size_t i = 0; i < openedChannels.size(); ++i)
                audio->toggleChannel(static_cast<int>(i), openedChannels[i]);
        }
    }
    selectedMidi = openedMidi;
    applyMidiPort();
    bridge->SetAntiDelay(openedAntiDelay);
    QDialog::reject();
}

void SettingsDialog::on_audioDevSelect_currentIndexChanged(int row)
{
    if (initialising)
        return;
    audioChosen = true;
    selectedAudio = row - firstDeviceRow;
    applyAudioDevice();
    channels->SetSelectedAudioDevice(selectedAudio);
}

void SettingsDialog::on_midiDevSelect_currentIndexChanged(int index)
{
    if (initialising)
        return;
    selectedMidi = index;
    applyMidiPort();
}

// The slider sits on the step nearest the value in force; the edit shows that value.
void SettingsDialog::showLatency(double seconds)
{
    {
        const QSignalBlocker blocker(ui->latencySlider);
        ui->latencySlider->setValue(qRound(seconds * 1000.0 / msPerSliderStep));
    }
    ui->latencyEdit->setText(QString::number(seconds * 1000.0, 'g', 6) + " ms");
}

void SettingsDialog::on_latencySlider_valueChanged(int value)
{
    const int milliseconds = value * msPerSliderStep;
    ui->latencyEdit->setText(QString::number(milliseconds) + " ms");
    bridge->SetAntiDelay(milliseconds / 1000.0);
}

// A typed number of milliseconds goes to the nearest slider step within its range; anything
// else puts back the value in force.
void SettingsDialog::takeTypedLatency()
{
    QString text = ui->latencyEdit->text().trimmed();
    if (text.endsWith(QLatin1String("ms")))
        text.chop(2);
    bool ok = false;
    const double milliseconds = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(milliseconds)) {
        showLatency(bridge->GetAntiDelay());
        return;
    }
    const double reach = double(ui->latencySlider->maximum() * msPerSliderStep);
    const int step = qRound(qBound(0.0, milliseconds, reach) / msPerSliderStep);
    if (step == ui->latencySlider->value())
        on_latencySlider_valueChanged(step);
    else
        ui->latencySlider->setValue(step);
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

// Return and leaving the field both end the edit here.
void SettingsDialog::on_latencyEdit_editingFinished()
{
    takeTypedLatency();
}

// Keys that reach the dialog itself are swallowed, so Escape does not close it.
void SettingsDialog::keyPressEvent(QKeyEvent *event)
{
    event->accept();
}
