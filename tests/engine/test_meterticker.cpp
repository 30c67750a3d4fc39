// The meter ticker in simulated time: a ticker without threads, driven by
// the same timer step the live thread runs, sending into a recording MIDI
// sink whose clock is the simulated time.
#include "engine_test_support.h"
#include "meterticker_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace {

struct Sent {
    double time;
    std::vector<int> bytes;
};

class SimulatedTicker : public ::testing::Test {
protected:
    void SetUp() override
    {
        MidiOut_t *sink = midioutput_init_recording(&SimulatedTicker::clock, this);
        ASSERT_NE(nullptr, sink);
        ASSERT_EQ(0, meterticker_create(sink, &ticker));
        out = sink;
    }
    void TearDown() override { meterticker_close(ticker); }

    static double clock(void *self) { return static_cast<SimulatedTicker *>(self)->now(); }
    double now() const { return nowMs / 1000.0; }

    // Runs timer steps as the live thread does, each followed by the pause it
    // asks for, until the simulated clock reaches `ms`.
    void runUntilMs(long ms)
    {
        while (nowMs < ms)
            nowMs += meterticker_timer_step(ticker, now());
    }
    // Runs 1 ms rounds until the condition holds (at most `limitMs`).
    void runRoundsUntil(const std::function<bool()> &condition, long limitMs = 60000)
    {
        for (long end = nowMs + limitMs; !condition() && nowMs < end; nowMs++)
            meterticker_timer_step(ticker, now());
        ASSERT_TRUE(condition()) << "not reached by " << now() << " s";
    }
    void estimate(double barPeriod, double barRef, double beatPeriod, double beatRef, double tatumPeriod,
                  double tatumRef)
    {
        meterticker_store_estimates(ticker, barPeriod, barRef, beatPeriod, beatRef, tatumPeriod, tatumRef);
    }
    MeterLevelState &level(int l) { return ticker->levels[l]; }
    // A steady 120 BPM grid with clock and notes on, past the first round (which places the
    // ticks; what it sends has no wrap to name).
    void startClockAndNotes()
    {
        estimate(2.0, 0.0, 0.5, 0.0, 0.25, 0.0);
        meterticker_midiclock_out(ticker, 1);
        meterticker_midinote_out(ticker, 1);
        nowMs = 1;
        meterticker_timer_step(ticker, now());
    }

public:
    double phase(int l)
    {
        double phases[METERLEVEL_COUNT];
        meterticker_get_phases_at(ticker, now(), phases);
        return phases[l];
    }
protected:
    std::vector<Sent> sent(size_t from = 0)
    {
        std::vector<Sent> all;
        for (int i = (int)from; i < midioutput_recorded_count(out); i++) {
            MidiRecordedMsg_t msg;
            midioutput_get_recorded(out, i, &msg);
            all.push_back({msg.time, std::vector<int>(msg.bytes, msg.bytes + msg.length)});
        }
        return all;
    }
    size_t sentCount() { return (size_t)midioutput_recorded_count(out); }

    LogCapture log;
    MeterTicker_t *ticker = nullptr;
    MidiOut_t *out = nullptr;
    long nowMs = 0;
};

TEST_F(SimulatedTicker, WaitsForEstimatesWithPhasesClampedAtOne)
{
    nowMs = 2000;
    EXPECT_EQ(50, meterticker_timer_step(ticker, now()));
    EXPECT_TRUE(log.contains("Meterticker: waiting for period estimates ..."));
    EXPECT_DOUBLE_EQ(0.0, level(METERLEVEL_BEAT).nextTick.load());
    for (int l = 0; l < METERLEVEL_COUNT; l++)
        EXPECT_DOUBLE_EQ(1.0, phase(l)) << "level " << l;
    nowMs = 0;
    EXPECT_TRUE(std::isnan(phase(METERLEVEL_BAR)));
}

struct PlacementCase {
    const char *name;
    double period, ref, now, firstTick;
};

void PrintTo(const PlacementCase &c, std::ostream *os) { *os << c.name; }

class FirstTick : public SimulatedTicker, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(FirstTick, IsTheFirstGridPointAtOrAfterNow)
{
    const PlacementCase &c = GetParam();
    estimate(c.period, c.ref, c.period, c.ref, c.period, c.ref);
    meterticker_place_first_ticks(ticker, c.now);
    for (int l = 0; l < METERLEVEL_COUNT; l++) {
        EXPECT_NEAR(c.firstTick, level(l).nextTick.load(), 1e-12) << "level " << l;
        EXPECT_EQ(0.0, level(l).prevTick.load());
        EXPECT_EQ(0, level(l).tickCount.load());
    }
}

INSTANTIATE_TEST_SUITE_P(Grid, FirstTick,
                         ::testing::Values(PlacementCase{"BarFromThreePointTwo", 2.0, 0.5, 3.2, 4.5},
                                           PlacementCase{"BeatFromThreePointTwo", 0.5, 0.1, 3.2, 3.6},
                                           PlacementCase{"NowOnTheGrid", 0.5, 0.0, 3.0, 3.0},
                                           PlacementCase{"RefInTheFuture", 0.5, 7.3, 3.2, 3.3}),
                         [](const auto &info) { return std::string(info.param.name); });

// Next tick 4.5 s; the estimate changes to period 1.9 s, ref 0.6 s: the tick
// reached at 4.5 s moves the grid to k = round(3.05) = 3, next tick 6.3 s.
TEST_F(SimulatedTicker, TickAdvanceMovesOntoTheNewGrid)
{
    // The beat leads; its ticks follow the tracker's beat grid.
    estimate(4.0, 0.5, 2.0, 0.5, 1.0, 0.5);
    nowMs = 3200;
    runUntilMs(4400);
    EXPECT_DOUBLE_EQ(4.5, level(METERLEVEL_BEAT).nextTick.load());
    estimate(3.8, 0.6, 1.9, 0.6, 0.95, 0.6);
    estimate(0.0, 9.0, 1.9, 0.6, 0.95, 0.6);  // a non-positive period is ignored
    runUntilMs(4500);
    EXPECT_EQ(0, level(METERLEVEL_BEAT).tickCount.load());
    runUntilMs(4501);
    const MeterLevelState &beat = level(METERLEVEL_BEAT);
    EXPECT_EQ(1, beat.tickCount.load());
    EXPECT_DOUBLE_EQ(4.5, beat.prevTick.load());
    EXPECT_NEAR(6.3, beat.nextTick.load(), 1e-12);
    EXPECT_EQ(3, beat.gridIndex.load());
    EXPECT_NEAR((6.3 - (4.5 + 4.5)) / 4.5, beat.tdev.load(), 1e-12);
}

// While a tick is late the phase holds at tickCount + 1; the first round
// after it advances the level and the phase continues from the tick.
TEST_F(SimulatedTicker, LateTickHoldsThePhaseThenAdvancesInTheNextRound)
{
    estimate(2.0, 0.0, 0.5, 0.0, 0.25, 0.0);
    nowMs = 3100;
    runUntilMs(3490);
    EXPECT_LT(phase(METERLEVEL_BEAT), 1.0);
    nowMs = 3530;  // the timer overslept the tick at 3.5 s
    EXPECT_DOUBLE_EQ(1.0, phase(METERLEVEL_BEAT));
    meterticker_timer_step(ticker, now());
    const MeterLevelState &beat = level(METERLEVEL_BEAT);
    EXPECT_EQ(1, beat.tickCount.load());
    EXPECT_DOUBLE_EQ(3.5, beat.prevTick.load());
    EXPECT_DOUBLE_EQ(4.0, beat.nextTick.load());
    EXPECT_NEAR(1.0 + 0.03 / 0.5, phase(METERLEVEL_BEAT), 1e-9);
}

