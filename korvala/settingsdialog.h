// SettingsDialog: audio input device, MIDI output port and anti-latency, with the
// channel selection dialog. Changes take effect at once, so the user hears them; OK keeps
// them and Cancel puts back what was in force when the dialog opened.
#ifndef SETTINGSDIALOG_H
#define SETTINGSDIALOG_H

#include <QDialog>

#include <vector>

class AdvancedSettings;
class QCheckBox;
class QLabel;
class QLineEdit;
class Session;
namespace Ui {
class SettingsDialog;
}

class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    SettingsDialog(Session *session, QWidget *parent = nullptr);
    ~SettingsDialog() override;

    AdvancedSettings *channelDialog() const { return channels; }
    // True when the user picked an audio input here (the default included).
    bool audioDeviceChosen() const { return audioChosen; }

public slots:
    void applyChanges();
    void reject() override;

signals:
    void audioDevChanged(int index);
    void midiDevChanged(int index);

private:
    // ---- Tempo outputs: JACK transport switch and OSC target ----
    void createTempoOutputControls();
    void showOscTargetProblem();
    void applyTempoOutputs();
    void restoreTempoOutputs();
    QCheckBox *jackTransportCheck = nullptr;
    QLabel *audioApiLabel = nullptr;
    QLineEdit *oscTargetEdit = nullptr;
    QLabel *oscTargetProblem = nullptr;
    bool openedJackTransport = false;
    QString openedOscTarget;

    void applyAudioDevice();
    void applyMidiPort();
    void showLatency(double seconds);
    // Which API the input at list index `index` uses (-1: the default input).
    void showAudioApi(int index);
    void takeTypedLatency();

private slots:
    void on_audioDevSelect_currentIndexChanged(int index);
    void on_midiDevSelect_currentIndexChanged(int index);
    void on_latencySlider_valueChanged(int value);
    void on_latencySlider_sliderMoved(int value);
    void on_channelButton_clicked();
    void on_latencyEdit_returnPressed();
    void on_latencyEdit_editingFinished();

private:
    Ui::SettingsDialog *ui;
    Session *session;
    int selectedAudio;
    int selectedMidi;
    bool initialising;
    AdvancedSettings *channels;
    bool audioChosen = false;

    // What was in force when the dialog opened, for Cancel.
    int openedAudio = -1;
    std::vector<char> openedChannels;
    int openedMidi = -1;
    double openedAntiDelay = 0.0;
};

#endif
