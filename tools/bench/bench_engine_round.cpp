// Engine benchmark, offline: the CPU time of one timer round of the meter
// ticker (phases, the 15 tick rows with MIDI clock, notes and phase
// controllers on, and eight phase callbacks), without the sleep around it,
// first at a fixed 1 ms pace, then as the timer thread runs it, each round
// followed by the computation of when the next one is due, over the same
// simulated span. Compared with the timer thread's CPU share in
// bench_engine_live, it tells how much of that share is the rounds and how
// much the wake-ups.
//
// Usage: bench_engine_round [rounds]   (default 600000: ten simulated minutes
//        of 1 ms rounds)
#include "meterticker.h"
#include "midioutput.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

volatile double callbackSink;
void phase_callback(void *, double phase, tc_sink *)
{
    callbackSink = phase;
}

struct RoundFigures {
    std::vector<double> micros;
    long messages = 0;
};

/* Runs rounds from 1 s to 1 s + span, each at the time the previous one
 * named (dueDriven) or 1 ms after it. */
RoundFigures run_rounds(double span, bool dueDriven, size_t expectedRounds)
{
    RoundFigures figures;
    MidiOut_t *out = midioutput_init_recording(nullptr, nullptr);
    MeterTicker_t *ticker = nullptr;
    if (!out || meterticker_create(out, &ticker) != 0) {
        std::fprintf(stderr, "bench_engine_round: no ticker\n");
        std::exit(1);
    }
    /* 120 BPM in 4/4 with eighth-note tatums. */
    meterticker_store_estimates(ticker, 2.0, 0.0, 0.5, 0.0, 0.25, 0.0);
    meterticker_midiclock_out(ticker, 1);
    meterticker_midinote_out(ticker, 1);
    meterticker_midiphase_out(ticker, 1);
    int userData[8];
    for (int i = 0; i < 8; i++)
        meterticker_register_phase_cb(ticker, i % METERLEVEL_COUNT, &userData[i], phase_callback);

    figures.micros.reserve(expectedRounds);
    const double end = 1.0 + span;
    long r = 0;
    for (double now = 1.0; now < end; r++) {
        const auto t0 = Clock::now();
        const double next = dueDriven ? meterticker_timer_step_until(ticker, now)
                                      : (meterticker_timer_step(ticker, now), now + 1e-3);
        const auto t1 = Clock::now();
        figures.micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        now = dueDriven ? next : 1.0 + (r + 1) * 1e-3;
        /* Keep the recording small; its growth is not part of a live round. */
        if ((r & 1023) == 1023) {
            figures.messages += midioutput_recorded_count(out);
            midioutput_clear_recorded(out);
        }
    }
    figures.messages += midioutput_recorded_count(out);
    meterticker_close(ticker);
    return figures;
}

void print_figures(const char *name, RoundFigures f, double span)
{
    std::vector<double> &micros = f.micros;
    double sum = 0;
    for (double m : micros)
        sum += m;
    std::sort(micros.begin(), micros.end());
    const double rounds = (double)micros.size();
    std::printf("%s (%zu rounds, %.0f per second, %ld MIDI messages): mean %.3f us, p50 %.3f us, p99 %.3f us,"
                " max %.2f us\n",
                name, micros.size(), rounds / span, f.messages, sum / rounds, micros[micros.size() / 2],
                micros[(size_t)(rounds * 0.99)], micros.back());
    std::printf("  that is %.3f %% of one core for the rounds alone\n", 100.0 * sum / (span * 1e6));
}

} // namespace

int main(int argc, char **argv)
{
    const long rounds = argc > 1 ? std::atol(argv[1]) : 600000;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: bench_engine_round [rounds]\n");
        return 2;
    }
    const double span = rounds * 1e-3;
    print_figures("timer round every 1 ms", run_rounds(span, false, (size_t)rounds), span);
    print_figures("timer round when due, with the next due time", run_rounds(span, true, (size_t)rounds), span);
    return 0;
}
