#ifndef STEPEFEKTOR_H
#define STEPEFEKTOR_H

#include "efektor.h"
#include "tempocore.h"
#include "valuegraph.h"

#include <atomic>
#include <vector>

namespace Ui {
class StepEfektor;
}

// The step efektor: a sequence of up to 48 values that advances once per bar, beat or tatum
// and sends the new step's value as a Note On (velocity) or Control Change whenever the step
// changes. No Note Off is ever sent.
class StepEfektor : public Efektor
{
    Q_OBJECT

public:
    // Creating (stream null) or loading the record that stands next in stream.
    StepEfektor(QTempocore *engine, int number, QWidget *parent, QTextStream *stream = nullptr);
    // Copying the settings, the steps and the title of source.
    StepEfektor(QTempocore *engine, QWidget *parent, StepEfektor *source);
    ~StepEfektor() override;

    void SetWasEnabled() override;
    int MessageNumber() override;
    void Update(double phase) override;
    void SendMsgs() override;
    void on_enabledCheckBox_clicked(bool checked) override;
    void SaveData(QTextStream *save_stream) override;

    std::vector<int> Steps() const;
    int StepCount() const { return stepCount; }
    int CurrentStep() const { return currentStep; }
    int TimeBase() const { return timeBase; }
    int Divider() const { return divider; }

public slots:
    void PhaseChanged(double phase);

private slots:
    void on_stepsDial_valueChanged(int value);
    void on_barRadio_clicked(bool checked);
    void on_beatRadio_clicked(bool checked);
    void on_tatumRadio_clicked(bool checked);
    void on_spinBox_valueChanged(int value);
    void on_spinBox_2_valueChanged(int value);
    void on_dividerDial_valueChanged(int value);
    void on_noteButton_clicked(bool checked);

private:
    void buildForm();
    void loadRecord(QTextStream *stream);
    void setSteps(const std::vector<int> &values);
    void setKind(bool controller);
    void setTimeBase(int level);
    void showTimeBase();

    Ui::StepEfektor *ui;
    StepValues steps;                    // the first stepCount entries are in use
    int timeBase = METERLEVEL_BAR;
    std::atomic<int> stepCount{1};
    std::atomic<int> currentStep{0};     // written by the timer thread, shown by the GUI
    // Timer thread only. Starting equal to currentStep, the first message goes out at the
    // first step change, for new, loaded and copied efektors alike.
    int lastSentStep = 0;
    long long lastPhaseCount = 0;
    int tickCounter = 0;
    std::atomic<int> divider{1};
    QTempocore *engine;
};

#endif
