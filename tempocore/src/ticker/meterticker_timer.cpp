/* The timer thread: its pacing and its sleep until the next round is due. */
#include "meterticker_internal.h"

namespace {


/* Sleeps until the monotonic deadline, but wakes at once when close sets
 * stop or a switch came after `changesSeen` (the deadline was worked out
 * without it). */
void timer_pause_until(MeterTicker_t *ticker, std::chrono::steady_clock::time_point deadline, unsigned changesSeen)
{
    std::unique_lock<std::mutex> hold(ticker->wakeLock);
    ticker->wake.wait_until(hold, deadline, [ticker, changesSeen] {
        return ticker->stop.load() != 0 || ticker->outputChanges.load() != changesSeen;
    });
}

/* The kernel may defer a timer wake-up by the thread's slack (50 us by
 * default) to batch it with others; the timer's deadlines are the MIDI
 * send times, so ask for none. */
void sharpen_timer_wakeups()
{
#ifdef __linux__
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

/* How long the timer thread sleeps after a step at stream time now whose
 * next step is due at stream time due. */
double timer_pause_seconds(double now, double due, double previousDue)
{
    double pause = due - now;
    if (std::isnan(pause))
        return roundPauseSeconds; // a clock that gives no time: the fixed pace
    if (due == previousDue)
        pause = std::max(pause, idleRoundRetrySeconds);
    if (pause <= 0)
        return 0.0; // the round itself took until the next one was due
    return std::min(pause, longestPauseSeconds) + deadlineMarginSeconds;
}

/* Whether rounds may run before their moment: only for an output that
 * writes each message at the time it carries (a JACK MIDI port, which has a
 * lead), and while no tempo output reads its own clock in the round. */
bool may_run_rounds_ahead(MeterTicker_t *ticker)
{
    if (!(ticker->roundLead > 0))
        return false;
    const MeterTickerObserver *observer = ticker->observer.load(std::memory_order_acquire);
    return !observer || !observer->liveRounds.load();
}

/* Each wake-up of the timer thread costs far more than a round, and with the
 * phase controllers on, rounds are due every few ms.  On an output that
 * writes messages at the times they carry, the rounds due within
 * roundsAheadSeconds after the first run together, each at its own time, as
 * if the thread had woken for it: their messages leave early and wait in the
 * output, where they would have waited anyway.  What they work from (the
 * grid, the estimates) is at most this much older.  The result is the next
 * due time after them. */
double run_rounds_ahead(MeterTicker_t *ticker, double now, double due)
{
    const int mostRoundsAhead = 32;
    for (int k = 0; k < mostRoundsAhead && may_run_rounds_ahead(ticker); k++) {
        if (!(due > now && due <= now + roundsAheadSeconds))
            break;
        const double next = meterticker_timer_step_until(ticker, due);
        if (!(next > due))
            break;
        due = next;
    }
    return due;
}

} // namespace

void *meterticker_timer_thread(void *arg)
{
    MeterTicker_t *ticker = static_cast<MeterTicker_t *>(arg);
    tc_thread_set_name("tc-timer");
    tc_logmsg(0, "MeterTicker: timer thread started");
    sharpen_timer_wakeups();
    double previousDue = NAN;
    while (!ticker->stop.load()) {
        // Both clocks read together: the deadline is the due stream time
        // carried over to the monotonic clock.
        const auto woke = std::chrono::steady_clock::now();
        // Read before the round: a switch after this wakes the pause below.
        const unsigned changes = ticker->outputChanges.load();
        const double now = sequencer_get_current_time(ticker->sequencer);
        midioutput_note_clock(ticker->midiOut, now);
        const double due = run_rounds_ahead(ticker, now, meterticker_timer_step_until(ticker, now));
        const double pause = timer_pause_seconds(now, due, previousDue);
        previousDue = due;
        timer_pause_until(ticker,
                          woke + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(pause)),
                          changes);
    }
    return nullptr;
}
