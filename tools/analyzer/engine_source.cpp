#include "engine_source.h"

#include "meterticker.h"
#include "midioutput.h"
#include "tracker_source.h"

namespace analyzer {

EngineSource::EngineSource(double halfLife, int tempoRange, double antiDelay, ResultSink& sink)
    : sink(sink)
{
    // The sink records with the simulated time given before each step.
    midiOut = midioutput_init_recording(nullptr, nullptr);
    if (!midiOut || meterticker_create(midiOut, &ticker) != 0) {
        // meterticker_create releases the output when it fails.
        midiOut = nullptr;
        // A null ticker is how ready() tells the caller of the failure.
        ticker = nullptr;
        return;
    }
    meterticker_change_half_time(ticker, halfLife);
    const TempoPreset preset = tempoPreset(tempoRange);
    meterticker_change_myyValues(ticker, preset.bar, preset.beat, preset.tatum);
    meterticker_set_anti_delay(ticker, antiDelay);
    midioutput_set_time(midiOut, 0.0);
    meterticker_midiclock_out(ticker, 1);
    meterticker_midinote_out(ticker, 1);
    meterticker_midiphase_out(ticker, 1);
    pending.reserve(blockSize);
}

EngineSource::~EngineSource()
{
    // Releases the MIDI output with the ticker.
    meterticker_close(ticker);
}

void EngineSource::feed(const float* samples, std::size_t count)
{
    // Calls may bring any number of samples: 300 at once run two blocks and leave 44 pending for
    // the next call or finish().
    for (std::size_t i = 0; i < count; ++i) {
        pending.push_back(samples[i]);
        if (pending.size() == blockSize) {
            runBlock(pending.data(), pending.size());
            pending.clear();
        }
    }
}

void EngineSource::runBlock(const float* block, std::size_t count)
{
    // The stream time at the block's end: 128 / 44100, about 2.9 ms, for the first one. The timer
    // round at 0 ms therefore runs before that block is analysed.
    const double complete = static_cast<double>(samplesFed + count) / sampleRate;
    runTimerUntil(complete);
    meterticker_cbfun(block, static_cast<int>(count), ticker, complete);
    samplesFed += count;
    noteNewEstimate(complete);
    passOnMidi();
}

// The recording keeps every message until cleared: hours of clock and phase
// controllers would otherwise pile up in memory.
void EngineSource::passOnMidi()
{
    MidiRecordedMsg_t m;
    for (int i = 0; midioutput_get_recorded(midiOut, i, &m) == 0; ++i) {
        // Capped so that the sink is not told to read beyond the bytes the record holds; a
        // negative length becomes 0.
        const int kept = m.length < MIDIOUTPUT_RECORDED_BYTES ? m.length : MIDIOUTPUT_RECORDED_BYTES;
        sink.midi(m.time, m.bytes, static_cast<std::size_t>(kept > 0 ? kept : 0));
    }
    midioutput_clear_recorded(midiOut);
}

void EngineSource::runTimerUntil(double seconds)
{
    std::vector<double>* tickLists[3] = {&analysis.bars, &analysis.beats, &analysis.tatums};
    while (static_cast<double>(nextRoundMs) / 1000.0 < seconds) {
        const double now = static_cast<double>(nextRoundMs) / 1000.0;
        midioutput_set_time(midiOut, now);
        nextRoundMs += meterticker_timer_step(ticker, now);
        for (int level = 0; level < METERLEVEL_COUNT; ++level) {
            const int count = (*meterticker_level_state(ticker, level)).tickCount.load();
            if (count != tickCounts[level]) {
                tickCounts[level] = count;
                tickLists[level]->push_back(now);
            }
        }
    }
}

// The ticker keeps only the latest estimate; a change of any value is a new one.
void EngineSource::noteNewEstimate(double time)
{
    const MeterLevelState* levels = meterticker_level_state(ticker, 0);
    Estimate e{};
    e.time = time;
    e.barPeriod = levels[METERLEVEL_BAR].period.load();
    e.beatPeriod = levels[METERLEVEL_BEAT].period.load();
    e.tatumPeriod = levels[METERLEVEL_TATUM].period.load();
    e.barPhase = levels[METERLEVEL_BAR].ref.load();
    e.beatPhase = levels[METERLEVEL_BEAT].ref.load();
    e.tatumPhase = levels[METERLEVEL_TATUM].ref.load();
    if (!(e.beatPeriod > 0.0))
        return;
    const bool same = e.barPeriod == lastEstimate.barPeriod && e.beatPeriod == lastEstimate.beatPeriod &&
                      e.tatumPeriod == lastEstimate.tatumPeriod && e.barPhase == lastEstimate.barPhase &&
                      e.beatPhase == lastEstimate.beatPhase && e.tatumPhase == lastEstimate.tatumPhase;
    if (same)
        return;
    lastEstimate = e;
    sink.estimate(e);
}

Analysis EngineSource::finish()
{
    if (!pending.empty()) {
        runBlock(pending.data(), pending.size());
        pending.clear();
    }
    analysis.duration = static_cast<double>(samplesFed) / sampleRate;
    runTimerUntil(analysis.duration);
    midioutput_set_time(midiOut, analysis.duration);
    // Notes and controllers end first, the Stop last: the file ends as the gear stops.
    meterticker_midinote_out(ticker, 0);
    meterticker_midiphase_out(ticker, 0);
    meterticker_midiclock_out(ticker, 0);
    passOnMidi();
    return analysis;
}

}  // namespace analyzer
