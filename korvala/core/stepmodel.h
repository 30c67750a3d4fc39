#ifndef KORVALA_STEPMODEL_H
#define KORVALA_STEPMODEL_H

#include "efektormodel.h"
#include "triplebuffer.h"

#include <array>
#include <atomic>
#include <vector>

// The step values of a step efektor, as the GUI thread edits them (the value graph writes
// them directly); the first `stepCount` entries are in use. Each change publishes the
// owner's settings, so the timer thread reads the steps only in its snapshot.
struct StepValues
{
    static constexpr int capacity = 48;

    explicit StepValues(EfektorModel *owner = nullptr) : owner(owner) { value.fill(0); }
    int get(int step) const { return value[step]; }
    void set(int step, int v)
    {
        value[step] = v;
        if (owner)
            owner->publishSettings();
    }

    std::array<int, capacity> value;

private:
    EfektorModel *const owner;
};

// The step efektor: a sequence of up to 48 values that advances once per bar, beat or tatum
// and sends the new step's value as a Note On (velocity) or Control Change whenever the step
// changes. No Note Off is ever sent.
class StepModel : public EfektorModel
{
public:
    static constexpr int maxDivider = 16; // the divider dial's maximum

    StepModel(EfektorEngine *engine, int number);
    // The settings, the steps and the title of source.
    StepModel(const StepModel &source);
    ~StepModel() override;

    void updatePhase(double phase) override;
    void sendMessages(tc_sink *out) override;
    // The current step's message now, from the GUI thread: the user hears a switch-on at once
    // rather than at the next step change.
    void sendCurrentStep();
    void read(QTextStream *stream) override;

    // Resizes to count steps (1..48); steps coming into use start at 0.
    void setStepCount(int count);
    // Sizes the steps to values (at least one) and fills them.
    void setSteps(const std::vector<int> &values);
    std::vector<int> stepValues() const;
    void setTimeBase(int level);
    int timeBase() const { return timeBaseLevel; }
    void setDivider(int value);

    StepValues steps{this};          // the first stepCount entries are in use
    Setting<int> stepCount{this, 1};
    std::atomic<int> currentStep{0}; // written by the timer thread, shown by the GUI
    Setting<int> divider{this, 1};

protected:
    void writeRecord(QTextStream *stream) override;
    void writeSnapshot() override;
    int phaseLevel() const override { return timeBaseLevel; }

private:
    struct Snapshot
    {
        MessageSettings message;
        std::array<int, StepValues::capacity> steps{};
        int stepCount = 1;
        int divider = 1;
    };

    // Entering its scene again: the callbacks it missed count as passed, so the step moves
    // at the first callback of a new period, as it did when the callbacks never stopped.
    void registering() override;

    int timeBaseLevel = METERLEVEL_BAR;
    TripleBuffer<Snapshot> snapshot;
    std::atomic<bool> phasesSeen{false};   // timer thread writes: a callback came
    // Timer thread only (and registering, while no callback can run). Starting equal to
    // currentStep, the first message goes out at the first step change, for new, loaded
    // and copied efektors alike.
    int lastSentStep = 0;
    long long lastPhaseCount = 0;
    int tickCounter = 0;
};

#endif
