// One grid for bar, beat and tatum: the counting rules, and on a simulated ticker
// whose three estimated grids lie a few ms apart, bar, beat and tatum notes that go out
// together, a bar that changes its length only at a bar tick, and a beat count that runs
// on through it.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "metergrid.h"
#include "meterticker.h"
#include "midioutput.h"

namespace {

struct CountCase {
    double longer, shorter; // periods, s
    int beatsPerBar, tatumsPerBeat;
};
void PrintTo(const CountCase &c, std::ostream *os) { *os << c.longer << " / " << c.shorter; }

class GridCounts : public ::testing::TestWithParam<CountCase> {};

TEST_P(GridCounts, FollowTheRoundedRatio)
{
    const CountCase &c = GetParam();
    EXPECT_EQ(metergrid_beats_per_bar(c.longer, c.shorter), c.beatsPerBar);
    EXPECT_EQ(metergrid_tatums_per_beat(c.longer, c.shorter), c.tatumsPerBeat);
}

INSTANTIATE_TEST_SUITE_P(Ratios, GridCounts,
                         ::testing::Values(CountCase{2.0, 0.5, 4, 4}, CountCase{2.2, 0.5, 4, 4},
                                           CountCase{1.5, 0.5, 3, 3}, CountCase{0.5, 0.5, 2, 1},
                                           CountCase{0.4, 0.5, 2, 1}, CountCase{3.5, 0.5, 7, 7},
                                           CountCase{4.0, 0.5, 4, 8}, CountCase{6.0, 0.5, 6, 12},
                                           CountCase{0.5, 0.0, 4, 1}, CountCase{NAN, 0.5, 4, 1}));

TEST(GridBars, TheFirstBeatIsTheOneNearestTheTrackersBarLine)
{
    // Bars of 2 s from 0.0, beats of 0.5 s.
    EXPECT_EQ(metergrid_beat_in_tracker_bar(4.0, 2.0, 0.0, 0.5, 4), 0);
    EXPECT_EQ(metergrid_beat_in_tracker_bar(5.0, 2.0, 0.0, 0.5, 4), 2);
    EXPECT_EQ(metergrid_beat_in_tracker_bar(4.26, 2.0, 0.0, 0.5, 4), 1);  // between two beats: the nearer
    EXPECT_EQ(metergrid_beat_in_tracker_bar(5.9, 2.0, 0.0, 0.5, 4), 0);   // nearest the next bar line
    EXPECT_EQ(metergrid_beat_in_tracker_bar(5.5, 4.0, 0.0, 0.5, 4), 3);   // a halved bar of 8 beats
    EXPECT_EQ(metergrid_beat_in_tracker_bar(5.0, 0.0, 0.0, 0.5, 4), 0);   // no bar grid
    // A bar that starts on the tracker's beat d has n - d beats, or n more when that
    // would be less than half a bar.
    EXPECT_EQ(metergrid_bar_length(4, 0), 4);
    EXPECT_EQ(metergrid_bar_length(4, 1), 3);
    EXPECT_EQ(metergrid_bar_length(4, 2), 2);
    EXPECT_EQ(metergrid_bar_length(4, 3), 5);
}

// A recording ticker stepped as the live timer steps itself.
class OneGrid : public ::testing::Test {
protected:
    void SetUp() override
    {
        MidiOut_t *sink = midioutput_init_recording(&OneGrid::clock, this);
        ASSERT_NE(nullptr, sink);
        ASSERT_EQ(0, meterticker_create(sink, &ticker));
        out = sink;
        meterticker_midinote_out(ticker, 1);
    }
    void TearDown() override { meterticker_close(ticker); }
    static double clock(void *self) { return static_cast<OneGrid *>(self)->now; }
    void runUntil(double end)
    {
        while (now < end)
            now = meterticker_timer_step_until(ticker, now);
    }
    // Note On times of each note, from `from` on.
    std::vector<double> noteOns(int note, double from) const
    {
        std::vector<double> times;
        for (int i = 0; i < midioutput_recorded_count(out); i++) {
            MidiRecordedMsg_t m;
            midioutput_get_recorded(out, i, &m);
            if (m.length == 3 && m.bytes[0] == 0x90 && m.bytes[1] == note && m.bytes[2] > 0 && m.time >= from)
                times.push_back(m.time);
        }
        return times;
    }
    static bool contains(const std::vector<double> &times, double t)
    {
        for (double x : times)
            if (x == t)
                return true;
        return false;
    }

    MeterTicker_t *ticker = nullptr;
    MidiOut_t *out = nullptr;
    double now = 1.0;
};

TEST_F(OneGrid, BarAndTatumNotesGoOutWithTheBeatNote)
{
    // 128 BPM; the tracker's bar grid 11.6 ms before its beat grid, its tatum grid
    // 5.35 ms after: the three notes flammed.
    const double beat = 60.0 / 128;
    meterticker_store_estimates(ticker, 4 * beat, 0.3 - 0.0116, beat, 0.3, beat / 2, 0.3 + 0.00535);
    runUntil(20.0);
    const std::vector<double> bars = noteOns(64, 3.0), beats = noteOns(65, 3.0), tatums = noteOns(66, 3.0);
    ASSERT_GE(bars.size(), 8u);
    ASSERT_GE(beats.size(), 4 * bars.size() - 4);
    EXPECT_NEAR(double(tatums.size()), 2.0 * beats.size(), 2.0);
    for (double t : bars)
        EXPECT_TRUE(contains(beats, t)) << "bar note at " << t << " s without a beat note";
    for (double t : beats)
        EXPECT_TRUE(contains(tatums, t)) << "beat note at " << t << " s without a tatum note";
    for (std::size_t i = 1; i < bars.size(); i++)
        EXPECT_NEAR(bars[i] - bars[i - 1], 4 * beat, 0.002) << "bar " << i;
}

TEST_F(OneGrid, ANewMeterStartsAtABarTickAndTheBeatsCountOn)
{
    meterticker_store_estimates(ticker, 2.0, 0.0, 0.5, 0.0, 0.25, 0.0);
    runUntil(10.2);
    const int beatsBefore = (*meterticker_level_state(ticker, METERLEVEL_BEAT)).tickCount.load();
    const int barsBefore = (*meterticker_level_state(ticker, METERLEVEL_BAR)).tickCount.load();
    EXPECT_EQ(meterticker_beats_per_bar(ticker), 4);
    // 3/4 from here on, the tracker's bars starting at 10.5 s.
    meterticker_store_estimates(ticker, 1.5, 10.5, 0.5, 0.0, 0.25, 0.0);
    runUntil(20.0);
    EXPECT_EQ(meterticker_beats_per_bar(ticker), 3);
    // The bar in progress at the change (from 10.0 s) keeps its four beats.
    const std::vector<double> bars = noteOns(64, 9.9);
    ASSERT_GE(bars.size(), 4u);
    EXPECT_NEAR(bars[0], 10.0, 0.002);
    EXPECT_NEAR(bars[1], 12.0, 0.002);
    for (std::size_t i = 2; i < bars.size(); i++)
        EXPECT_NEAR(bars[i] - bars[i - 1], 1.5, 0.002) << "bar " << i;
    // One beat per half second throughout, counted on.
    EXPECT_EQ((*meterticker_level_state(ticker, METERLEVEL_BEAT)).tickCount.load() - beatsBefore, 19); // 10.5 to 19.5 s
    EXPECT_GT((*meterticker_level_state(ticker, METERLEVEL_BAR)).tickCount.load(), barsBefore + 4);
}

} // namespace
