// The arithmetic under the tempo outputs: the clock map from the stream clock to another clock,
// beats per bar, the bar-grid beat count, and the bar/beat/tick JACK gets.
#include "clockmap.h"
#include "jacktransport.h"
#include "syncround.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A stream clock that advances in 128-frame steps (a server's cycle start), running `rate`
// times as fast as the other clock, offset by `offset`; read every `every` seconds.
struct SteppedClocks {
    double offset, rate, every;
    double stream(double other) const
    {
        const double step = 128.0 / 44100.0;
        return std::floor((other - offset) * rate / step) * step;
    }
};

TEST(ClockMap, CarriesTimesOverWithinAMillisecond)
{
    struct Case {
        const char *what;
        SteppedClocks clocks;
    };
    const Case cases[] = {
        {"same rate", {1000.25, 1.0, 0.0037}},
        {"crystal 100 ppm slow", {5.5, 1.0 - 100e-6, 0.0031}},
        {"dummy driver 2 % slow", {77.0, 0.98, 0.0029}},
    };
    for (const Case &c : cases) {
        ClockMap_t map;
        double other = c.clocks.offset + 1.0;
        for (int i = 0; i < 3000; i++, other += c.clocks.every)
            clockmap_add_pair(&map, other - 2e-6, c.clocks.stream(other), other + 2e-6);
        ASSERT_TRUE(clockmap_ready(&map)) << c.what;
        // Now and half a beat ahead. A stepping clock shows t for a whole step; the middle of
        // that step is where a reader of it (the timer thread) acts on average.
        const double now = c.clocks.stream(other);
        const double halfStep = 64.0 / 44100.0;
        for (double ahead : {0.0, 0.5}) {
            const double t = now + ahead;
            EXPECT_NEAR(c.clocks.offset + (t + halfStep) / c.clocks.rate, clockmap_to_other(&map, t), 0.3e-3)
                << c.what << ", " << ahead << " s ahead";
        }
    }
}

// A stream clock that is read late, never early (the last cycle's start; a server that stalls
// now and then on a loaded machine): the lower envelope maps a stream time to the moment the
// clock showed it first, stalls and all.
TEST(ClockMap, LowerEnvelopeFollowsTheFreshestReadings)
{
    const SteppedClocks cases[] = {{1000.25, 1.0, 0.0037}, {5.5, 1.0 - 100e-6, 0.0031}, {77.0, 0.98, 0.0029}};
    for (const SteppedClocks &clocks : cases) {
        ClockMap_t map;
        map.lowerEnvelope = true;
        double other = clocks.offset + 1.0;
        for (int i = 0; i < 3000; i++, other += clocks.every) {
            const double stall = i % 40 == 7 ? 0.015 : 0.0;
            clockmap_add_pair(&map, other - 2e-6, clocks.stream(other - stall), other + 2e-6);
        }
        ASSERT_TRUE(clockmap_ready(&map));
        const double now = clocks.stream(other);
        for (double ahead : {0.0, 0.5}) {
            const double t = now + ahead;
            EXPECT_NEAR(clocks.offset + t / clocks.rate, clockmap_to_other(&map, t), 0.3e-3)
                << "rate " << clocks.rate << ", " << ahead << " s ahead";
        }
        clockmap_reset(&map);
        EXPECT_TRUE(map.lowerEnvelope) << "a reset keeps the choice of envelope";
    }
}

TEST(ClockMap, RefusesInterruptedPairsAndStartsOverAfterAJump)
{
    ClockMap_t map;
    EXPECT_EQ(1, clockmap_add_pair(&map, 10.0, 5.0, 10.0 + 1e-3)) << "a bracket of 1 ms";
    EXPECT_EQ(1, clockmap_add_pair(&map, NAN, 5.0, 10.0));
    EXPECT_EQ(1, clockmap_add_pair(&map, 10.0, 5.0, 9.9)) << "the other clock ran back";
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(0, clockmap_add_pair(&map, 10.0 + i * 0.01, 5.0 + i * 0.01, 10.0 + i * 0.01));
    EXPECT_NEAR(10.0, clockmap_to_other(&map, 5.0), 1e-6);
    // A new stream starting at 0: the old offset must not linger in the map.
    for (int i = 0; i < 20; i++)
        clockmap_add_pair(&map, 20.0 + i * 0.01, 0.0 + i * 0.01, 20.0 + i * 0.01);
    EXPECT_NEAR(20.0, clockmap_to_other(&map, 0.0), 1e-6);
}

