#include "curvemodel.h"

#include "console.h"
#include "projectrecord.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

struct Trigger
{
    bool countsBeats;   // otherwise bars
    int count;          // signals per restart; 0 never
};

// The index is the trigger setting stored in the record, so the order must stay; setting 7, for
// instance, restarts on every fourth bar signal.
constexpr Trigger triggers[CurveModel::triggerSettings] = {
    {false, 0}, {true, 1},  {true, 2},  {true, 3},  {true, 4},  {false, 1},
    {false, 2}, {false, 4}, {false, 8}, {false, 16}, {false, 32}};

} // namespace

MeterLevelID CurveModel::speedLevel(int speed)
{
    return speed <= 2 ? METERLEVEL_TATUM : speed <= 7 ? METERLEVEL_BEAT : METERLEVEL_BAR;
}

// Each level offers lengths of 1 (or 4 for the tatum), 2, 4, 8 and 16 periods.
double CurveModel::speedScale(int speed)
{
    static constexpr double scales[speedCount] = {0.25, 0.125, 0.0625, 1,     0.5,    0.25, 0.125,
                                                  0.0625, 1,   0.5,    0.25, 0.125, 0.0625};
    return scales[std::clamp(speed, 0, speedCount - 1)];
}

CurveModel::CurveModel(EfektorEngine *engine, int number) : EfektorModel(CurveType, engine)
{
    SettingsBatch batch(*this);
    shape.changed = [this] { publishSettings(); };
    controllerMode = true;
    messageNumber = std::clamp(number, 0, 127);
    shape.initNodePoints();
}

CurveModel::CurveModel(const CurveModel &source) : EfektorModel(CurveType, source.engine)
{
    SettingsBatch batch(*this);
    shape.changed = [this] { publishSettings(); };
    controllerMode = true;
    shape.initNodePoints();
    shape.loadNodes(source.shape);
    title = source.title;
    setEnabled(source.enabled);
    channel = source.channel.load();
    messageNumber = source.messageNumber.load();
    controllerMode = source.controllerMode.load();
    setSpeed(source.speedIndex);
    setTrigger(source.triggerIndex);
}

CurveModel::~CurveModel()
{
    stopPhaseCallbacks();
}

void CurveModel::setSpeed(int speed)
{
    speed = std::clamp(speed, 0, speedCount - 1);
    SettingsBatch batch(*this);
    speedIndex = speed;
    phaseOffset = 0.0;
    offsetAtFirstPhase = false;
    phaseLevelChanged();
    shape.setSectionAmount(static_cast<int>(std::lround(1.0 / speedScale(speed))));
}

void CurveModel::writeSnapshot()
{
    snapshot.write({messageSettings(), speedIndex, triggerPhase, phaseOffset, offsetAtFirstPhase, offsetSerial,
                    shape.values()});
}

void CurveModel::takeOffsetFromPhase()
{
    SettingsBatch batch(*this);
    // A phase seen before the model last registered is stale (its scene was away); a model
    // that never saw one starts from 0 as it always has.
    offsetAtFirstPhase = isRegistered() && updatesAtRegistration > 0 && updates.load() == updatesAtRegistration;
    ++offsetSerial;
    phaseOffset = std::trunc(currentPhase.load());
}

void CurveModel::setTrigger(int index)
{
    countedTriggers = 0;
    triggerIndex = std::clamp(index, 0, triggerSettings - 1);
}

bool CurveModel::triggerCountsBeats() const
{
    return triggers[triggerIndex].countsBeats;
}

void CurveModel::triggerSignal()
{
    ++countedTriggers;
    if (countedTriggers == triggers[triggerIndex].count) {
        SettingsBatch batch(*this);
        triggerPhase = currentPhase.load();
        countedTriggers = 0;
        phaseOffset = 0.0;
        offsetAtFirstPhase = false;
    }
}

void CurveModel::setEnabled(bool on)
{
    SettingsBatch batch(*this);
    takeOffsetFromPhase();
    enabled = on;
}

void CurveModel::sync()
{
    takeOffsetFromPhase();
}

void CurveModel::updatePhase(double phase)
{
    const Snapshot &s = snapshot.read();
    previousPhase = currentPhase.load(std::memory_order_relaxed);
    currentPhase = phase;
    updates.store(updates.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (s.offsetAtFirstPhase && s.offsetSerial != seenOffsetSerial) {
        seenOffsetSerial = s.offsetSerial;
        firstPhaseOffset = std::trunc(phase);
    }
    const double offset = s.offsetAtFirstPhase ? firstPhaseOffset : s.phaseOffset;
    const double p = (phase - s.triggerPhase - offset) * speedScale(s.speedIndex);
    // The position within the pass, in [0, 1). A p below zero (a trigger taken on another
    // level before a speed change) wraps like any other instead of leaving the curve.
    position = p - std::floor(p);
    if (s.message.enabled)
        shape.setPlayBarPos(position);
}

void CurveModel::sendMessages(tc_sink *out)
{
    const Snapshot &s = snapshot.current();
    if (!s.message.enabled)
        return;
    // The value at the play position, as CurveShape::getCurrentValue takes it, from the table.
    const int at = static_cast<int>(std::trunc(CurveShape::resolution * shape.playBarPos()));
    const double v = s.values[std::clamp(at, 0, CurveShape::resolution)];
    send(out, s.message, s.message.messageNumber, static_cast<int>(v * 127));
}

void CurveModel::read(QTextStream *stream)
{
    RecordReader in(stream);
    const QString name = in.title();
    const bool isEnabled = in.flag("enabled");
    const int number = in.integer(0, 127, "message number");
    const int chan = in.integer(0, 15, "channel");
    in.real(-1e300, 1e300, "position");   // the play position at saving; not restored
    const bool controller = in.flag("controller mode");
    const int speed = in.integer(0, speedCount - 1, "speed");
    const int trigger = in.integer(0, triggerSettings - 1, "trigger");
    const int left = in.coordinate("window x");
    const int top = in.coordinate("window y");
    SettingsBatch batch(*this);
    x = left;
    y = top;
    if (settingsOnly)
        shape.loadExactNodes(stream);
    else
        shape.loadNodes(stream);
    title = name;
    if (!keepParked(isEnabled))
        setEnabled(isEnabled);
    channel = chan;
    messageNumber = number;
    controllerMode = controller;
    setSpeed(speed);
    setTrigger(trigger);
}

void CurveModel::writeRecord(QTextStream *stream)
{
    if (!settingsOnly)
        console::progress("Saving data..");
    RecordWriter out(stream);
    out.title(title);
    out.flag(recordedEnabled(enabled));
    out.integer(messageNumber);
    out.integer(channel);
    out.real(settingsOnly ? 0.0 : position.load());
    out.flag(controllerMode);
    out.integer(speedIndex);
    out.integer(triggerIndex);
    out.integer(x);
    out.integer(y);
    if (settingsOnly)
        shape.saveExactNodes(stream);
    else
        shape.saveNodes(stream);
}
