/* Closing a meter ticker whose timer thread is stuck in a phase callback that
 * never returns (and is no cancellation point): closing must come back. */
#include "meterticker_internal.h"
#include "midioutput.h"
#include "rig.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

std::chrono::steady_clock::time_point clockOrigin = std::chrono::steady_clock::now();

float stream_clock(void *)
{
    return std::chrono::duration<float>(std::chrono::steady_clock::now() - clockOrigin).count();
}

struct Stuck {
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
};

/* Yields, which is no cancellation point: cancelling cannot end it. */
void stuck_callback(void *udata, double, tc_sink *)
{
    Stuck *stuck = static_cast<Stuck *>(udata);
    stuck->entered = true;
    while (!stuck->released)
        sched_yield();
}

bool eventually(const std::function<bool()> &done, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool timer_finished(MeterTicker_t *ticker)
{
    std::lock_guard<std::mutex> hold(ticker->timer.finishLock);
    return ticker->timer.finished;
}

TEST(MeterTickerClose, ReturnsWhenTheTimerThreadIsStuck)
{
    rig::silenceAudioLibraryNoise();
    rig::JackServer server;
    rig::MidiMonitor monitor("kv-stuck-monitor");
    Sequencer_t *seq = sequencer_init();
    ASSERT_NE(seq, nullptr);
    sequencer_register_gettime_cb(seq, nullptr, stream_clock);
    MeterTicker_t *ticker = nullptr;
    ASSERT_EQ(meterticker_init(seq, 0, &ticker), 0);
    Stuck stuck;
    meterticker_register_phase_cb(ticker, METERLEVEL_TATUM, &stuck, stuck_callback);
    meterticker_store_estimates(ticker, 2.0, 0.0, 0.5, 0.0, 0.25, 0.0);
    /* The timer looks for estimates every 500 ms, then calls back 16 times a tatum. */
    ASSERT_TRUE(eventually([&] { return stuck.entered.load(); }, 10.0));

    std::atomic<bool> closed{false};
    std::thread closer([&] {
        meterticker_close(ticker);
        closed = true;
    });
    /* The close gives the thread 2 s to stop and 0.5 s once cancelled; a close
     * that waits for the stuck thread never returns. */
    const bool returned = eventually([&] { return closed.load(); }, 20.0);
    stuck.released = true;
    closer.join();
    EXPECT_TRUE(returned) << "close waited for the stuck timer thread";
    /* The abandoned thread ends once its callback returns; only then may the
     * sequencer it reads go. Its record was left allocated for it (a close
     * that waited has released it instead). */
    if (returned) {
        ASSERT_TRUE(eventually([&] { return timer_finished(ticker); }, 10.0));
        /* The abandoned record keeps its MIDI output open; with the thread
         * gone the test closes it, so that libjack's threads end too. */
        midioutput_release(ticker->midiOut);
        ticker->midiOut = nullptr;
    }
    sequencer_close(seq);
}

} // namespace
