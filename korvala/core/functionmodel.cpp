#include "functionmodel.h"

#include "console.h"
#include "projectrecord.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The waveform's own approximation of pi, kept for the shape of the sine arch.
constexpr double waveformPi = 3.141592;

// Maps p in 0..1 to a level in 0..1. At p 0.25 the waveforms 0 to 3 give 0.75, 0, 0.5 and about
// 0.71, and any other number gives the rising ramp, 0.25. Waveforms 2 and 3 both fall from 1 to 0
// at the middle and rise again, in straight lines and in sine arcs.
double waveformValue(int waveform, double p)
{
    switch (waveform) {
    case 0:
        return 1.0 - p;
    case 1:
        return p < 0.5 ? 0.0 : 1.0;
    case 2:
        return p < 0.5 ? 1.0 - 2.0 * p : 2.0 * p - 1.0;
    case 3:
        return p < 0.5 ? std::sin(waveformPi * (p + 0.5)) : std::sin(waveformPi * (p - 0.5));
    default:
        return p;
    }
}

} // namespace

FunctionModel::FunctionModel(EfektorEngine *engine, int number) : EfektorModel(FunctionType, engine)
{
    SettingsBatch batch(*this);
    messageNumber = std::clamp(number, 0, 127);
    controllerMode = true;
}

FunctionModel::FunctionModel(const FunctionModel &source) : EfektorModel(FunctionType, source.engine)
{
    SettingsBatch batch(*this);
    controllerMode = true;
    title = source.title;
    enabled = source.enabled.load();
    minimum = source.minimum.load();
    maximum = source.maximum.load();
    waveform = source.waveform.load();
    divider = source.divider.load();
    messageNumber = source.messageNumber.load();
    invert = source.invert.load();
    channel = source.channel.load();
    meterLevel = source.meterLevel;
}

FunctionModel::~FunctionModel()
{
    stopPhaseCallbacks();
}

void FunctionModel::setMeter(int level)
{
    meterLevel = std::clamp(level, int(METERLEVEL_BAR), int(METERLEVEL_BEAT));
    phaseLevelChanged();
}

void FunctionModel::writeSnapshot()
{
    snapshot.write({messageSettings(), minimum, maximum, divider, invert, waveform});
}

void FunctionModel::setDivider(int value)
{
    // Update divides by this and takes a remainder with it, so it must not be 0.
    divider = std::max(1, value);
}

void FunctionModel::updatePhase(double phase)
{
    const Snapshot &s = snapshot.read();
    const double whole = std::trunc(phase);
    const double fraction = phase - whole;
    const long long group = s.divider;
    const long long n = static_cast<long long>(whole);
    const long long rank = ((n % group) + group) % group;
    // The period's rank within the group scales the fraction; it is not added to it.
    const double p = static_cast<double>(rank + 1) * fraction / static_cast<double>(group);

    const double d = waveformValue(s.waveform, p);
    const int low = s.minimum;
    const int high = s.maximum;
    const double v = low / 127.0 + ((high - low) / 127.0) * d;
    // Inversion mirrors over the whole controller range, not over minimum..maximum.
    value.store(s.invert ? 1.0 - v : v, std::memory_order_relaxed);
}

void FunctionModel::sendMessages(tc_sink *out)
{
    const Snapshot &s = snapshot.current();
    if (!s.message.enabled)
        return;
    const int v = static_cast<int>(value.load(std::memory_order_relaxed) * 127);
    send(out, s.message, s.message.messageNumber, v);
}

void FunctionModel::read(QTextStream *stream)
{
    RecordReader in(stream);
    const QString name = in.title();
    const bool isEnabled = in.flag("enabled");
    const int minValue = in.integer(0, 127, "minimum");
    const int maxValue = in.integer(0, 127, "maximum");
    const int shape = in.integer(0, waveformCount - 1, "waveform");
    const int groupSize = in.integer(1, maxDivider, "divider");
    const int number = in.integer(0, 127, "controller number");
    const bool inverted = in.flag("invert");
    const int level = in.integer(METERLEVEL_BAR, METERLEVEL_BEAT, "meter");
    const int chan = in.integer(0, 15, "channel");
    const int rememberedLeft = in.coordinate("remembered x");
    const int rememberedTop = in.coordinate("remembered y");
    const int left = in.coordinate("window x");
    const int top = in.coordinate("window y");

    SettingsBatch batch(*this);
    title = name;
    if (!keepParked(isEnabled))
        enabled = isEnabled;
    minimum = minValue;
    maximum = maxValue;
    waveform = shape;
    divider = groupSize;
    messageNumber = number;
    invert = inverted;
    channel = chan;
    if (!settingsOnly) {
        rememberedX = rememberedLeft;
        rememberedY = rememberedTop;
    }
    x = left;
    y = top;
    setMeter(level);
}

void FunctionModel::writeRecord(QTextStream *stream)
{
    if (!settingsOnly)
        console::progress("Saving data..");
    RecordWriter out(stream);
    out.title(title);
    out.flag(recordedEnabled(enabled));
    out.integer(minimum);
    out.integer(maximum);
    out.integer(waveform);
    out.integer(divider);
    out.integer(messageNumber);
    out.flag(invert);
    out.integer(meterLevel);
    out.integer(channel);
    out.integer(settingsOnly ? 0 : rememberedX);   // no setting: where the window stood at a save
    out.integer(settingsOnly ? 0 : rememberedY);
    out.integer(x);
    out.integer(y);
}