// Two ways a level's tick can already lie behind the clock when a round
// sees it with its fraction at 0: an anti-delay reaching past the first tick,
// and a stall of the timer longer than a period.  The level must keep ticking.
struct StuckCase {
    const char *name;
    double antiDelay;
    long startMs, stallToMs;
};

void PrintTo(const StuckCase &c, std::ostream *os) { *os << c.name; }

class TickCatchUp : public SimulatedTicker, public ::testing::WithParamInterface<StuckCase> {};

TEST_P(TickCatchUp, LevelKeepsTicking)
{
    const StuckCase &c = GetParam();
    estimate(2.0, 0.0, 0.5, 0.0, 0.25, 0.0);
    meterticker_set_anti_delay(ticker, c.antiDelay);
    nowMs = c.startMs;
    runUntilMs(c.startMs + 300);
    nowMs = c.stallToMs;
    int before = level(METERLEVEL_BEAT).tickCount.load();
    runUntilMs(nowMs + 2000);
    EXPECT_GE(level(METERLEVEL_BEAT).tickCount.load() - before, 4);
    EXPECT_GT(level(METERLEVEL_BEAT).nextTick.load(), now() + c.antiDelay);
}

INSTANTIATE_TEST_SUITE_P(Cases, TickCatchUp,
                         ::testing::Values(StuckCase{"AntiDelayPastFirstTick", 0.03, 2990, 3290},
                                           StuckCase{"StallLongerThanAPeriod", 0.0, 3100, 4700}),
                         [](const auto &info) { return std::string(info.param.name); });

struct CallbackLog {
    SimulatedTicker *fixture;
    int level;
    std::vector<double> phases;
    std::vector<double> expected;
};

// Phase callbacks: 64 per bar, 32 per beat, 16 per tatum, each with the
// level's full phase (anti-delay included) right after it passed a step.
class PhaseCallbacks : public SimulatedTicker {
protected:
    static void record(void *udata, double phase, tc_sink *)
    {
        CallbackLog *log = static_cast<CallbackLog *>(udata);
        log->phases.push_back(phase);
        log->expected.push_back(log->fixture->phase(log->level));
    }

public:
    double simulatedNow() const { return now(); }
};

TEST_F(PhaseCallbacks, RunSixtyFourThirtyTwoSixteenTimesPerPeriod)
{
    estimate(2.0, 0.0, 0.5, 0.0, 0.125, 0.0);
    meterticker_set_anti_delay(ticker, 0.05);
    CallbackLog logs[METERLEVEL_COUNT] = {{this, 0, {}, {}}, {this, 1, {}, {}}, {this, 2, {}, {}}};
    nowMs = 1000;
    runUntilMs(1003);
    for (int l = 0; l < METERLEVEL_COUNT; l++)
        meterticker_register_phase_cb(ticker, l, &logs[l], &PhaseCallbacks::record);
    runRoundsUntil([&] { return phase(METERLEVEL_BAR) >= 2.0; });
    for (CallbackLog &l : logs) {
        l.phases.clear();
        l.expected.clear();
    }
    runRoundsUntil([&] { return phase(METERLEVEL_BAR) >= 4.0; });

    const double perPeriod[METERLEVEL_COUNT] = {64, 32, 16};
    const double periodsInTwoBars[METERLEVEL_COUNT] = {2, 8, 32};
    for (int l = 0; l < METERLEVEL_COUNT; l++) {
        const CallbackLog &got = logs[l];
        EXPECT_NEAR(perPeriod[l] * periodsInTwoBars[l], (double)got.phases.size(), 1.0) << "level " << l;
        for (size_t i = 0; i < got.phases.size(); i++) {
            EXPECT_DOUBLE_EQ(got.expected[i], got.phases[i]) << "level " << l << " call " << i;
            double steps = got.phases[i] * perPeriod[l];
            // Called in the first round after a step: at most one round
            // (1 ms, here < 0.15 step) past it.
            EXPECT_LT(steps - std::floor(steps + 1e-9), 0.15) << "level " << l << " phase " << got.phases[i];
            if (i > 0) {
                EXPECT_GT(got.phases[i], got.phases[i - 1]);
            }
        }
    }
}

// A callback writes into the round's sink: its message goes out on the ticker's output,
// meant for the round's moment (the phases' time less the anti-delay), which the sink
// carries as an argument; a null sink takes nothing.
struct SinkWrites {
    PhaseCallbacks *fixture;
    std::vector<double> sinkTimes, roundTimes;
};

TEST_F(PhaseCallbacks, WriteIntoTheRoundsSinkAtTheRoundsTime)
{
    estimate(2.0, 0.0, 0.5, 0.0, 0.125, 0.0);
    meterticker_set_anti_delay(ticker, 0.05);
    nowMs = 1000;
    runUntilMs(1003);
    SinkWrites writes{this, {}, {}};
    auto callback = [](void *udata, double, tc_sink *out) {
        SinkWrites *w = static_cast<SinkWrites *>(udata);
        w->sinkTimes.push_back(tc_sink_time(out));
        w->roundTimes.push_back(w->fixture->simulatedNow());
        tc_sink_send(out, 1, 3, 9, (int)w->sinkTimes.size() % 128);
        tc_sink_send(nullptr, 1, 3, 9, 0);
    };
    meterticker_register_phase_cb(ticker, METERLEVEL_BEAT, &writes, callback);
    const int before = midioutput_recorded_count(out);
    runRoundsUntil([&] { return writes.sinkTimes.size() >= 40; });
    meterticker_unregister_phase_cb(ticker, &writes);

    std::vector<MidiRecordedMsg_t> controls;
    for (int i = before; i < midioutput_recorded_count(out); i++) {
        MidiRecordedMsg_t msg;
        midioutput_get_recorded(out, i, &msg);
        if (msg.length == 3 && msg.bytes[0] == 0xB3 && msg.bytes[1] == 9)
            controls.push_back(msg);
    }
    ASSERT_EQ(controls.size(), writes.sinkTimes.size()) << "one message per write into a sink, none for the null one";
    for (size_t i = 0; i < controls.size(); i++) {
        EXPECT_DOUBLE_EQ(writes.sinkTimes[i], writes.roundTimes[i]) << "call " << i;
        EXPECT_DOUBLE_EQ(controls[i].meantFor, writes.sinkTimes[i]) << "call " << i;
        EXPECT_EQ(controls[i].bytes[2], (int)(i + 1) % 128);
    }
}

TEST_F(PhaseCallbacks, UnregisteringUnknownUserDataChangesNothing)
{
    estimate(2.0, 0.0, 0.5, 0.0, 0.125, 0.0);
    CallbackLog beatLog{this, 1, {}, {}};
    meterticker_register_phase_cb(ticker, METERLEVEL_BEAT, &beatLog, &PhaseCallbacks::record);
    int stranger = 0;
    meterticker_unregister_phase_cb(ticker, &stranger);
    nowMs = 1000;
    runUntilMs(2000);
    EXPECT_GE(beatLog.phases.size(), 60u);
    meterticker_unregister_phase_cb(ticker, &beatLog);
    size_t calls = beatLog.phases.size();
    runUntilMs(3000);
    EXPECT_EQ(calls, beatLog.phases.size());
}

// The timer runs on its own thread while the control thread registers and
// unregisters: once unregistration returns the callback must never run again.
struct Guarded {
    std::atomic<bool> registered{false};
    std::atomic<int> callsAfterRemoval{0};
    std::atomic<long> calls{0};
};