TEST(SyncRound, GridBeats)
{
    EXPECT_EQ(7 * 4 + 3, syncround_grid_beat(7, 3, 4)) << "bar 7's fourth beat";
    EXPECT_EQ(7 * 4 + 3, syncround_grid_beat(7, 4, 4)) << "the fifth beat of a lengthened bar holds the fourth";
    EXPECT_EQ(7 * 3 + 2, syncround_grid_beat(7, 2, 3));

    struct NextCase {
        long long previous, barBeat;
        int quantum;
        long long next;
    };
    const NextCase next[] = {
        {10, 11, 4, 11}, // in step
        {10, 15, 4, 11}, // a bar further along the grid: the count keeps going
        {10, 12, 4, 12}, // the bar grid moved a beat: follow it forward
        {10, 10, 4, 10}, // ... or back
        {10, 13, 4, 13}, // two beats off in 4: the move is forward, never back by half a bar and more
        {10, 0, 1, 11},
    };
    for (const NextCase &c : next)
        EXPECT_EQ(c.next, syncround_next_grid_beat(c.previous, c.barBeat, c.quantum))
            << c.previous << " then bar says " << c.barBeat << " in " << c.quantum;
}

// A bar the grid shortens or lengthens once (the tracker's bar line moved): through it the count
// goes up a beat per beat as long as the bar has beats of the quantum, and the next bar starts on
// a whole bar; the count's jump comes at that bar line and not inside the bar, where a peer would
// see the bar's downbeat renumbered after it played.
TEST(SyncRound, ABarOfOtherLengthMovesTheCountAtItsEnd)
{
    const int quantum = 4;
    for (const int length : {2, 3, 5}) {
        SCOPED_TRACE(length);
        std::vector<std::pair<long long, int>> ticks; // bar count, beat in bar
        for (int b = 0; b < quantum; b++)
            ticks.push_back({6, b});
        for (int b = 0; b < length; b++)
            ticks.push_back({7, b});
        ticks.push_back({8, 0});
        long long count = syncround_grid_beat(ticks[0].first, ticks[0].second, quantum);
        std::vector<long long> counts = {count};
        for (size_t i = 1; i < ticks.size(); i++) {
            count = syncround_next_grid_beat(count, syncround_grid_beat(ticks[i].first, ticks[i].second, quantum),
                                             quantum);
            counts.push_back(count);
        }
        for (int b = 1; b < std::min(length, quantum); b++)
            EXPECT_EQ(counts[quantum] + b, counts[quantum + b]) << "beat " << b << " of the odd bar";
        EXPECT_EQ(0, counts.back() % quantum) << "the bar after it starts a bar";
        EXPECT_GT(counts.back(), counts[counts.size() - 2]) << "the count never runs back over a bar line";
    }
}

TEST(JackTransport, BarBeatTickOfTheGrid)
{
    const JackTransportGrid grid = {1e6, 0.5e6, 4 * 4 + 2, 4, 120.0}; // bar 5, beat 3 at 1 s
    struct Case {
        double atMicros;
        int bar, beat, tick;
    };
    const Case cases[] = {
        {1e6, 5, 3, 0},
        {1.25e6, 5, 3, 960},
        {1.5e6 - 1, 5, 3, 1919},
        {1.5e6, 5, 4, 0},      // the next tick is late: the grid runs on
        {2.0e6, 6, 1, 0},
        {0.9e6, 5, 3, 0},      // before the tick: held at it
    };
    for (const Case &c : cases) {
        const JackTransportBarBeatTick bbt = jacktransport_bbt_at(&grid, c.atMicros);
        EXPECT_EQ(c.bar, bbt.bar) << c.atMicros;
        EXPECT_EQ(c.beat, bbt.beat) << c.atMicros;
        EXPECT_EQ(c.tick, bbt.tick) << c.atMicros;
    }
    EXPECT_DOUBLE_EQ(4 * 4 * 1920.0, jacktransport_bbt_at(&grid, 1e6).barStartTick);
}

}  // namespace
