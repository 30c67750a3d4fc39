#ifndef CURVEEFEKTOR_H
#define CURVEEFEKTOR_H

#include "curvemodel.h"
#include "efektor.h"

#include <QString>
#include <array>

class BrazierCurve;
class QResizeEvent;

namespace Ui {
class curveEfektor;
}

// The window of a curve efektor (CurveModel): its curve editor, speed and trigger. The GUI
// poll's signals of the model's level repaint the editor and count the trigger.
class curveEfektor : public Efektor
{
    Q_OBJECT

public:
    static constexpr int speedCount = CurveModel::speedCount;

    // Showing a model of the project.
    curveEfektor(std::shared_ptr<CurveModel> model, Session *session, QWidget *parent);
    ~curveEfektor() override;

    CurveModel *curveModel() const { return static_cast<CurveModel *>(model()); }
    BrazierCurve *curveDisplay() const;
    int speed() const { return curveModel()->speed(); }
    int trigger() const { return curveModel()->trigger(); }
    int triggerCount() const { return curveModel()->triggerCount(); }

    static MeterLevelID speedLevel(int speed) { return CurveModel::speedLevel(speed); }
    static double speedScale(int speed) { return CurveModel::speedScale(speed); }

    // The model's phase bookkeeping.
    std::atomic<double> &previousPhase;
    std::atomic<double> &currentPhase;
    std::atomic<double> &position;
    Setting<double> &phaseOffset;

public slots:
    void phaseChanged(double new_phase);
    void measureIncreased(bool increased);
    void triggerIncrease(bool increase);

protected:
    void showEnabled() override;
    void storeInModel() override;
    void keyPressEvent(QKeyEvent *event) override;

private slots:
    void on_speedDial_valueChanged(int value);
    void on_triggerBox_currentIndexChanged(int index);
    void on_chanBox_valueChanged(int arg1);
    void on_ctrlBox_valueChanged(int arg1);

private:
    void showSettings() override;
    void connectLevelSignals(MeterLevelID level);
    void disconnectLevelSignals();
    void followTrigger();

    std::array<QString, speedCount> speedNames;
    Session *session;
    Ui::curveEfektor *ui;
};

#endif
