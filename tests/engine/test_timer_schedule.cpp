// The timer's schedule in simulated time: a timer that sleeps until the time
// each step names must deliver every event a timer polling at a fine fixed
// pace delivers (the same MIDI messages, phase callbacks and observer steps,
// each no later), and every round it runs must have something to do, also
// when only some outputs are switched on.
#include "engine_test_support.h"
#include "meterticker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

// What one kind of event (a MIDI status and first data byte, or a level's
// phase callback) did, in time order.
using EventTimes = std::map<std::string, std::vector<double>>;

// Which outputs a run switches on.
struct Outputs {
    bool clock, notes, phase, callbacks;
    double observerSteps; // per beat; 0: an observer that needs no rounds of its own
};
const Outputs everything{true, true, true, true, 32.0};

// A ticker without threads whose MIDI sink, phase callbacks and observer are
// stamped with its own simulated stream time.
class SimulatedTimer {
public:
    SimulatedTimer(double antiDelay, const Outputs &outputs)
    {
        MidiOut_t *sink = midioutput_init_recording(&SimulatedTimer::clock, this);
        if (!sink || meterticker_create(sink, &ticker) != 0)
            return;
        out = sink;
        meterticker_set_anti_delay(ticker, antiDelay);
        meterticker_midiclock_out(ticker, outputs.clock);
        meterticker_midinote_out(ticker, outputs.notes);
        meterticker_midiphase_out(ticker, outputs.phase);
        for (int l = 0; outputs.callbacks && l < METERLEVEL_COUNT; l++) {
            callbacks[l] = {this, l};
            meterticker_register_phase_cb(ticker, l, &callbacks[l], &SimulatedTimer::onPhase);
        }
        observer.round = &SimulatedTimer::onRound;
        observer.udata = this;
        observer.beatSteps.store(outputs.observerSteps);
        meterticker_set_observer(ticker, &observer);
    }
    ~SimulatedTimer() { meterticker_close(ticker); }
    SimulatedTimer(const SimulatedTimer &) = delete;
    SimulatedTimer &operator=(const SimulatedTimer &) = delete;

    bool ready() const { return out != nullptr; }
    // Counts what a step did: messages sent, callbacks run, ticks advanced.
    long activity()
    {
        long ticks = 0;
        for (int l = 0; l < METERLEVEL_COUNT; l++)
            ticks += meterticker_level_state(ticker, l)->tickCount.load();
        return midioutput_recorded_count(out) + callbackCalls + observerSteps + ticks;
    }
    // Events from `from` on, by kind.
    EventTimes events(double from)
    {
        EventTimes all = phaseCalls;
        for (int i = 0; i < midioutput_recorded_count(out); i++) {
            MidiRecordedMsg_t msg;
            midioutput_get_recorded(out, i, &msg);
            std::string kind = "midi " + std::to_string(msg.bytes[0]);
            if (msg.length > 1)
                kind += " " + std::to_string(msg.bytes[1]);
            all[kind].push_back(msg.time);
        }
        for (auto &kind : all) {
            std::vector<double> &times = kind.second;
            times.erase(times.begin(), std::lower_bound(times.begin(), times.end(), from));
        }
        return all;
    }

    MeterTicker_t *ticker = nullptr;
    double now = 0.0;

private:
    struct Registration {
        SimulatedTimer *timer;
        int level;
    };
    static double clock(void *self) { return static_cast<SimulatedTimer *>(self)->now; }
    static void onPhase(void *udata, double, tc_sink *)
    {
        Registration *r = static_cast<Registration *>(udata);
        r->timer->phaseCalls["phase callback " + std::to_string(r->level)].push_back(r->timer->now);
        r->timer->callbackCalls++;
    }
    // A step is a round in which the beat phase passed a multiple of 1/steps.
    static void onRound(void *udata, MeterTicker_t *, const double *phases, double)
    {
        SimulatedTimer *self = static_cast<SimulatedTimer *>(udata);
        const double steps = self->observer.beatSteps.load();
        if (!(steps > 0) || !std::isfinite(phases[METERLEVEL_BEAT]))
            return;
        const long long step = (long long)std::floor(phases[METERLEVEL_BEAT] * steps);
        if (self->haveStep && step != self->lastStep) {
            self->phaseCalls["observer step"].push_back(self->now);
            self->observerSteps++;
        }
        self->lastStep = step;
        self->haveStep = true;
    }

    MidiOut_t *out = nullptr;
    Registration callbacks[METERLEVEL_COUNT];
    EventTimes phaseCalls;
    long callbackCalls = 0;
    MeterTickerObserver observer;
    long long lastStep = 0;
    bool haveStep = false;
    long observerSteps = 0;
};

struct Estimate {
    double at; // stream time from which the tracker reports it
    double barPeriod, beatPeriod, tatumPeriod, ref;
};

struct ScheduleCase {
    const char *name;
    double antiDelay;
    std::vector<Estimate> estimates;
    Outputs outputs = everything;
};

void PrintTo(const ScheduleCase &c, std::ostream *os) { *os << c.name; }

