#ifndef KORVALA_CURVEMODEL_H
#define KORVALA_CURVEMODEL_H

#include "curveshape.h"
#include "efektormodel.h"

// The curve efektor: plays a drawn curve over 4 tatums to 16 bars and sends its value at every
// phase callback of its level, optionally restarting on every n-th beat or bar.
class CurveModel : public EfektorModel
{
public:
    static constexpr int speedCount = 13;
    static constexpr int triggerSettings = 11;
    static constexpr int newSpeed = 5;   // "beat x4"

    CurveModel(EfektorEngine *engine, int number);
    // The settings, the nodes and the title of source.
    CurveModel(const CurveModel &source);
    ~CurveModel() override;

    void Sync() override;
    void Update(double phase) override;
    void SendMsgs() override;
    void setEnabled(bool on) override;
    void read(QTextStream *stream) override;

    // Level, phase scale (passes through the curve per period) and section count of a speed.
    static MeterLevelID speedLevel(int speed);
    static double speedScale(int speed);

    void setSpeed(int speed);
    int SpeedIndex() const { return speedIndex; }
    void setTrigger(int index);
    int TriggerIndex() const { return triggerIndex; }
    int TriggerCount() const { return triggerCount; }
    // Whether the trigger counts beats (otherwise bars).
    bool triggerCountsBeats() const;
    // One beat or bar signal of the GUI poll, as the trigger counts them.
    void triggerSignal();

    CurveShape shape;
    std::atomic<double> previousPhase{0.0};
    std::atomic<double> currentPhase{0.0};
    std::atomic<double> position{0.0};
    std::atomic<double> phaseOffset{0.0};

protected:
    void writeRecord(QTextStream *stream) override;

private:
    std::atomic<int> speedIndex{newSpeed};
    int triggerIndex = 0;
    int triggerCount = 0;                 // GUI thread only
    std::atomic<double> triggerPhase{0.0};
};

#endif
