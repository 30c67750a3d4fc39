#include "stepmodel.h"

#include "projectrecord.h"

#include <QTextStream>

#include <algorithm>
#include <climits>
#include <cmath>

StepModel::StepModel(EfektorEngine *engine, int number) : EfektorModel(StepType, engine)
{
    SettingsBatch batch(*this);
    messageNumber = std::clamp(number, 0, 127);
    controllerMode = false;
    // An accent and three plain beats: a new efektor plays something as soon as it is enabled.
    setSteps({127, 64, 64, 64});
    setTimeBase(METERLEVEL_BEAT);
}

StepModel::StepModel(const StepModel &source) : EfektorModel(StepType, source.engine)
{
    SettingsBatch batch(*this);
    title = source.title;
    messageNumber = source.messageNumber.load();
    enabled = source.enabled.load();
    setSteps(source.stepValues());
    channel = source.channel.load();
    controllerMode = source.controllerMode.load();
    divider = source.divider.load();
    setTimeBase(source.timeBaseLevel);
}

StepModel::~StepModel()
{
    stopPhaseCallbacks();
}

void StepModel::setStepCount(int count)
{
    count = std::clamp(count, 1, StepValues::capacity);
    SettingsBatch batch(*this);
    // Steps coming into use start at 0.
    for (int i = stepCount; i < count; ++i)
        steps.set(i, 0);
    stepCount = count;
}

void StepModel::setSteps(const std::vector<int> &values)
{
    const int count = std::clamp(static_cast<int>(values.size()), 1, StepValues::capacity);
    SettingsBatch batch(*this);
    setStepCount(count);
    for (int i = 0; i < count && i < int(values.size()); ++i)
        steps.set(i, values[i]);
}

std::vector<int> StepModel::stepValues() const
{
    std::vector<int> values;
    for (int i = 0; i < stepCount; ++i)
        values.push_back(steps.get(i));
    return values;
}

void StepModel::setTimeBase(int level)
{
    timeBaseLevel = std::clamp(level, int(METERLEVEL_BAR), int(METERLEVEL_TATUM));
    phaseLevelChanged();
}

void StepModel::registering()
{
    if (phasesSeen.load())
        tickCounter = maxDivider;
}

void StepModel::writeSnapshot()
{
    snapshot.write({messageSettings(), steps.value, stepCount, divider});
}

void StepModel::sendCurrentStep()
{
    sendNow(controllerMode, messageNumber, steps.get(std::min(currentStep.load(), stepCount.load() - 1)));
}

void StepModel::setDivider(int value)
{
    divider = std::clamp(value, 1, maxDivider);
}

void StepModel::updatePhase(double phase)
{
    const Snapshot &s = snapshot.read();
    phasesSeen.store(true, std::memory_order_relaxed);
    const long long n = static_cast<long long>(std::trunc(phase));
    if (lastPhaseCount > n)
        lastPhaseCount = n;
    else if (lastPhaseCount < n)
        ++tickCounter;

    if (s.message.enabled && tickCounter >= s.divider) {
        // A count shrunk below the current step wraps to the first step.
        int next = currentStep.load(std::memory_order_relaxed) + 1;
        if (next >= s.stepCount)
            next = 0;
        currentStep.store(next, std::memory_order_relaxed);
        tickCounter = 0;
        lastPhaseCount = n;
    }
}

void StepModel::sendMessages(tc_sink *out)
{
    const Snapshot &s = snapshot.current();
    const int step = currentStep.load(std::memory_order_relaxed);
    if (step != lastSentStep && s.message.enabled)
        send(out, s.message, s.message.messageNumber, s.steps[step]);
    lastSentStep = step;
}

void StepModel::read(QTextStream *stream)
{
    RecordReader in(stream);
    const QString name = in.title();
    const bool isEnabled = in.flag("enabled");
    const int number = in.integer(0, 127, "message number");
    // All stated steps are read, so that the rest of the record stays in place; only the
    // first 48 are kept, and a record without steps gets one step of 0.
    const int stated = in.integer(INT_MIN, INT_MAX, "number of steps");
    std::vector<int> values;
    for (int i = 0; i < stated && in.ok(); ++i) {
        const int v = in.integer(0, 127, "step value");
        if (i < StepValues::capacity)
            values.push_back(v);
    }
    if (values.empty())
        values.push_back(0);
    if (stated != static_cast<int>(values.size()))
        in.correct(QStringLiteral("number of steps %1 outside 1..%2, set to %3")
                       .arg(stated).arg(StepValues::capacity).arg(values.size()));
    in.integer(INT_MIN, INT_MAX, "current step");   // written for reference, not restored
    const int chan = in.integer(0, 15, "channel");
    const int level = in.integer(METERLEVEL_BAR, METERLEVEL_TATUM, "time base");
    const int first = in.integer(INT_MIN, INT_MAX, "reserved value");
    const int second = in.integer(INT_MIN, INT_MAX, "reserved value");
    const int groupSize = in.integer(1, maxDivider, "divider");
    const bool controller = in.flag("controller mode");
    const int left = in.coordinate("window x");
    const int top = in.coordinate("window y");

    SettingsBatch batch(*this);
    title = name;
    messageNumber = number;
    setSteps(values);
    channel = chan;
    reserved1 = first;
    reserved2 = second;
    divider = groupSize;
    if (!keepParked(isEnabled))
        enabled = isEnabled;
    controllerMode = controller;
    x = left;
    y = top;
    setTimeBase(level);
}

void StepModel::writeRecord(QTextStream *stream)
{
    RecordWriter out(stream);
    out.title(title);
    out.flag(recordedEnabled(enabled));
    out.integer(messageNumber);
    const int count = stepCount;
    out.integer(count);
    for (int i = 0; i < count; ++i)
        out.integer(steps.get(i));
    out.integer(std::min(currentStep.load(), count - 1));
    out.integer(channel);
    out.integer(timeBaseLevel);
    out.integer(reserved1);
    out.integer(reserved2);
    out.integer(divider);
    out.flag(controllerMode);
    out.integer(x);
    out.integer(y);
}