TEST_F(SimulatedTicker, UnregistrationWaitsForARunningWalk)
{
    estimate(0.02, 0.0, 0.01, 0.0, 0.005, 0.0);
    std::atomic<bool> running{true};
    std::atomic<long> simulatedMs{1000};
    std::thread timer([&] {
        while (running.load())
            meterticker_timer_step(ticker, simulatedMs.fetch_add(1) / 1000.0);
    });
    Guarded guarded[4];
    auto callback = [](void *udata, double, tc_sink *) {
        Guarded *g = static_cast<Guarded *>(udata);
        if (!g->registered.load())
            g->callsAfterRemoval.fetch_add(1);
        g->calls.fetch_add(1);
        std::this_thread::yield();
    };
    auto totalCalls = [&] {
        long total = 0;
        for (Guarded &g : guarded)
            total += g.calls.load();
        return total;
    };
    // Enough cycles that many of them meet a walk in progress.
    for (int cycle = 0; cycle < 300 || (totalCalls() < 1000 && cycle < 1000000); cycle++) {
        for (int i = 0; i < 4; i++) {
            guarded[i].registered.store(true);
            meterticker_register_phase_cb(ticker, i % METERLEVEL_COUNT, &guarded[i], callback);
        }
        std::this_thread::yield();
        for (int i = 3; i >= 0; i--) {
            meterticker_unregister_phase_cb(ticker, &guarded[i]);
            guarded[i].registered.store(false);
        }
    }
    running.store(false);
    timer.join();
    for (Guarded &g : guarded)
        EXPECT_EQ(0, g.callsAfterRemoval.load());
    EXPECT_GE(totalCalls(), 1000);
    EXPECT_EQ(nullptr, ticker->callbacks.load());
}

// ---- MIDI switches and tick handlers ----

std::vector<int> bytes(std::initializer_list<int> b) { return std::vector<int>(b); }
const std::vector<int> start = {0xFA}, clockTick = {0xF8}, stopMsg = {0xFC};

TEST_F(SimulatedTicker, ClockSwitchedOnMidBeatStartsAtTheNextBeat)
{
    estimate(2.0, 0.0, 0.5, 0.0, 0.25, 0.0);
    nowMs = 100;
    runRoundsUntil([&] { return phase(METERLEVEL_BEAT) >= 7.4; });
    meterticker_midiclock_out(ticker, 1);
    runRoundsUntil([&] { return phase(METERLEVEL_BEAT) >= 8.0; });
    EXPECT_EQ(0u, sentCount()) << "nothing before beat 8";
    runRoundsUntil([&] { return level(METERLEVEL_BEAT).tickCount.load() == 8; });
    const double beat8 = level(METERLEVEL_BEAT).prevTick.load();
    runRoundsUntil([&] { return level(METERLEVEL_BEAT).tickCount.load() == 9; });

    std::vector<Sent> got = sent();
    ASSERT_EQ(26u, got.size());
    EXPECT_EQ(start, got[0].bytes);
    EXPECT_NEAR(beat8, got[0].time, 0.0011);
    for (size_t i = 1; i < got.size(); i++)
        EXPECT_EQ(clockTick, got[i].bytes) << "message " << i;
    EXPECT_NEAR(got[0].time, got[1].time, 1e-12) << "the first Clock follows the Start at once";
    EXPECT_NEAR(beat8 + 0.5, got.back().time, 0.0011) << "the 25th Clock is beat 9's";

    size_t before = sentCount();
    meterticker_midiclock_out(ticker, 0);
    ASSERT_EQ(before + 1, sentCount());
    EXPECT_EQ(stopMsg, sent(before)[0].bytes);
    runUntilMs(nowMs + 1000);
    EXPECT_EQ(before + 1, sentCount());
}

// A steady click track as the tracker reports it: a period a little short of
// the clicks' (120.19 BPM on 120 BPM clicks) and, twice a second, a reference on
// the latest click, so that each beat tick pulls the grid back onto the clicks.
// The engine's MIDI clock must stay even across those grid moves, 24 Clocks to
// a beat, also when its stream clock is an interpolated one that runs ahead of a
// late audio cycle and then steps back (as a JACK server's frame time does).
struct ClockSource {
    const char *name;
    int aheadEveryMs; // 0: the stream clock is the true time
    int aheadForMs;   // rounds for which it runs at double speed before stepping back
};

void PrintTo(const ClockSource &c, std::ostream *os) { *os << c.name; }

class EvenClock : public SimulatedTicker, public ::testing::WithParamInterface<ClockSource> {};

TEST_P(EvenClock, TwentyFourEvenClocksPerBeatAcrossGridMoves)
{
    const ClockSource &source = GetParam();
    const double clickPeriod = 0.5, trackedPeriod = 60.0 / 120.19, firstClick = 0.02;
    auto reportLatestClick = [&](double t) {
        double click = firstClick + std::floor((t - firstClick) / clickPeriod) * clickPeriod;
        estimate(4 * trackedPeriod, click, trackedPeriod, click, trackedPeriod / 2, click);
    };
    reportLatestClick(1.0);
    meterticker_midiclock_out(ticker, 1);

    double heldTime = 0; // the engine's time: its rounds never run backwards
    std::vector<double> clockTimes;
    std::vector<int> clocksPerBeat; // of every beat after the one the Start opened
    int clocksInBeat = 0;
    bool started = false;
    for (nowMs = 1000; nowMs < 21000; nowMs++) {
        if (nowMs % 500 == 0)
            reportLatestClick(now());
        double given = now();
        if (source.aheadEveryMs > 0 && nowMs % source.aheadEveryMs < source.aheadForMs)
            given += (nowMs % source.aheadEveryMs) / 1000.0;
        heldTime = std::max(heldTime, given);

        const int beatsBefore = level(METERLEVEL_BEAT).tickCount.load();
        const size_t sentBefore = sentCount();
        meterticker_timer_step(ticker, given);
        int clocks = 0;
        for (const Sent &s : sent(sentBefore))
            if (s.bytes == clockTick) {
                clocks++;
                clockTimes.push_back(heldTime);
            }
        ASSERT_LE(clocks, 1) << "at " << now() << " s";
        if (level(METERLEVEL_BEAT).tickCount.load() != beatsBefore) {
            if (started)
                clocksPerBeat.push_back(clocksInBeat);
            started = started || clocks > 0;
            clocksInBeat = 0;
        }
        clocksInBeat += clocks;
    }

    ASSERT_GE(clocksPerBeat.size(), 35u);
    for (size_t b = 0; b < clocksPerBeat.size(); b++)
        EXPECT_EQ(24, clocksPerBeat[b]) << "beat " << b;
    double worst = 0;
    for (size_t i = 1; i < clockTimes.size(); i++)
        worst = std::max(worst, std::fabs(clockTimes[i] - clockTimes[i - 1] - clickPeriod / 24));
    EXPECT_LT(worst, 0.0025) << "largest deviation of a Clock interval from a 24th of a beat";
}

INSTANTIATE_TEST_SUITE_P(StreamClocks, EvenClock,
                         ::testing::Values(ClockSource{"Steady", 0, 0},
                                           ClockSource{"RunsAheadAndStepsBack", 23, 10}),
                         [](const auto &info) { return std::string(info.param.name); });

// Each message names the moment it is meant for: the exact grid point at
// which its row wrapped, however late the round that sent it. Rounds at a
// coarse, uneven pace (3 to 11 ms apart) on a fixed grid (bar 2 s, beat 0.5 s,
// tatum 0.25 s, all from 0).
struct IntendedTimeCase {
    const char *name;
    std::vector<int> bytes;
    double step;   // the grid the message belongs to
    double offset; // its place after each grid point
    size_t atLeast; // messages of the kind in the run
};

void PrintTo(const IntendedTimeCase &c, std::ostream *os) { *os << c.name; }

struct SendTimes {
    std::vector<int> bytes;
    std::vector<double> intended;
};

void note_send_time(void *udata, const unsigned char *bytes, int length, double streamTime)
{
    SendTimes *times = static_cast<SendTimes *>(udata);
    if (std::vector<int>(bytes, bytes + length) == times->bytes)
        times->intended.push_back(streamTime);
}

class IntendedTime : public SimulatedTicker, public ::testing::WithParamInterface<IntendedTimeCase> {};