// Stores each estimate once, at the first step at or after its time, as the tracker
// reports it; `reported` counts those stored so far.
void report_estimates(SimulatedTimer &timer, const std::vector<Estimate> &estimates, size_t &reported)
{
    for (; reported < estimates.size() && timer.now >= estimates[reported].at; reported++) {
        const Estimate &e = estimates[reported];
        meterticker_store_estimates(timer.ticker, e.barPeriod, e.ref, e.beatPeriod, e.ref, e.tatumPeriod, e.ref);
    }
}

const double startSeconds = 1.0;
// Events are compared from here on: the clock has started and the first ticks
// have pulled the phases onto the grid.
const double compareFromSeconds = 3.0;
const double endSeconds = 7.0;
// The fixed-pace reference polls this often, so each of its events lies at
// most this long after the moment it was due.
const double referencePace = 20e-6;

class TimerSchedule : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(TimerSchedule, WakesForEachDueEventAndOnlyThen)
{
    const ScheduleCase &c = GetParam();
    LogCapture log;

    SimulatedTimer reference(c.antiDelay, c.outputs);
    ASSERT_TRUE(reference.ready());
    size_t referenceReported = 0;
    for (long step = 0; startSeconds + step * referencePace < endSeconds; step++) {
        reference.now = startSeconds + step * referencePace;
        report_estimates(reference, c.estimates, referenceReported);
        meterticker_timer_step(reference.ticker, reference.now);
    }

    SimulatedTimer timer(c.antiDelay, c.outputs);
    ASSERT_TRUE(timer.ready());
    size_t timerReported = 0;
    long idleRounds = 0, rounds = 0;
    bool stepIsTheTimers = true;
    for (timer.now = startSeconds; timer.now < endSeconds;) {
        report_estimates(timer, c.estimates, timerReported);
        const long before = timer.activity();
        const double due = meterticker_timer_step_until(timer.ticker, timer.now);
        ASSERT_GT(due, timer.now);
        ASSERT_LE(due, timer.now + 0.5) << "never sleeps past the estimate poll";
        if (timer.now >= compareFromSeconds && stepIsTheTimers) {
            rounds++;
            if (timer.activity() == before) {
                idleRounds++;
                ADD_FAILURE() << "round at " << timer.now << " s had nothing to do";
            }
        }
        // The estimates change at their own times, as in the reference run; a
        // step the test adds there is not one the timer asked for.
        double nextEstimate = INFINITY;
        for (const Estimate &e : c.estimates)
            if (e.at > timer.now)
                nextEstimate = std::min(nextEstimate, e.at);
        stepIsTheTimers = due <= nextEstimate;
        timer.now = std::min(due, nextEstimate);
    }

    const EventTimes expected = reference.events(compareFromSeconds);
    const EventTimes got = timer.events(compareFromSeconds);
    ASSERT_EQ(expected.size(), got.size());
    for (const auto &kind : expected) {
        const std::vector<double> &want = kind.second;
        const std::vector<double> &seen = got.at(kind.first);
        if (want.empty()) {
            EXPECT_TRUE(seen.empty()) << kind.first;
            continue;
        }
        // The window's edges may cut an event the other run has just inside.
        ASSERT_NEAR((double)want.size(), (double)seen.size(), 1.0) << kind.first;
        const size_t shift = seen.size() > want.size() && seen.front() < want.front() ? 1 : 0;
        for (size_t i = 0; i + shift < seen.size() && i < want.size(); i++) {
            // The timer's due rounding margin (1 ns), and the rounding of the times
            // it is added to.
            EXPECT_LE(seen[i + shift], want[i] + 1.5e-9) << kind.first << " event " << i;
            EXPECT_GE(seen[i + shift], want[i] - referencePace - 1e-9) << kind.first << " event " << i;
        }
    }
    EXPECT_EQ(0, idleRounds) << "of " << rounds << " rounds";
}

INSTANTIATE_TEST_SUITE_P(
    Grids, TimerSchedule,
    ::testing::Values(ScheduleCase{"SteadyTempo", 0.0, {{0.0, 2.0, 0.5, 0.25, 0.02}}},
                      ScheduleCase{"AntiDelay", 0.035, {{0.0, 2.0, 0.5, 0.25, 0.02}}},
                      ScheduleCase{"TempoChangeMovesTheGrid",
                                   0.0,
                                   {{0.0, 2.0, 0.5, 0.25, 0.02}, {4.1, 1.8, 0.45, 0.15, 4.03}}},
                      // Switched-off outputs set no deadlines of their own.
                      ScheduleCase{"ClockAndNotesOnly",
                                   0.0,
                                   {{0.0, 2.0, 0.5, 0.25, 0.02}},
                                   {true, true, false, false, 0.0}},
                      ScheduleCase{"NothingSwitchedOn",
                                   0.035,
                                   {{0.0, 2.0, 0.5, 0.25, 0.02}, {4.1, 1.8, 0.45, 0.15, 4.03}},
                                   {false, false, false, false, 0.0}},
                      ScheduleCase{"ObserverStepsOnly",
                                   0.0,
                                   {{0.0, 2.0, 0.5, 0.25, 0.02}},
                                   {false, false, false, false, 32.0}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
