// Engine benchmark, offline: the CPU time of one timer round of the meter
// ticker (phases, the 15 tick rows with MIDI clock, notes and phase
// controllers on, and eight phase callbacks), without the 1 ms sleep around
// it. Compared with the timer thread's CPU share in bench_engine_live, it
// tells how much of that share is the round itself and how much the wake-ups.
//
// Usage: bench_engine_round [rounds]   (default 600000, ten simulated minutes)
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
void phase_callback(void *, double phase)
{
    callbackSink = phase;
}

} // namespace

int main(int argc, char **argv)
{
    const long rounds = argc > 1 ? std::atol(argv[1]) : 600000;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: bench_engine_round [rounds]\n");
        return 2;
    }
    MidiOut_t *out = midioutput_init_recording(nullptr, nullptr);
    MeterTicker_t *ticker = nullptr;
    if (!out || meterticker_create(out, &ticker) != 0) {
        std::fprintf(stderr, "bench_engine_round: no ticker\n");
        return 1;
    }
    /* 120 BPM in 4/4 with eighth-note tatums. */
    meterticker_store_estimates(ticker, 2.0, 0.0, 0.5, 0.0, 0.25, 0.0);
    meterticker_midiclock_out(ticker, 1);
    meterticker_midinote_out(ticker, 1);
    meterticker_midiphase_out(ticker, 1);
    int userData[8];
    for (int i = 0; i < 8; i++)
        meterticker_register_phase_cb(ticker, i % METERLEVEL_COUNT, &userData[i], phase_callback);

    std::vector<double> micros;
    micros.reserve((size_t)rounds);
    long messages = 0;
    for (long r = 0; r < rounds; r++) {
        const double now = 1.0 + r * 1e-3;
        const auto t0 = Clock::now();
        meterticker_timer_step(ticker, now);
        const auto t1 = Clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        /* Keep the recording small; its growth is not part of a live round. */
        if ((r & 1023) == 1023) {
            messages += midioutput_recorded_count(out);
            midioutput_clear_recorded(out);
        }
    }
    messages += midioutput_recorded_count(out);
    meterticker_close(ticker);

    double sum = 0;
    for (double m : micros)
        sum += m;
    std::sort(micros.begin(), micros.end());
    std::printf("timer round (%ld rounds, %ld MIDI messages): mean %.3f us, p50 %.3f us, p99 %.3f us, max %.2f us\n",
                rounds, messages, sum / rounds, micros[micros.size() / 2], micros[(size_t)(micros.size() * 0.99)],
                micros.back());
    std::printf("at one round per ms that is %.3f %% of one core\n", 100.0 * (sum / rounds) / 1000.0);
    return 0;
}
