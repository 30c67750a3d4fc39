#ifndef KORVALA_FUNCTIONMODEL_H
#define KORVALA_FUNCTIONMODEL_H

#include "efektormodel.h"
#include "triplebuffer.h"

#include <atomic>

// The function efektor: a tempo-locked oscillator on the bar or beat phase that sends its
// waveform, scaled into a controller range, as a Control Change at every phase callback.
class FunctionModel : public EfektorModel
{
public:
    static constexpr int maxDivider = 99; // the divider spin box's maximum
    static constexpr int waveformCount = 4;

    FunctionModel(EfektorEngine *engine, int number);
    // The settings and the title of source; not its remembered position.
    FunctionModel(const FunctionModel &source);
    ~FunctionModel() override;

    void updatePhase(double phase) override;
    void sendMessages(tc_sink *out) override;
    void read(QTextStream *stream) override;

    void setMeter(int level);
    int meter() const { return meterLevel; }
    void setDivider(int value);

    // The waveform's settings (GUI thread; the timer thread reads their snapshot).
    Setting<int> minimum{this, 0};
    Setting<int> maximum{this, 127};
    Setting<int> divider{this, 1};
    Setting<bool> invert{this, false};
    Setting<int> waveform{this, 0};
    std::atomic<double> value{0.0}; // written by the timer thread only
    // The window's position at the last save while it was visible; kept in the record only.
    int rememberedX = 0;
    int rememberedY = 0;

protected:
    void writeRecord(QTextStream *stream) override;
    void writeSnapshot() override;
    int phaseLevel() const override { return meterLevel; }

private:
    struct Snapshot
    {
        MessageSettings message;
        int minimum = 0;
        int maximum = 127;
        int divider = 1;
        bool invert = false;
        int waveform = 0;
    };

    int meterLevel = METERLEVEL_BAR;
    TripleBuffer<Snapshot> snapshot;
};

#endif
