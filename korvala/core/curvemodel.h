#ifndef KORVALA_CURVEMODEL_H
#define KORVALA_CURVEMODEL_H

#include "curveshape.h"
#include "efektormodel.h"
#include "triplebuffer.h"

#include <atomic>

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

    void sync() override;
    void updatePhase(double phase) override;
    void sendMessages(tc_sink *out) override;
    void setEnabled(bool on) override;
    void read(QTextStream *stream) override;

    // Level, phase scale (passes through the curve per period) and section count of a speed.
    static MeterLevelID speedLevel(int speed);
    static double speedScale(int speed);

    void setSpeed(int speed);
    int speed() const { return speedIndex; }
    void setTrigger(int index);
    int trigger() const { return triggerIndex; }
    int triggerCount() const { return countedTriggers; }
    // Whether the trigger counts beats (otherwise bars).
    bool triggerCountsBeats() const;
    // One beat or bar signal of the GUI poll, as the trigger counts them.
    void triggerSignal();

    CurveShape shape;
    // Written by the timer thread, shown by the GUI.
    std::atomic<double> previousPhase{0.0};
    std::atomic<double> currentPhase{0.0};
    std::atomic<double> position{0.0};
    // Whole periods taken off the phase (GUI thread, from currentPhase).
    Setting<double> phaseOffset{this, 0.0};

protected:
    void writeRecord(QTextStream *stream) override;
    void writeSnapshot() override;
    int phaseLevel() const override { return speedLevel(speedIndex); }

private:
    struct Snapshot
    {
        MessageSettings message;
        int speedIndex = newSpeed;
        double triggerPhase = 0.0;
        double phaseOffset = 0.0;
        // phaseOffset was taken from a phase older than the model's latest registration (its
        // scene was just entered again): the timer takes the whole periods of the first phase
        // to come instead, once per offsetSerial.
        bool offsetAtFirstPhase = false;
        unsigned offsetSerial = 0;
        CurveShape::ValueTable values{};
    };

    void registering() override { updatesAtRegistration = updates.load(); }
    // The offset from the latest phase; from the first one to come when none came yet.
    void takeOffsetFromPhase();

    Setting<int> speedIndex{this, newSpeed};
    int triggerIndex = 0;
    int countedTriggers = 0;                 // GUI thread only
    Setting<double> triggerPhase{this, 0.0};
    bool offsetAtFirstPhase = false;     // GUI thread, with phaseOffset
    unsigned offsetSerial = 0;           // GUI thread
    unsigned long updatesAtRegistration = 0; // GUI thread
    std::atomic<unsigned long> updates{0};   // timer thread writes: phases received
    unsigned seenOffsetSerial = 0;       // timer thread only
    double firstPhaseOffset = 0.0;       // timer thread only
    TripleBuffer<Snapshot> snapshot;
};

#endif
