#ifndef CURVEEFEKTOR_H
#define CURVEEFEKTOR_H

#include "efektor.h"
#include "tempocore.h"

#include <QString>
#include <array>
#include <atomic>

class BrazierCurve;
class QResizeEvent;

namespace Ui {
class curveEfektor;
}

// The curve efektor: plays a drawn curve over 4 tatums to 16 bars and sends its value at every
// phase callback of its level, optionally restarting on every n-th beat or bar.
class curveEfektor : public Efektor
{
    Q_OBJECT

public:
    static constexpr int speedCount = 13;

    // Creating (stream null) or loading the record that stands next in stream.
    curveEfektor(QTempocore *engine, int number, QWidget *parent, QTextStream *stream = nullptr);
    // Copying the settings, the nodes and the title of source.
    curveEfektor(QTempocore *engine, QWidget *parent, curveEfektor *source);
    ~curveEfektor() override;

    void SetWasEnabled() override;
    int MessageNumber() override;
    void Sync() override;
    void Update(double phase) override;
    void SendMsgs() override;
    void on_enabledCheckBox_clicked(bool checked) override;
    void SaveData(QTextStream *save_stream) override;

    BrazierCurve *CurveDisplay() const;
    int SpeedIndex() const { return speedIndex; }
    int TriggerIndex() const { return triggerIndex; }
    int TriggerCount() const { return triggerCount; }

    // Level, phase scale (passes through the curve per period) and section count of a speed.
    static MeterLevelID speedLevel(int speed);
    static double speedScale(int speed);

public slots:
    void PhaseChanged(double new_phase);
    void MeasureIncreased(bool increased);
    void TriggerIncrease(bool increase);

private slots:
    void on_speedDial_valueChanged(int value);
    void on_triggerBox_currentIndexChanged(int index);
    void on_chanBox_valueChanged(int arg1);
    void on_ctrlBox_valueChanged(int arg1);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildForm();
    void connectLevelSignals(MeterLevelID level);
    void disconnectLevelSignals();
    void applyTrigger(int index);
    void loadRecord(QTextStream *stream);
    void applySettings(const QString &title, bool isEnabled, int number, int chan, bool controller,
                       int speed, int trigger);

    std::array<QString, speedCount> speedNames;
    int triggerCount = 0;                 // GUI thread only
    std::atomic<int> speedIndex{5};
    int triggerIndex = 0;
    std::atomic<double> triggerPhase{0.0};
    bool firstResizePending = true;
    QTempocore *engine;
    Ui::curveEfektor *ui;
};

#endif
