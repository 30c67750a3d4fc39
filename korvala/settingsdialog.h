// SettingsDialog: audio input device, MIDI output port and anti-latency, with the
// channel selection dialog. Changes take effect at once; Cancel only closes.
#ifndef SETTINGSDIALOG_H
#define SETTINGSDIALOG_H

#include <QDialog>

class AdvancedSettings;
class QKeyEvent;
class QTempocore;
namespace Ui {
class SettingsDialog;
}

class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    SettingsDialog(QTempocore *bridge, QWidget *parent = nullptr);
    ~SettingsDialog() override;

    AdvancedSettings *channelDialog() const { return channels; }

public slots:
    void applyChanges();

signals:
    void audioDevChanged(int index);
    void midiDevChanged(int index);

protected:
    void keyPressEvent(QKeyEvent *event) override;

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
    QTempocore *bridge;
    int selectedAudio;
    int selectedMidi;
    bool initialising;
    AdvancedSettings *channels;
};

#endif
