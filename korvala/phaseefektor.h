#ifndef PHASEEFEKTOR_H
#define PHASEEFEKTOR_H

#include "efektor.h"
#include "tempocore.h"

#include <atomic>

namespace Ui {
class PhaseEfektor;
}

// The function efektor: a tempo-locked oscillator on the bar or beat phase that sends its
// waveform, scaled into a controller range, as a Control Change at every phase callback.
class PhaseEfektor : public Efektor
{
    Q_OBJECT

public:
    // Creating (stream null) or loading the record that stands next in stream.
    PhaseEfektor(QTempocore *engine, int number, QWidget *parent, QTextStream *stream = nullptr);
    // Copying the settings and the title of source.
    PhaseEfektor(QTempocore *engine, QWidget *parent, PhaseEfektor *source);
    ~PhaseEfektor() override;

    void SetWasEnabled() override;
    int MessageNumber() override;
    void Update(double phase) override;
    void SendMsgs() override;
    void on_enabledCheckBox_clicked(bool checked) override;
    void SaveData(QTextStream *save_stream) override;

    int Minimum() const { return minimum; }
    int Maximum() const { return maximum; }
    int Divider() const { return divider; }
    bool Inverted() const { return invert; }
    int Waveform() const { return waveform; }
    int Meter() const { return meter; }
    double Value() const { return value; }
    int RememberedX() const { return rememberedX; }
    int RememberedY() const { return rememberedY; }

private slots:
    void on_waveformSlider_valueChanged(int value);
    void on_minDial_valueChanged(int value);
    void on_maxDial_valueChanged(int value);
    void on_invertCheckBox_clicked(bool checked);
    void on_timeDividerBox_valueChanged(int value);
    void on_controllerBox_valueChanged(int value);
    void on_controllerBox_2_valueChanged(int value);
    void on_meterComboBox_activated(int index);

private:
    void buildForm();
    void loadRecord(QTextStream *stream);
    void showSettings();
    void registerAt(int level);

    QTempocore *engine;
    int rememberedX = 0;
    int rememberedY = 0;
    // Read by the timer thread in Update, written by the GUI slots.
    std::atomic<int> minimum{0};
    std::atomic<int> maximum{127};
    std::atomic<int> divider{1};
    std::atomic<bool> invert{false};
    std::atomic<int> waveform{0};
    int meter = METERLEVEL_BAR;
    std::atomic<double> value{0.0};  // written by the timer thread only
    Ui::PhaseEfektor *ui;
};

#endif
