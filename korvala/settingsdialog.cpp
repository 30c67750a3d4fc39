#include "settingsdialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include <cmath>

#include <memory>

#include "advancedsettings.h"
#include "audiointerface.h"
#include "session.h"
#include "ui_settingsdialog.h"

namespace {
constexpr int msPerSliderStep = 5;
// The audio box lists the system's default input first; the device list follows it.
constexpr int firstDeviceRow = 1;
} // namespace

SettingsDialog::SettingsDialog(Session *session, QWidget *parent)
    : QDialog(parent),
      ui(new Ui::SettingsDialog),
      session(session),
      selectedAudio(-1),
      selectedMidi(-1),
      initialising(true),
      channels(nullptr)
{
    ui->setupUi(this);
    AudioInterface *audio = session->getAudioInterface();
    if (audio) {
        ui->audioDevSelect->addItem(tr("default"));
        ui->audioDevSelect->addItems(*audio->getAudioDevList());
        selectedAudio = audio->getAudioDevIndex();
        ui->audioDevSelect->setCurrentIndex(selectedAudio + firstDeviceRow);
        openedAudio = selectedAudio;
        openedChannels = audio->getCurrentChannels();
        for (int row = 0; row < ui->audioDevSelect->count(); ++row)
            ui->audioDevSelect->setItemData(
                row, tr("%1 input").arg(AudioInterface::apiName(audio->getInputApi(row - firstDeviceRow))),
                Qt::ToolTipRole);
    }
    audioApiLabel = ui->audioApiLabel;
    showAudioApi(selectedAudio);
    std::unique_ptr<QList<QString>> midiPorts(session->getMidiDevList());
    ui->midiDevSelect->addItems(*midiPorts);
    selectedMidi = session->getMidiDevIndex();
    ui->midiDevSelect->setCurrentIndex(selectedMidi);
    openedMidi = selectedMidi;

    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &SettingsDialog::applyChanges);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);

    channels = new AdvancedSettings(this, session);
    channels->hide();
    channels->setSelectedAudioDevice(selectedAudio);

    openedAntiDelay = session->getAntiDelay();
    showLatency(openedAntiDelay);
    createTempoOutputControls();
    initialising = false;
}

void SettingsDialog::showAudioApi(int index)
{
    AudioInterface *audio = session->getAudioInterface();
    audioApiLabel->setText(audio ? tr("API: %1").arg(AudioInterface::apiName(audio->getInputApi(index))) : QString());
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
    AudioInterface *audio = session->getAudioInterface();
    if (!audio || selectedAudio == audio->getAudioDevIndex())
        return;
    session->stopProcessing();
    session->changeAudioDevice(selectedAudio);
    session->startProcessing();
}

void SettingsDialog::applyMidiPort()
{
    if (selectedMidi != session->getMidiDevIndex())
        session->selectMidiDev(selectedMidi);
    applyTempoOutputs();
}

// Cancel after an audio change: the engine restarts once more with the opened device and
// gets back its channels and anti-latency, which a restart resets.
void SettingsDialog::reject()
{
    if (audioChosen) {
        selectedAudio = openedAudio;
        applyAudioDevice();
    }
    if (AudioInterface *audio = session->getAudioInterface()) {
        if (audio->getCurrentChannels() != openedChannels) {
            for (std::size_t i = 0; i < openedChannels.size(); ++i)
                audio->toggleChannel(static_cast<int>(i), openedChannels[i]);
        }
    }
    selectedMidi = openedMidi;
    applyMidiPort();
    session->setAntiDelay(openedAntiDelay);
    restoreTempoOutputs();
    QDialog::reject();
}

void SettingsDialog::on_audioDevSelect_currentIndexChanged(int row)
{
    if (initialising)
        return;
    audioChosen = true;
    selectedAudio = row - firstDeviceRow;
    applyAudioDevice();
    channels->setSelectedAudioDevice(selectedAudio);
    showAudioApi(selectedAudio);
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
    session->setAntiDelay(milliseconds / 1000.0);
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
        showLatency(session->getAntiDelay());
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

// ---- Tempo outputs: JACK transport switch and OSC target ----

// Below the form's own controls, above OK and Cancel.
void SettingsDialog::createTempoOutputControls()
{
    auto *group = new QGroupBox(tr("Tempo to other programs"), this);
    group->setObjectName("tempoOutputBox");
    auto *form = new QFormLayout(group);
    jackTransportCheck = new QCheckBox(tr("JACK transport"), group);
    jackTransportCheck->setObjectName("jackTransportCheck");
    openedJackTransport = session->getJackTransportEnabled();
    jackTransportCheck->setChecked(openedJackTransport);
    if (session->jackServerRunning()) {
        jackTransportCheck->setToolTip(tr("Korvala leads the JACK transport: bar, beat and tempo for every "
                                          "JACK program, rolling while the MIDI clock runs"));
    } else {
        jackTransportCheck->setEnabled(false);
        jackTransportCheck->setToolTip(tr("JACK is not running: start a JACK server to lead its transport"));
    }
    form->addRow(jackTransportCheck);
    oscTargetEdit = new QLineEdit(group);
    oscTargetEdit->setObjectName("oscTargetEdit");
    oscTargetEdit->setPlaceholderText(tr("host:port, empty = off"));
    oscTargetEdit->setToolTip(tr("Where Korvala sends tempo, ticks and phases as OSC messages, as host:port "
                                 "(for example 127.0.0.1:9000); empty sends nothing"));
    // A saved target that could not be used is shown with its problem, to be mended.
    openedOscTarget = session->getSavedOscTarget();
    oscTargetEdit->setText(openedOscTarget);
    form->addRow(tr("OSC target"), oscTargetEdit);
    oscTargetProblem = new QLabel(group);
    oscTargetProblem->setObjectName("oscTargetProblem");
    oscTargetProblem->setStyleSheet("color: #d04040;");
    oscTargetProblem->setWordWrap(true);
    form->addRow(oscTargetProblem);
    connect(oscTargetEdit, &QLineEdit::textChanged, this, &SettingsDialog::showOscTargetProblem);

    auto *dialogLayout = static_cast<QBoxLayout *>(layout());
    dialogLayout->insertWidget(dialogLayout->indexOf(ui->buttonBox), group);
    // Taller than the form asked for when the group is in: OK and Cancel stay in view.
    resize(width(), qMax(height(), sizeHint().height()));
    showOscTargetProblem();
}

// A bad target is shown at once, and OK stays off until it is mended or emptied.
void SettingsDialog::showOscTargetProblem()
{
    const QString problem = Session::oscTargetProblem(oscTargetEdit->text().trimmed());
    oscTargetProblem->setText(problem);
    oscTargetProblem->setVisible(!problem.isEmpty());
    if (QPushButton *ok = ui->buttonBox->button(QDialogButtonBox::Ok))
        ok->setEnabled(problem.isEmpty());
}

void SettingsDialog::applyTempoOutputs()
{
    if (jackTransportCheck->isEnabled() && jackTransportCheck->isChecked() != session->getJackTransportEnabled())
        session->setJackTransportEnabled(jackTransportCheck->isChecked());
    const QString target = oscTargetEdit->text().trimmed();
    QString why;
    if (target != session->getOscTarget() && !session->setOscTarget(target, &why))
        oscTargetProblem->setText(why);
}

void SettingsDialog::restoreTempoOutputs()
{
    if (openedJackTransport != session->getJackTransportEnabled())
        session->setJackTransportEnabled(openedJackTransport);
    if (openedOscTarget != session->getOscTarget())
        session->setOscTarget(openedOscTarget);
}