TEST_P(IntendedTime, IsTheGridPointTheRowWrappedAt)
{
    const IntendedTimeCase &c = GetParam();
    startClockAndNotes();
    SendTimes times;
    times.bytes = c.bytes;
    midioutput_set_send_observer(out, note_send_time, &times);
    const int paceMs[] = {3, 11, 7, 5};
    std::vector<double> sentAt;
    for (int round = 0; nowMs < 6000; round++) {
        nowMs += paceMs[round % 4];
        const size_t before = times.intended.size();
        meterticker_timer_step(ticker, now());
        for (size_t i = before; i < times.intended.size(); i++)
            sentAt.push_back(now());
    }
    midioutput_set_send_observer(out, nullptr, nullptr);
    ASSERT_GE(times.intended.size(), c.atLeast);
    for (size_t i = 0; i < times.intended.size(); i++) {
        const double t = times.intended[i];
        const double places = (t - c.offset) / c.step;
        EXPECT_NEAR(std::round(places), places, 1e-6) << "meant for " << t << " s, sent at " << sentAt[i] << " s";
        EXPECT_LE(t, sentAt[i] + 1e-9);
        EXPECT_GT(t, sentAt[i] - 0.011 - 1e-9);
    }
    // A message of the control thread's after the rounds goes out at once.
    meterticker_send_midi_message(ticker, 1, 0, 7, 1);
    MidiRecordedMsg_t after;
    ASSERT_EQ(midioutput_get_recorded(out, midioutput_recorded_count(out) - 1, &after), 0);
    EXPECT_TRUE(std::isnan(after.meantFor)) << "the round leaves no time for later sends";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, IntendedTime,
    ::testing::Values(IntendedTimeCase{"Clock", {0xF8}, 0.5 / 24, 0.0, 200},
                      IntendedTimeCase{"Start", {0xFA}, 0.5, 0.0, 1},
                      IntendedTimeCase{"BarNoteOn", {0x90, 64, 127}, 2.0, 0.0, 2},
                      IntendedTimeCase{"BeatNoteOff", {0x80, 65, 0}, 0.5, 0.1, 10},
                      IntendedTimeCase{"TatumNoteOff", {0x80, 66, 0}, 0.25, 0.05, 20}),
    [](const auto &info) { return std::string(info.param.name); });

// A device following the clock counts it: a timer that stalls (or a stream clock that jumps)
// must still send every 24th of a beat, late and in order, each meant for its own grid point.
TEST_F(SimulatedTicker, ClocksOwedAfterAStallAllGoOut)
{
    const long stallsMs[] = {30, 150, 700};
    estimate(2.0, 0.0, 0.5, 0.0, 0.25, 0.0);
    meterticker_midiclock_out(ticker, 1);
    nowMs = 1;
    meterticker_timer_step(ticker, now());
    SendTimes times;
    times.bytes = {0xF8};
    midioutput_set_send_observer(out, note_send_time, &times);
    long stallAt = 1300;
    for (long stall : stallsMs) {
        runUntilMs(stallAt);
        nowMs += stall;
        meterticker_timer_step(ticker, now());
        stallAt = nowMs + 1000;
    }
    runUntilMs(stallAt);
    midioutput_set_send_observer(out, nullptr, nullptr);
    ASSERT_GT(times.intended.size(), 100u);
    const double clockStep = 0.5 / 24;
    for (size_t i = 1; i < times.intended.size(); i++) {
        EXPECT_NEAR(clockStep, times.intended[i] - times.intended[i - 1], 1e-6)
            << "clock " << i << " meant for " << times.intended[i] << " s";
    }
}

// The clock's times and the beat notes' times, as meant at the output.
struct ClockAndBeats {
    std::vector<double> clocks, beats;
};

void note_clock_and_beat(void *udata, const unsigned char *bytes, int length, double streamTime)
{
    ClockAndBeats *times = static_cast<ClockAndBeats *>(udata);
    if (length == 1 && bytes[0] == 0xF8)
        times->clocks.push_back(streamTime);
    if (length == 3 && bytes[0] == 0x90 && bytes[1] == 65)
        times->beats.push_back(streamTime);
}

struct GridMoveCase {
    const char *name;
    double beatShift;    // seconds the beat grid moves at 3 s
    double shortestStep; // no clock interval may be shorter
    double longestStep;  // nor longer
};
void PrintTo(const GridMoveCase &c, std::ostream *os) { *os << c.name; }

class ClockOverAGridMove : public SimulatedTicker, public ::testing::WithParamInterface<GridMoveCase> {};

