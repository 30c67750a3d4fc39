#ifndef KORVALA_FUNCTIONMODEL_H
#define KORVALA_FUNCTIONMODEL_H

#include "efektormodel.h"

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

    void Update(double phase) override;
    void SendMsgs() override;
    void read(QTextStream *stream) override;

    void setMeter(int level);
    int Meter() const { return meter; }
    void setDivider(int value);

    // Read by the timer thread in Update, written by the GUI thread.
    std::atomic<int> minimum{0};
    std::atomic<int> maximum{127};
    std::atomic<int> divider{1};
    std::atomic<bool> invert{false};
    std::atomic<int> waveform{0};
    std::atomic<double> value{0.0}; // written by the timer thread only
    // The window's position at the last save while it was visible; kept in the record only.
    int rememberedX = 0;
    int rememberedY = 0;

protected:
    void writeRecord(QTextStream *stream) override;

private:
    int meter = METERLEVEL_BAR;
};

#endif