// A grid that moves by a few ms is taken up by the beat's line over many beats and by the
// clock over more clocks, each interval within half a percent of the tempo's; the clock is on
// the beats (every beat note at a clock, 24 clocks a beat) a few beats later. A jump of the
// grid is followed at the grid's own pace, without a clock lost or doubled.
TEST_P(ClockOverAGridMove, TakesItUpOverManyClocksAndRejoinsTheBeats)
{
    const GridMoveCase &c = GetParam();
    startClockAndNotes();
    ClockAndBeats times;
    midioutput_set_send_observer(out, note_clock_and_beat, &times);
    runUntilMs(3000);
    estimate(2.0, 0.0, 0.5, c.beatShift, 0.25, 0.0);
    runUntilMs(9000);
    midioutput_set_send_observer(out, nullptr, nullptr);

    ASSERT_GT(times.clocks.size(), 200u);
    for (size_t i = 1; i < times.clocks.size(); i++) {
        const double step = times.clocks[i] - times.clocks[i - 1];
        EXPECT_GE(step, c.shortestStep - 1e-9) << "clock " << i << " meant for " << times.clocks[i] << " s";
        EXPECT_LE(step, c.longestStep + 1e-9) << "clock " << i << " meant for " << times.clocks[i] << " s";
    }
    size_t clock = 0;
    int beatsOnAClock = 0;
    double previousBeat = 0;
    for (double beat : times.beats) {
        if (beat < 7.0)
            continue;
        while (clock < times.clocks.size() && times.clocks[clock] < beat - 1e-6)
            clock++;
        ASSERT_LT(clock, times.clocks.size());
        EXPECT_NEAR(beat, times.clocks[clock], 1e-6) << "beat at " << beat << " s";
        if (clock >= 24 && previousBeat > 0) {
            EXPECT_NEAR(previousBeat, times.clocks[clock - 24], 1e-6) << "24 clocks before the beat at " << beat;
        }
        previousBeat = beat;
        beatsOnAClock++;
    }
    EXPECT_GE(beatsOnAClock, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, ClockOverAGridMove,
    ::testing::Values(GridMoveCase{"SixMsEarlier", -0.006, 0.5 / 24 * 0.995, 0.5 / 24 * 1.005},
                      GridMoveCase{"SixMsLater", 0.006, 0.5 / 24 * 0.995, 0.5 / 24 * 1.005},
                      GridMoveCase{"JumpOf60MsEarlier", -0.060, 0.44 / 24, 0.5 / 24 * 1.005},
                      GridMoveCase{"JumpOf60MsLater", 0.060, 0.5 / 24 * 0.995, 0.56 / 24}),
    [](const auto &info) { return std::string(info.param.name); });

// Notes off while bar and beat notes sound (50 ms after a bar tick) and the
// tatum note has already ended: Note Off at once for bar and beat only.
TEST_F(SimulatedTicker, NotesOffEndsOnlyTheSoundingNotes)
{
    estimate(2.0, 0.0, 0.5, 0.0, 0.125, 0.0);
    meterticker_midinote_out(ticker, 1);
    nowMs = 100;
    runRoundsUntil([&] { return level(METERLEVEL_BAR).tickCount.load() == 2; });
    const double barTick = level(METERLEVEL_BAR).prevTick.load();
    std::vector<Sent> atTick = sent();
    ASSERT_FALSE(atTick.empty());
    int barNoteOns = 0;
    for (const Sent &s : atTick)
        barNoteOns += s.bytes == bytes({0x90, 64, 127});
    EXPECT_EQ(2, barNoteOns);
    runUntilMs(nowMs + 50);
    size_t before = sentCount();
    meterticker_midinote_out(ticker, 0);
    std::vector<Sent> offs = sent(before);
    ASSERT_EQ(2u, offs.size());
    EXPECT_EQ(bytes({0x80, 64, 0}), offs[0].bytes);
    EXPECT_EQ(bytes({0x80, 65, 0}), offs[1].bytes);
    EXPECT_NEAR(barTick + 0.05, offs[0].time, 0.002);
    runUntilMs(nowMs + 3000);
    EXPECT_EQ(before + 2, sentCount());
}

// What a port needs before it closes (quitting, a port change): Stop only for a clock
// whose Start went out, Note Off only for the notes that sound; the switches stay on.
TEST_F(SimulatedTicker, SilencingEndsOnlyWhatPlays)
{
    estimate(2.0, 0.0, 0.5, 0.0, 0.125, 0.0);
    meterticker_midinote_out(ticker, 1);
    meterticker_midiclock_out(ticker, 1);
    nowMs = 100;
    runRoundsUntil([&] { return level(METERLEVEL_BAR).tickCount.load() == 2; });
    // 50 ms after the tick: bar and beat notes sound (a fifth of 2 s and 0.5 s), the
    // tatum's (a fifth of 125 ms) has ended.
    runUntilMs(nowMs + 50);
    size_t before = sentCount();
    meterticker_silence_midi(ticker);
    const std::vector<Sent> silenced = sent(before);
    ASSERT_EQ(3u, silenced.size());
    EXPECT_EQ(stopMsg, silenced[0].bytes);
    EXPECT_EQ(bytes({0x80, 64, 0}), silenced[1].bytes);
    EXPECT_EQ(bytes({0x80, 65, 0}), silenced[2].bytes);
    EXPECT_EQ(1, ticker->clock.enabled.load());
    EXPECT_EQ(1, ticker->notes[METERLEVEL_BAR].enabled.load());

    before = sentCount();
    meterticker_silence_midi(ticker);
    EXPECT_EQ(before, sentCount()) << "nothing plays any more";

    // Switched on again between two beats: its Start is still due, so no Stop.
    meterticker_midinote_out(ticker, 0);
    meterticker_midiclock_out(ticker, 0);
    meterticker_midiclock_out(ticker, 1);
    before = sentCount();
    meterticker_silence_midi(ticker);
    EXPECT_EQ(before, sentCount());
}

TEST_F(SimulatedTicker, NoteSoundsFromItsTickForAFifthOfThePeriod)
{
    estimate(2.0, 0.0, 0.5, 0.0, 0.125, 0.0);
    meterticker_midinote_out(ticker, 1);
    nowMs = 100;
    runRoundsUntil([&] { return level(METERLEVEL_BEAT).tickCount.load() == 3; });
    runRoundsUntil([&] { return level(METERLEVEL_BEAT).tickCount.load() == 6; });
    double lastOn = -1;
    int onsChecked = 0;
    for (const Sent &s : sent()) {
        if (s.bytes == bytes({0x90, 65, 127}))
            lastOn = s.time;
        if (s.bytes == bytes({0x80, 65, 0}) && lastOn > 1.0) {
            EXPECT_NEAR(lastOn + 0.1, s.time, 0.0011);
            onsChecked++;
        }
    }
    EXPECT_GE(onsChecked, 2);
}

// The bar and beat controllers step through 0..127 once per period; the
// tatum controller stays off; switching phase output off sends nothing (no Stop: the
// clock, if on, plays on).
TEST_F(SimulatedTicker, PhaseControllersStepThroughAPeriod)
{
    estimate(2.0, 0.0, 0.5, 0.0, 0.125, 0.0);
    nowMs = 100;
    runRoundsUntil([&] { return level(METERLEVEL_BAR).tickCount.load() == 1; });
    meterticker_midiphase_out(ticker, 1);
    runRoundsUntil([&] { return level(METERLEVEL_BAR).tickCount.load() == 2; });
    size_t fromBar2 = sentCount();
    runRoundsUntil([&] { return level(METERLEVEL_BAR).tickCount.load() == 3; });

    std::vector<int> barValues, beatValues;
    for (const Sent &s : sent(fromBar2)) {
        ASSERT_EQ(3u, s.bytes.size());
        ASSERT_EQ(0xB0, s.bytes[0]) << "controllers go on channel 0";
        ASSERT_NE(66, s.bytes[1]) << "no tatum controller";
        (s.bytes[1] == 64 ? barValues : beatValues).push_back(s.bytes[2]);
    }
    // The window starts after bar 2's value 0 and ends with bar 3's.
    ASSERT_EQ(128u, barValues.size());
    for (int i = 0; i < 128; i++)
        EXPECT_EQ((i + 1) % 128, barValues[i]) << "bar value " << i;
    ASSERT_EQ(4u * 128, beatValues.size());
    for (int i = 0; i < 4 * 128; i++)
        EXPECT_EQ((i + 1) % 128, beatValues[i]) << "beat value " << i;

    size_t before = sentCount();
    meterticker_midiphase_out(ticker, 0);
    runUntilMs(nowMs + 500);
    EXPECT_EQ(before, sentCount());
}

struct MessageCase {
    const char *name;
    int kind, a, b, c;
    std::vector<int> bytes;
};

void PrintTo(const MessageCase &c, std::ostream *os) { *os << c.name; }

class SendMessage : public SimulatedTicker, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(SendMessage, SendsNoteOnForKindZeroAndControlChangeOtherwise)
{
    const MessageCase &c = GetParam();
    meterticker_send_midi_message(ticker, c.kind, c.a, c.b, c.c);
    std::vector<Sent> got = sent();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(c.bytes, got[0].bytes);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SendMessage,
                         ::testing::Values(MessageCase{"KindOne", 1, 2, 7, 100, {0xB2, 7, 100}},
                                           MessageCase{"KindFive", 5, 0, 64, 1, {0xB0, 64, 1}},
                                           MessageCase{"KindZero", 0, 9, 36, 90, {0x99, 36, 90}}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- consumer side ----

struct LevelCase {
    const char *name;
    float sample;
    double level;
};

void PrintTo(const LevelCase &c, std::ostream *os) { *os << c.name; }

class InputLevel : public SimulatedTicker, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(InputLevel, IsTenLog10OfTheRms)
{
    std::vector<float> block(128, GetParam().sample);
    EXPECT_EQ(0, meterticker_cbfun(block.data(), (int)block.size(), ticker, 0.0));
    EXPECT_NEAR(GetParam().level, meterticker_get_level(ticker), 1e-6);
    EXPECT_EQ(meterticker_get_level(ticker), meterticker_get_nonbeatyness(ticker));
}

INSTANTIATE_TEST_SUITE_P(Blocks, InputLevel,
                         ::testing::Values(LevelCase{"Zeros", 0.0f, -100.0},
                                           LevelCase{"ConstantHalf", 0.5f, (float)(10 * std::log10(0.5))},
                                           LevelCase{"ConstantMinusOne", -1.0f, 0.0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SimulatedTicker, LevelIsMinusHundredBeforeAnyAudio)
{
    EXPECT_EQ(-100.0, meterticker_get_level(ticker));
    EXPECT_EQ(0.0, meterticker_get_nonbeatyness(ticker));
}

}  // namespace

// ---- input rate and broken samples ----

namespace {

// Clicks at 120 BPM: 20 ms bursts of a decaying 1 kHz sine every half second, the
// first of each bar louder.
std::vector<float> clicks120(int sampleRate, double seconds)
{
    std::vector<float> out((size_t)(seconds * sampleRate), 0.0f);
    const size_t beat = (size_t)(0.5 * sampleRate), burst = (size_t)(0.02 * sampleRate);
    for (size_t start = 0, n = 0; start < out.size(); start += beat, n++)
        for (size_t i = 0; i < burst && start + i < out.size(); i++)
            out[start + i] = (float)((n % 4 == 0 ? 0.9 : 0.5) * std::exp(-(double)i / (0.004 * sampleRate)) *
                                     std::sin(2 * M_PI * 1000.0 * i / sampleRate));
    return out;
}

// Hands the samples to the consumer callback in 128-frame blocks, as the
// audio thread's blocks reach it.
void feed(MeterTicker_t *ticker, const std::vector<float> &samples)
{
    for (size_t first = 0; first + 128 <= samples.size(); first += 128)
        meterticker_cbfun(samples.data() + first, 128, ticker, 0.0);
}

// The tracker's tempo is within 1 % of the clicks' after this much audio.
const double trackedSeconds = 12.0;

}  // namespace

class InputRate : public SimulatedTicker, public ::testing::WithParamInterface<int> {};

TEST_P(InputRate, TrackerHearsTheClickTempoAtAnyStreamRate)
{
    const int rate = GetParam();
    ASSERT_EQ(0, meterticker_set_input_rate(ticker, rate));
    EXPECT_EQ(rate, meterticker_get_input_rate(ticker));
    EXPECT_EQ(rate != 44100, ticker->resampler != nullptr) << "no converter in the path at 44100 Hz";
    feed(ticker, clicks120(rate, trackedSeconds));
    EXPECT_NEAR(120.0, meterticker_get_bpm(ticker), 1.2) << "at " << rate << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Rates, InputRate, ::testing::Values(44100, 48000, 96000, 22050));

TEST_F(SimulatedTicker, RateTheConverterCannotTakeIsRefusedAndTheOldOneKept)
{
    ASSERT_EQ(0, meterticker_set_input_rate(ticker, 48000));
    EXPECT_EQ(1, meterticker_set_input_rate(ticker, 0));
    EXPECT_EQ(1, meterticker_set_input_rate(ticker, 1e9));
    EXPECT_EQ(48000, meterticker_get_input_rate(ticker));
}

struct BrokenSampleCase {
    const char *name;
    float value;
    int rate;
};

void PrintTo(const BrokenSampleCase &c, std::ostream *os) { *os << c.name << " at " << c.rate; }

class BrokenSamples : public SimulatedTicker, public ::testing::WithParamInterface<BrokenSampleCase> {};

// One broken sample every 0.3 s, between and inside the clicks.
TEST_P(BrokenSamples, CountAsSilenceAndAreReportedOnce)
{
    const BrokenSampleCase &c = GetParam();
    ASSERT_EQ(0, meterticker_set_input_rate(ticker, c.rate));
    std::vector<float> audio = clicks120(c.rate, trackedSeconds);
    uint64_t planted = 0;
    for (size_t i = 7; i < audio.size(); i += (size_t)(0.3 * c.rate), planted++)
        audio[i] = c.value;
    feed(ticker, audio);

    EXPECT_NEAR(120.0, meterticker_get_bpm(ticker), 1.2);
    EXPECT_TRUE(std::isfinite(meterticker_get_level(ticker)));
    EXPECT_EQ(planted, meterticker_get_nonfinite_count(ticker));
    int warnings = 0;
    for (const LoggedLine &line : log.lines())
        warnings += line.level == 2 && line.text.find("non-finite") != std::string::npos;
    EXPECT_EQ(1, warnings);
}

INSTANTIATE_TEST_SUITE_P(Values, BrokenSamples,
                         ::testing::Values(BrokenSampleCase{"NaN", NAN, 44100},
                                           BrokenSampleCase{"PlusInf", INFINITY, 44100},
                                           BrokenSampleCase{"MinusInf", -INFINITY, 44100},
                                           BrokenSampleCase{"NaN", NAN, 48000}));

// ---- hold, resync, MIDI map ----

// The beat ticks reached by 1 ms rounds until the simulated clock reaches ms.
std::vector<double> beatTicksUntil(MeterTicker_t *ticker, long &nowMs, long ms)
{
    std::vector<double> ticks;
    const MeterLevelState &beat = ticker->levels[METERLEVEL_BEAT];
    for (int count = beat.tickCount.load(); nowMs < ms; nowMs++) {
        meterticker_timer_step(ticker, nowMs / 1000.0);
        if (beat.tickCount.load() != count) {
            count = beat.tickCount.load();
            ticks.push_back(beat.prevTick.load());
        }
    }
    return ticks;
}

// Held at 120 BPM while the tracker follows other music; released, the beat
// moves onto the tracker's grid by the second beat, no beat and no clock interval
// more than a quarter off the tracker's, and no clock lost or doubled.
struct RejoinCase {
    const char *name;
    double bpm;
    double beatsOff; // where the tracker's grid lies against the held one
};

void PrintTo(const RejoinCase &c, std::ostream *os) { *os << c.name; }

class HoldAndRelease : public SimulatedTicker, public ::testing::WithParamInterface<RejoinCase> {};

TEST_P(HoldAndRelease, GridRunsOnHeldAndRejoinsWithinTwoBeats)
{
    const RejoinCase &c = GetParam();
    estimate(2.0, 0.0, 0.5, 0.0, 0.25, 0.0);
    meterticker_midiclock_out(ticker, 1);
    nowMs = 100;
    runRoundsUntil([&] { return level(METERLEVEL_BEAT).tickCount.load() == 4; });
    meterticker_set_hold(ticker, 1);
    const double period = 60.0 / c.bpm, ref = 1.0 + c.beatsOff * period;
    std::vector<double> held = {level(METERLEVEL_BEAT).prevTick.load()};
    for (int report = 0; report < 20; report++) {
        estimate(4 * period, ref, period, ref, period / 2, ref);
        for (double tick : beatTicksUntil(ticker, nowMs, nowMs + 500))
            held.push_back(tick);
    }
    ASSERT_GE(held.size(), 20u);
    for (size_t i = 1; i < held.size(); i++)
        ASSERT_NEAR(0.5, held[i] - held[i - 1], 1e-9) << "held beat " << i;

    ClockAndBeats times;
    midioutput_set_send_observer(out, note_clock_and_beat, &times);
    meterticker_set_hold(ticker, 0);
    meterticker_apply_held_estimates(ticker, now());
    std::vector<double> after = beatTicksUntil(ticker, nowMs, nowMs + 8000);
    midioutput_set_send_observer(out, nullptr, nullptr);
    ASSERT_GE(after.size(), 10u);
    // The beat placed before the release moves already, so the second beat is on the grid.
    after.insert(after.begin(), held.back());
    for (size_t i = 1; i < after.size(); i++)
        EXPECT_LE(std::fabs(after[i] - after[i - 1] - period), 0.25 * period + 1e-9) << "beat " << i << " after release";
    for (size_t i = 2; i < after.size(); i++) {
        const double k = std::round((after[i] - ref) / period);
        EXPECT_NEAR(ref + k * period, after[i], 1e-3) << "beat " << i << " after release is on the tracker's grid";
    }
    // The clock from the first beat of the rejoin on: each interval within a quarter of the
    // tracker's, 24 a beat.
    std::vector<double> clocks;
    for (double at : times.clocks)
        if (at >= after[0] - 0.5 * period / 24 && at < after.back() - 0.5 * period / 24)
            clocks.push_back(at);
    ASSERT_GT(clocks.size(), 100u);
    for (size_t i = 1; i < clocks.size(); i++)
        EXPECT_LE(std::fabs(clocks[i] - clocks[i - 1] - period / 24), 0.25 * period / 24 + 1e-9)
            << "clock at " << clocks[i] << " s";
    EXPECT_NEAR(24.0 * (after.size() - 1), (double)clocks.size(), 1.0) << "clocks from the first beat to the last";
}

INSTANTIATE_TEST_SUITE_P(Grids, HoldAndRelease,
                         ::testing::Values(RejoinCase{"FasterAndLate", 126, 0.3},
                                           RejoinCase{"SlowerAndEarly", 114, -0.3},
                                           RejoinCase{"SameTempoHalfABeatOff", 120, 0.45},
                                           RejoinCase{"MuchSlowerHalfABeatOff", 90, 0.45},
                                           RejoinCase{"MuchFasterHalfABeatOff", 150, -0.45}),
                         [](const auto &info) { return std::string(info.param.name); });

// Resync in the middle of beat 5 (bar 1, beats 0.5 s, bars 2 s): Stop at once,
// no Clock until the Start, which comes at the next beat or at the beat nearest
// the next bar's start, wherever the bar tick falls against the beats.
struct ResyncCase {
    const char *name;
    int level;
    double barRef;
    bool clockOn;
    double startAt; // NAN: nothing at all is sent
};

void PrintTo(const ResyncCase &c, std::ostream *os) { *os << c.name; }

class Resync : public SimulatedTicker, public ::testing::WithParamInterface<ResyncCase> {};

TEST_P(Resync, StopsAtOnceAndStartsWhereAsked)
{
    const ResyncCase &c = GetParam();
    estimate(2.0, c.barRef, 0.5, 0.0, 0.25, 0.0);
    if (c.clockOn)
        meterticker_midiclock_out(ticker, 1);
    nowMs = 100;
    runUntilMs(2650);
    const size_t before = sentCount();
    meterticker_resync(ticker, c.level);
    runUntilMs(6000);
    const std::vector<Sent> got = sent(before);
    if (std::isnan(c.startAt)) {
        EXPECT_TRUE(got.empty());
        return;
    }
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(stopMsg, got[0].bytes);
    EXPECT_NEAR(2.65, got[0].time, 0.0011);
    EXPECT_EQ(start, got[1].bytes) << "no Clock between Stop and Start";
    EXPECT_NEAR(c.startAt, got[1].time, 0.0011);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, Resync,
    ::testing::Values(ResyncCase{"AtBeat", METERLEVEL_BEAT, 0.0, true, 3.0},
                      ResyncCase{"AtBar", METERLEVEL_BAR, 0.0, true, 4.0},
                      ResyncCase{"AtBarTickJustAfterTheBeat", METERLEVEL_BAR, 0.04, true, 4.0},
                      ResyncCase{"AtBarTickJustBeforeTheBeat", METERLEVEL_BAR, -0.04, true, 4.0},
                      ResyncCase{"ClockOff", METERLEVEL_BAR, 0.0, false, NAN}),
    [](const auto &info) { return std::string(info.param.name); });

// A new map while bar and beat notes sound and the phase controllers run: the
// sounding notes end as they went out, the old controllers are let go (0), and
// from then on every note and controller goes out on the new numbers.
TEST_F(SimulatedTicker, RemappedNotesAndControllersGoOutOnTheNewNumbers)
{
    estimate(2.0, 0.0, 0.5, 0.0, 0.125, 0.0);
    meterticker_midinote_out(ticker, 1);
    meterticker_midiphase_out(ticker, 1);
    nowMs = 100;
    runRoundsUntil([&] { return level(METERLEVEL_BAR).tickCount.load() == 2; });
    runUntilMs(nowMs + 50);
    size_t before = sentCount();
    const MeterTickerMidiMap map = {9, {36, 38, 42}, {20, 21}};
    ASSERT_EQ(0, meterticker_set_midi_map(ticker, &map));
    std::vector<std::vector<int>> letGo;
    for (const Sent &s : sent(before))
        letGo.push_back(s.bytes);
    const std::vector<std::vector<int>> expected = {
        {0x80, 64, 0}, {0x80, 65, 0}, {0xB0, 64, 0}, {0xB0, 65, 0}};
    EXPECT_EQ(expected, letGo);

    before = sentCount();
    runRoundsUntil([&] { return level(METERLEVEL_BAR).tickCount.load() == 4; });
    std::vector<int> numbersSeen;
    for (const Sent &s : sent(before)) {
        ASSERT_EQ(3u, s.bytes.size());
        EXPECT_EQ(9, s.bytes[0] & 0x0F) << "channel";
        numbersSeen.push_back((s.bytes[0] & 0xF0) << 8 | s.bytes[1]);
    }
    std::sort(numbersSeen.begin(), numbersSeen.end());
    numbersSeen.erase(std::unique(numbersSeen.begin(), numbersSeen.end()), numbersSeen.end());
    const std::vector<int> wanted = {0x8000 | 36, 0x8000 | 38, 0x8000 | 42, 0x9000 | 36, 0x9000 | 38,
                                     0x9000 | 42, 0xB000 | 20, 0xB000 | 21};
    EXPECT_EQ(wanted, numbersSeen);

    MeterTickerMidiMap back{};
    meterticker_get_midi_map(ticker, &back);
    EXPECT_EQ(9, back.channel);
    EXPECT_EQ(38, back.notes[METERLEVEL_BEAT]);
    EXPECT_EQ(21, back.controllers[1]);
}

TEST_F(SimulatedTicker, MidiMapOutOfRangeChangesNothing)
{
    const MeterTickerMidiMap bad[] = {
        {16, {64, 65, 66}, {64, 65}}, {-1, {64, 65, 66}, {64, 65}}, {0, {64, 128, 66}, {64, 65}},
        {0, {64, 65, -1}, {64, 65}},  {0, {64, 65, 66}, {128, 65}}, {0, {64, 65, 66}, {64, -5}}};
    for (const MeterTickerMidiMap &map : bad) {
        EXPECT_EQ(1, meterticker_set_midi_map(ticker, &map));
        MeterTickerMidiMap now{};
        meterticker_get_midi_map(ticker, &now);
        EXPECT_EQ(0, now.channel);
        EXPECT_EQ(64, now.notes[0]);
        EXPECT_EQ(66, now.notes[2]);
        EXPECT_EQ(64, now.controllers[0]);
        EXPECT_EQ(65, now.controllers[1]);
    }
}

// The tracker made 0.3 s beats of the last 2 s of quiet input, after 0.5 s beats
// of the music before: a hold that goes back past the quiet holds the music's
// tempo, reached as after any move of the grid; one that goes back too little, or past
// everything the ticker remembers, holds what is in force.
struct LookbackCase {
    const char *name;
    double secondsAgo;
    double heldPeriod;
};

void PrintTo(const LookbackCase &c, std::ostream *os) { *os << c.name; }

class HoldSince : public SimulatedTicker, public ::testing::WithParamInterface<LookbackCase> {};

TEST_P(HoldSince, GoesBackToTheEstimateInForceThen)
{
    const LookbackCase &c = GetParam();
    nowMs = 100;
    for (int second = 1; second <= 5; second++) {
        const double period = second <= 3 ? 0.5 : 0.3;
        meterticker_store_estimates_at(ticker, second, 4 * period, 0.0, period, 0.0, period / 2, 0.0);
        runUntilMs(second * 1000);
    }
    runUntilMs(5500);
    meterticker_set_hold_since(ticker, c.secondsAgo);
    meterticker_apply_held_estimates(ticker, now());
    EXPECT_DOUBLE_EQ(c.heldPeriod, level(METERLEVEL_BEAT).period.load());
    meterticker_store_estimates_at(ticker, 6.0, 1.2, 0.0, 0.3, 0.0, 0.15, 0.0);
    EXPECT_DOUBLE_EQ(c.heldPeriod, level(METERLEVEL_BEAT).period.load()) << "held";

    const std::vector<double> ticks = beatTicksUntil(ticker, nowMs, nowMs + 15000);
    ASSERT_GE(ticks.size(), 20u);
    // From the beat placed before the hold on, no beat more than a quarter off the held one.
    for (size_t i = 1; i < ticks.size(); i++)
        EXPECT_LE(std::fabs(ticks[i] - ticks[i - 1] - c.heldPeriod), 0.25 * c.heldPeriod + 1e-9) << "beat " << i;
    EXPECT_NEAR(c.heldPeriod, ticks.back() - ticks[ticks.size() - 2], 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Lookbacks, HoldSince,
                         ::testing::Values(LookbackCase{"PastTheQuiet", 2.2, 0.5},
                                           LookbackCase{"NotBack", 0.0, 0.3},
                                           LookbackCase{"IntoTheQuiet", 1.0, 0.3},
                                           LookbackCase{"BeforeAnything", 100.0, 0.3}),
                         [](const auto &info) { return std::string(info.param.name); });

namespace {

// The tracker's estimates as it makes them: its period a whole number of accent samples
// (172.265625 a second), its reference the band's true beat nearest the estimate's time, the
// band at `bpm` from `from` s with a beat at `offset` s.
struct Band {
    double bpm, offset;
    double beat() const { return 60.0 / bpm; }
    double quantisedPeriod() const { return std::round(beat() * 172.265625) / 172.265625; }
    double beatNear(double t) const { return offset + std::round((t - offset) / beat()) * beat(); }
};

double clockBpm(const std::vector<double> &clocks, double from, double to)
{
    std::vector<double> t;
    for (double c : clocks)
        if (c >= from && c < to)
            t.push_back(c);
    // Least-squares line through the clocks against their count.
    double sk = 0, st = 0, skk = 0, skt = 0;
    const double n = (double)t.size();
    for (size_t k = 0; k < t.size(); k++) {
        sk += k;
        st += t[k] - t[0];
        skk += (double)k * k;
        skt += k * (t[k] - t[0]);
    }
    return 60.0 / (24 * (n * skt - sk * st) / (n * skk - sk * sk));
}

class GridTempo : public SimulatedTicker {
protected:
    // Runs the ticker to `untilMs` with an estimate from `band` every half second.
    void follow(const Band &band, long untilMs)
    {
        while (nowMs < untilMs) {
            const double p = band.quantisedPeriod(), r = band.beatNear(now());
            estimate(4 * p, r, p, r, p / 2, r);
            estimates.push_back({now(), p, r});
            runUntilMs(std::min(untilMs, nowMs + 500));
        }
    }
    // The tracker's grid point nearest t, of the estimate in force at `chosenAt` (the tick
    // before, whose advance chose t).
    double trackerGridPoint(double chosenAt, double t) const
    {
        const Estimate *inForce = nullptr;
        for (const Estimate &e : estimates)
            if (e.at <= chosenAt)
                inForce = &e;
        return inForce ? inForce->ref + std::round((t - inForce->ref) / inForce->period) * inForce->period : NAN;
    }
    struct Estimate {
        double at, period, ref;
    };
    std::vector<Estimate> estimates;
    ClockAndBeats times;
};

} // namespace

// At 120 and 128 BPM the tracker's period is 120.185 and 127.604 BPM; the engine's tempo (the
// number, Hold, the tempo outputs) is the rate of the MIDI clock to 0.05 %, and Hold keeps it.
TEST_F(GridTempo, IsTheClocksAndHoldKeepsIt)
{
    for (const double bpm : {120.0, 128.0}) {
        SCOPED_TRACE(bpm);
        meterticker_midiclock_out(ticker, 1);
        midioutput_set_send_observer(out, note_clock_and_beat, &times);
        const Band band{bpm, 0.013};
        const double start = now();
        follow(band, nowMs + 30000);
        const double clock = clockBpm(times.clocks, start + 10, now());
        EXPECT_NEAR(1.0, meterticker_get_bpm(ticker) / clock, 0.0005)
            << "engine " << meterticker_get_bpm(ticker) << " BPM, clock " << clock << " BPM";
        EXPECT_NEAR(bpm, clock, bpm * 0.0005) << "the clock follows the band";

        const double heldBpm = meterticker_get_bpm(ticker);
        const double heldFrom = now();
        meterticker_set_hold(ticker, 1);
        meterticker_apply_held_estimates(ticker, now());
        follow(Band{bpm * 1.05, 0.2}, nowMs + 10000);
        EXPECT_NEAR(1.0, clockBpm(times.clocks, heldFrom + 1, now()) / heldBpm, 0.0005) << "held";
        meterticker_set_hold(ticker, 0);
        meterticker_apply_held_estimates(ticker, now());
        midioutput_set_send_observer(out, nullptr, nullptr);
        times = ClockAndBeats();
    }
}

// The band goes from 120 BPM to another tempo: within two beats of the first estimate at the
// new tempo the beats are on the tracker's grid, no beat and no clock more than a quarter off
// the new grid's, 24 clocks a beat; wherever in the old beat that estimate arrives.
struct TempoChangeCase {
    const char *name;
    double bpm;
    double beatAfterEstimate; // seconds from the first estimate at the new tempo to the old grid's next beat
};

void PrintTo(const TempoChangeCase &c, std::ostream *os) { *os << c.name; }

class GridTempoChange : public GridTempo, public ::testing::WithParamInterface<TempoChangeCase> {};

TEST_P(GridTempoChange, ReachesTheNewGridWithinTwoBeats)
{
    const TempoChangeCase &c = GetParam();
    meterticker_midiclock_out(ticker, 1);
    meterticker_midinote_out(ticker, 1);
    follow(Band{120, c.beatAfterEstimate}, 20000);
    midioutput_set_send_observer(out, note_clock_and_beat, &times);
    const Band faster{c.bpm, 0.2};
    const double changedAt = now();
    follow(faster, 30000);
    midioutput_set_send_observer(out, nullptr, nullptr);
    std::vector<double> beats;
    for (double b : times.beats)
        if (b > changedAt)
            beats.push_back(b);
    ASSERT_GE(beats.size(), 12u);
    const double period = faster.quantisedPeriod();
    for (size_t i = 1; i < beats.size(); i++)
        EXPECT_LE(std::fabs(beats[i] - beats[i - 1] - period), 0.25 * period + 1e-9) << "beat " << i;
    // On the grid two beats after the estimate, and once the beat's line has a few beats, on the line
    // through the grid's points: within half an accent sample of each.
    const size_t lineTakesOver = 6;
    for (size_t i = 1; i < beats.size(); i++) {
        if (beats[i] < changedAt + 2 * period)
            continue;
        EXPECT_NEAR(trackerGridPoint(beats[i - 1], beats[i]), beats[i], i < lineTakesOver ? 1e-3 : 2.9e-3)
            << "beat " << i << " on the new grid";
    }
    EXPECT_NEAR(1.0, meterticker_get_bpm(ticker) / clockBpm(times.clocks, beats[lineTakesOver], now()), 0.0005)
        << "the engine's tempo is the clock's";
    std::vector<double> clocks;
    for (double c : times.clocks)
        if (c >= beats[0] - 0.5 * period / 24 && c < beats.back() - 0.5 * period / 24)
            clocks.push_back(c);
    for (size_t i = 1; i < clocks.size(); i++)
        EXPECT_LE(std::fabs(clocks[i] - clocks[i - 1] - period / 24), 0.25 * period / 24 + 1e-9)
            << "clock at " << clocks[i];
    EXPECT_NEAR(24.0 * (beats.size() - 1), (double)clocks.size(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Changes, GridTempoChange,
                         ::testing::Values(TempoChangeCase{"FasterJustBeforeABeat", 128, 0.013},
                                           TempoChangeCase{"FasterMidBeat", 128, 0.26},
                                           TempoChangeCase{"FasterJustAfterABeat", 128, 0.49},
                                           TempoChangeCase{"SlowerMidBeat", 100, 0.26},
                                           TempoChangeCase{"SlowerJustAfterABeat", 100, 0.49}),
                         [](const auto &info) { return std::string(info.param.name); });
