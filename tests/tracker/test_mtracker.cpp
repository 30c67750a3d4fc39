// The tracker driven through its C interface the way the engine drives it:
// scheduling of estimates, behaviour on generated audio, the pulse cache,
// tick queries and the dump file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "meterTrackerC.h"
#include "signal_gen.h"

namespace {

const int sampleRate = 44100;
const std::size_t blockSize = 128;
// The front end's frame and hop, and the estimate hop in accent samples.
const std::size_t frameLength = 1024, frameHop = 512, estimateHop = 86;
// Two accent samples per front-end hop: 2 * 44100 / 512. One estimate hop of 86 samples therefore
// lasts about 0.499 s.
const double accentRate = 172.265625;

// One reading of the tracker's latest result. Periods and phases are in seconds, and a phase is
// the time of a pulse on the tracker's own time base.
struct Estimate {
    double time;  // s of audio fed when it came
    double tatumPeriod, beatPeriod, barPeriod, tatumPhase, beatPhase, barPhase;
};

// Owns one tracker for the length of a scope, so it is closed even when a failed ASSERT leaves the
// test early. Do not copy it: both copies would close the same tracker.
struct TrackerHandle {
    void* tracker = mTracker_init(sampleRate);
    ~TrackerHandle() { mTracker_close(tracker); }
    // The C handle is a pointer to the C++ object, which gives the tests access to methods such as
    // frameCount() and pulseCacheRows().
    meterTracker::mTracker& object() { return *static_cast<meterTracker::mTracker*>(tracker); }
};

// The time is merely stored with the result and does not select an estimate, so callers that
// ignore it pass 0.
Estimate latest(void* tracker, double time)
{
    Estimate e{time, 0, 0, 0, 0, 0, 0};
    mTracker_get_period_est(tracker, &e.tatumPeriod, &e.beatPeriod, &e.barPeriod,
                            &e.tatumPhase, &e.beatPhase, &e.barPhase);
    return e;
}

// Feeds audio in engine-sized blocks; returns the estimate after every
// productive call.
std::vector<Estimate> feedBlocks(void* tracker, const std::vector<float>& audio,
                                 std::size_t alreadyFed = 0)
{
    std::vector<Estimate> estimates;
    std::vector<double> block;
    for (std::size_t start = 0; start < audio.size(); start += blockSize) {
        // The last block may be shorter than the others, so no sample is dropped.
        const std::size_t n = std::min(blockSize, audio.size() - start);
        block.assign(audio.begin() + start, audio.begin() + start + n);
        mTracker_add_data(tracker, block.data(), static_cast<int>(n));
        // The estimate is stamped with the end of the block just fed: one that arrives with block
        // 200 gets 25600 / 44100 = 0.58 s. alreadyFed shifts the stamps when a test feeds a second
        // signal; it does not touch the tracker.
        if (mTracker_process(tracker))
            estimates.push_back(
                latest(tracker, static_cast<double>(alreadyFed + start + n) / sampleRate));
    }
    return estimates;
}

// Levels are 0 for tatum, 1 for beat and any other value for bar.
std::vector<double> ticksOf(void* tracker, int level)
{
    std::vector<double> t(4096), b(4096), r(4096);
    // The counts go in as buffer capacities and come back as the number of ticks copied, which is
    // what the chosen list is cut to.
    int nt = 4096, nb = 4096, nr = 4096;
    mTracker_get_ticks(tracker, t.data(), &nt, b.data(), &nb, r.data(), &nr);
    std::vector<double>& chosen = level == 0 ? t : level == 1 ? b : r;
    chosen.resize(level == 0 ? nt : level == 1 ? nb : nr);
    return chosen;
}

bool allFinite(const Estimate& e)
{
    // The time is left out because it comes from the test and not from the tracker.
    for (double v : {e.tatumPeriod, e.beatPeriod, e.barPeriod, e.tatumPhase, e.beatPhase,
                     e.barPhase})
        if (!std::isfinite(v))
            return false;
    return true;
}

std::string readFile(const std::string& path)
{
    // A file that cannot be opened yields an empty string, which then fails the caller's
    // comparison.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(TrackerSchedule, FirstEstimateAfterHopPlusGroupDelayThenEveryHop)
{
    // Estimate f needs band accents up to index (f + 1) * 86 + 11 - 1; two
    // accent samples come per front-end hop, so estimate 0 needs 49 frames:
    // 48 * 512 + 1024 = 25600 samples, which is block 200.
    TrackerHandle h;
    EXPECT_EQ(mTracker_process(h.tracker), 0) << "right after init";
    // Until the first frame is computed, all six values read as the placeholder -1.
    const Estimate none = latest(h.tracker, 0);
    for (double v : {none.tatumPeriod, none.beatPeriod, none.barPeriod, none.tatumPhase,
                     none.beatPhase, none.barPhase})
        EXPECT_EQ(v, -1.0);

    const auto audio = signalgen::clickTrack(5 * sampleRate, 22050, 1000);
    std::vector<std::size_t> productiveBlocks;
    std::vector<double> block;
    // Only whole blocks are fed here, so a block number converts exactly into a sample count.
    for (std::size_t i = 0; (i + 1) * blockSize <= audio.size(); ++i) {
        block.assign(audio.begin() + i * blockSize, audio.begin() + (i + 1) * blockSize);
        mTracker_add_data(h.tracker, block.data(), static_cast<int>(blockSize));
        if (mTracker_process(h.tracker))
            productiveBlocks.push_back(i + 1);
    }
    // Half of 86 + 11 = 97 accent samples, rounded up by the + 1 because a front-end hop delivers
    // two at a time.
    const std::size_t firstFrames = (estimateHop + 11 + 1) / 2;  // 49
    const std::size_t firstSamples = (firstFrames - 1) * frameHop + frameLength;
    ASSERT_EQ(firstSamples, 25600u);
    // 43 front-end hops of 512 samples, in blocks of 128. Estimates are thus due at blocks 200,
    // 372, 544 and so on.
    const std::size_t hopBlocks = estimateHop / 2 * frameHop / blockSize;  // 172
    ASSERT_GE(productiveBlocks.size(), 5u);
    for (std::size_t f = 0; f < productiveBlocks.size(); ++f)
        EXPECT_EQ(productiveBlocks[f], firstSamples / blockSize + f * hopBlocks) << "estimate " << f;
    EXPECT_EQ(h.object().frameCount(), productiveBlocks.size());
}

TEST(TrackerSchedule, FirstFramePhasesMayLieBeforeTheFirstSample)
{
    // Frame 0 ends at accent sample 85; a bar delay of a few hundred
    // samples reaches back before time 0, so its pulse time is negative
    // but within one bar period, not wrapped around to a huge value.
    TrackerHandle h;
    const auto estimates = feedBlocks(h.tracker, signalgen::pattern120());
    ASSERT_FALSE(estimates.empty());
    const Estimate& first = estimates.front();
    // Time 0 is the first sample, so the end of frame 0 is at 86 / 172.27 = 0.499 s, and no pulse
    // of that frame may lie later.
    const double frameEnd = estimateHop / accentRate;
    EXPECT_LT(first.barPhase, 0.0) << "this signal's first bar lies before the frame";
    // One accent sample of slack, about 6 ms, covers the rounding of a pulse to the accent grid.
    EXPECT_GT(first.barPhase, -first.barPeriod - 1.0 / accentRate);
    EXPECT_LE(first.beatPhase, frameEnd);
    EXPECT_GT(first.beatPhase, -first.beatPeriod - 1.0 / accentRate);
}

TEST(TrackerParameters, PriorMediansAndHalfTimeReachTheParameterSet)
{
    TrackerHandle h;
    // A reference, so the changes made through the C interface below show up in it without
    // fetching the parameters again.
    const meterTracker::Params& p = h.object().parameters();
    // The order is bar, beat, tatum, the reverse of mTracker_get_period_est; three different
    // values make a mix-up visible.
    mTracker_change_myyValues(h.tracker, 1.5, 0.42857142857142855, 0.12244897959183673);
    EXPECT_EQ(p.barMyy, 1.5);
    EXPECT_EQ(p.beatMyy, 0.42857142857142855);
    EXPECT_EQ(p.tatumMyy, 0.12244897959183673);

    const double leak = mTracker_change_half_time(h.tracker, 6.0);
    EXPECT_EQ(leak, p.leak);
    // The leak is a factor per accent sample that reaches one half after the half time: 6 s are
    // about 1034 samples, and leak to that power is 0.5.
    EXPECT_NEAR(leak, std::pow(0.5, 1.0 / (6.0 * accentRate)), 1e-15);
    EXPECT_EQ(mTracker_change_half_time(h.tracker, 3.0), 0.9986596618818055);
}

// Seconds from the step of step120to100 (15 s) until the beat period lies within 3 % of
// 100 BPM's for good; NaN when it never does.
double relockSeconds(double halfTime)
{
    const double stepAt = 15.0, newPeriod = 0.6;
    TrackerHandle h;
    mTracker_change_half_time(h.tracker, halfTime);
    double settled = NAN;
    for (const Estimate& e : feedBlocks(h.tracker, signalgen::step120to100())) {
        if (e.time <= stepAt)
            continue;
        const bool on = std::fabs(e.beatPeriod - newPeriod) <= 0.03 * newPeriod;
        if (!on)
            settled = NAN;
        else if (std::isnan(settled))
            settled = e.time - stepAt;
    }
    return settled;
}

// The half time is how fast the tracker forgets: a shorter one takes up a tempo change
// sooner.
TEST(TrackerHalfTime, AShorterHalfTimeRelocksFasterAfterATempoStep)
{
    const double atDefault = relockSeconds(3.0), atShorter = relockSeconds(1.5);
    ASSERT_FALSE(std::isnan(atDefault)) << "no re-lock at 3 s";
    ASSERT_FALSE(std::isnan(atShorter)) << "no re-lock at 1.5 s";
    // At least two estimates sooner.
    EXPECT_LT(atShorter, atDefault - 0.9) << "1.5 s: " << atShorter << " s, 3 s: " << atDefault << " s";
}

TEST(TrackerSchedule, LongBlockRunsEveryFrameInOneCall)
{
    TrackerHandle h;
    const auto audio = signalgen::clickTrack(10 * sampleRate, 22050, 1000);
    const std::vector<double> samples(audio.begin(), audio.end());
    mTracker_add_data(h.tracker, samples.data(), static_cast<int>(samples.size()));
    // A single call has to work off everything that was added, not just one frame, and still
    // returns 1 rather than the number of frames.
    EXPECT_EQ(mTracker_process(h.tracker), 1);
    EXPECT_EQ(mTracker_process(h.tracker), 0) << "nothing new to do";

    // 860 front-end frames give 1720 accent samples; frames whose samples
    // lie before the last 11 (predicted) ones: (1720 - 11 - 86) / 86 + 1.
    const unsigned frontFrames = (samples.size() - frameLength) / frameHop + 1;
    // Integer division drops the incomplete last hop: 1623 / 86 gives 18, plus the first frame
    // makes 19.
    const unsigned expectedFrames = (2 * frontFrames - 11 - estimateHop) / estimateHop + 1;
    EXPECT_EQ(expectedFrames, 19u);
    EXPECT_EQ(h.object().frameCount(), expectedFrames);
    // The pulse cache gains one row per frame, also when many frames run in one call.
    EXPECT_EQ(h.object().pulseCacheRows(), expectedFrames);

    // The report is the last frame's: its phase lies in the period before
    // the frame's end, (19 * 86) / 172.27 s.
    const Estimate e = latest(h.tracker, 10.0);
    const double frameEnd = expectedFrames * estimateHop / accentRate;
    EXPECT_GT(e.beatPeriod, 0.0);
    EXPECT_EQ(e.tatumPhase, e.beatPhase);
    EXPECT_LE(e.beatPhase, frameEnd);
    EXPECT_GT(e.beatPhase, frameEnd - e.beatPeriod - 0.05);
}

TEST(TrackerBehaviour, ClickTrackAt120BpmLocksOntoHalfSecondBeats)
{
    TrackerHandle h;
    // 22050 samples at 44.1 kHz are 0.5 s between clicks, or 120 beats per minute.
    const auto audio = signalgen::clickTrack(20 * sampleRate, 22050, 0);
    const auto estimates = feedBlocks(h.tracker, audio);
    ASSERT_GE(estimates.size(), 35u);
    for (const Estimate& e : estimates) {
        ASSERT_TRUE(allFinite(e)) << "at " << e.time;
        EXPECT_GT(e.tatumPeriod, 0.0);
        EXPECT_GT(e.barPeriod, 0.0);
        EXPECT_EQ(e.tatumPhase, e.beatPhase);
        // During the first 8 s the estimates only have to be finite and positive; the tracker is
        // given that long to settle.
        if (e.time < 8.0)
            continue;
        // The tolerance is just under one accent sample: a delay of 86 samples is 0.4992 s and
        // passes, while 85 (0.4934 s) and 87 (0.5050 s) do not.
        EXPECT_NEAR(e.beatPeriod, 0.5, 0.005) << "at " << e.time;
        // Clicks start on multiples of 0.5 s; the beat phase should sit on one.
        const double offset = std::remainder(e.beatPhase, 0.5);
        EXPECT_NEAR(offset, 0.0, 0.04) << "beat phase " << e.beatPhase << " at " << e.time;
    }
    // The beat ticks end up on the click grid too.
    const std::vector<double> beats = ticksOf(h.tracker, 1);
    ASSERT_GE(beats.size(), 20u);
    for (double t : beats) {
        // Ticks from the settling time are left out, as with the estimates above.
        if (t > 8.0) {
            EXPECT_NEAR(std::remainder(t, 0.5), 0.0, 0.04) << "beat tick " << t;
        }
    }
}

TEST(TrackerBehaviour, SilenceAndNoiseRunWithoutNotANumber)
{
    struct Case {
        const char* name;
        std::vector<float> audio;
    };
    const Case cases[] = {
        {"digital silence", std::vector<float>(10 * sampleRate, 0.0f)},
        {"white noise", signalgen::whiteNoise(10 * sampleRate, 0.5)},
        {"silence after clicks",
         [] {
             auto a = signalgen::clickTrack(12 * sampleRate, 22050);
             // Four seconds of clicks followed by eight of zeros, so the tracker has a running
             // estimate when its input disappears.
             std::fill(a.begin() + 4 * sampleRate, a.end(), 0.0f);
             return a;
         }()},
    };
    for (const Case& c : cases) {
        TrackerHandle h;
        testing::internal::CaptureStdout();  // zero-period notices are expected here
        const auto estimates = feedBlocks(h.tracker, c.audio);
        // The capture has to end before the ASSERT below, which may leave the test, and before the
        // next case, since googletest allows one stdout capture at a time.
        testing::internal::GetCapturedStdout();
        ASSERT_GE(estimates.size(), 15u) << c.name;
        for (const Estimate& e : estimates) {
            EXPECT_TRUE(allFinite(e)) << c.name << " at " << e.time;
            // Positive periods are required even without any pulse in the input, because callers
            // must never see a zero period.
            EXPECT_GT(e.beatPeriod, 0.0) << c.name;
            EXPECT_GT(e.barPeriod, 0.0) << c.name;
            EXPECT_GT(e.tatumPeriod, 0.0) << c.name;
        }
        EXPECT_TRUE(std::isfinite(mTracker_get_beatyness(h.tracker))) << c.name;
        for (int level = 0; level < 3; ++level)
            for (double t : ticksOf(h.tracker, level))
                EXPECT_TRUE(std::isfinite(t)) << c.name << " level " << level;
    }
}

TEST(TrackerTicks, CopyNewestValuesAndZeroFillTheRest)
{
    struct Case {
        int capacity;
        int copied;
        std::vector<double> dst;
    };
    // The newest value stands last, so a capacity of 3 has to yield 3, 4, 5 and not 1, 2, 3.
    std::vector<double> values = {1, 2, 3, 4, 5};
    const Case cases[] = {
        {3, 3, {3, 4, 5}},
        {5, 5, {1, 2, 3, 4, 5}},
        {8, 5, {1, 2, 3, 4, 5, 0, 0, 0}},
        {0, 0, {}},
    };
    for (const Case& c : cases) {
        // Two extra elements keep their -7 unless the copy runs past the capacity, and they give
        // the zero-capacity case a valid buffer.
        std::vector<double> dst(c.capacity + 2, -7.0);
        EXPECT_EQ(copy_nvals(values, dst.data(), c.capacity), c.copied) << c.capacity;
        for (int i = 0; i < c.capacity; ++i)
            EXPECT_EQ(dst[i], c.dst[i]) << "capacity " << c.capacity << " entry " << i;
        EXPECT_EQ(dst[c.capacity], -7.0) << "wrote past capacity " << c.capacity;
    }
    double untouched = -7.0;
    // A negative capacity counts as no room at all: nothing is copied and nothing is zeroed.
    EXPECT_EQ(copy_nvals(values, &untouched, -4), 0);
    EXPECT_EQ(untouched, -7.0);
}

TEST(TrackerTicks, GetTicksHonoursEachLevelsCapacity)
{
    TrackerHandle h;
    feedBlocks(h.tracker, signalgen::clickTrack(6 * sampleRate, 22050));
    std::vector<double> tatum, beat, bar;
    // The complete lists, read directly from the object, are the reference for what the C function
    // copies.
    h.object().getMeters(tatum, beat, bar);
    ASSERT_GE(beat.size(), 5u);

    // Capacity 3 for the beat: its newest three; the other levels get all.
    std::vector<double> t(tatum.size() + 2, -1), b(3, -1), r(bar.size() + 3, -1);
    // The tatum and bar buffers are larger than needed and were filled with -1, so the zeros
    // expected behind the copied ticks can only come from the call.
    int nt = static_cast<int>(t.size()), nb = 3, nr = static_cast<int>(r.size());
    mTracker_get_ticks(h.tracker, t.data(), &nt, b.data(), &nb, r.data(), &nr);
    EXPECT_EQ(nb, 3);
    EXPECT_EQ(b, std::vector<double>(beat.end() - 3, beat.end()));
    EXPECT_EQ(nt, static_cast<int>(tatum.size()));
    EXPECT_EQ(std::vector<double>(t.begin(), t.begin() + nt), tatum);
    EXPECT_EQ(t[nt], 0.0);
    EXPECT_EQ(t[nt + 1], 0.0);
    EXPECT_EQ(nr, static_cast<int>(bar.size()));
    for (std::size_t i = bar.size(); i < r.size(); ++i)
        EXPECT_EQ(r[i], 0.0);

    // After a reset every level holds the single tick 0.
    mTracker_reset(h.tracker);
    for (int level = 0; level < 3; ++level)
        EXPECT_EQ(ticksOf(h.tracker, level), std::vector<double>{0.0}) << level;
}

TEST(TrackerDump, WritesThreeCountedTickBlocks)
{
    const std::string path = std::string(KORVALA_BINARY_DIR) + "/tracker_dump_test.txt";
    {
        // With no audio fed, each level holds the single tick 0. The expected text shows the
        // layout: the number of lists, then for each list its length and its values with nine
        // decimals.
        TrackerHandle fresh;
        mTracker_dump_metfile(fresh.tracker, path.c_str());
        EXPECT_EQ(readFile(path), "3\n1\n0.000000000\n1\n0.000000000\n1\n0.000000000\n");
    }

    TrackerHandle h;
    feedBlocks(h.tracker, signalgen::clickTrack(6 * sampleRate, 22050));
    // The same path is used again; the counts read below match only if the earlier content was
    // replaced and not appended to.
    mTracker_dump_metfile(h.tracker, path.c_str());
    std::ifstream in(path);
    int lists = 0;
    in >> lists;
    EXPECT_EQ(lists, 3);
    for (int level = 0; level < 3; ++level) {
        // The lists are written in the order tatum, beat, bar, the same as the level numbers.
        const std::vector<double> expected = ticksOf(h.tracker, level);
        std::size_t count = 0;
        in >> count;
        ASSERT_EQ(count, expected.size()) << "level " << level;
        for (double e : expected) {
            double v;
            in >> v;
            // Nine decimals round a value by at most 5e-10, which this tolerance admits.
            EXPECT_NEAR(v, e, 1e-9);
        }
    }
    std::remove(path.c_str());

    // The two calls together must produce exactly one notice, and the null path must not crash.
    testing::internal::CaptureStderr();
    mTracker_dump_metfile(h.tracker, "/nonexistent-dir/dump.txt");
    mTracker_dump_metfile(h.tracker, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "metertracker: failed to save meter data\n");
    // Closing a null handle has to be accepted.
    mTracker_close(nullptr);
}

TEST(TrackerState, ResetForgetsEstimatesButKeepsBeatyness)
{
    TrackerHandle h;
    const auto audio = signalgen::clickTrack(4 * sampleRate, 22050);
    const auto first = feedBlocks(h.tracker, audio);
    ASSERT_FALSE(first.empty());
    // Read before the reset, since it is the value that the reset must leave in place.
    const double beatyness = mTracker_get_beatyness(h.tracker);
    EXPECT_GT(beatyness, 0.0);

    mTracker_reset(h.tracker);
    EXPECT_EQ(mTracker_get_beatyness(h.tracker), beatyness);
    EXPECT_EQ(latest(h.tracker, 0).beatPeriod, -1.0);
    EXPECT_EQ(h.object().frameCount(), 0u);

    // The time base restarts: the same audio gives the same estimates.
    const auto again = feedBlocks(h.tracker, audio);
    ASSERT_EQ(again.size(), first.size());
    // The values are compared exactly: any state that survived the reset and influenced a period
    // or phase would show up here.
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(again[i].beatPeriod, first[i].beatPeriod) << i;
        EXPECT_EQ(again[i].beatPhase, first[i].beatPhase) << i;
        EXPECT_EQ(again[i].barPhase, first[i].barPhase) << i;
    }
}

TEST(TrackerState, FlushKeepsTheNewestEstimateAndLaterFramesContinue)
{
    TrackerHandle h;
    meterTracker::mTracker& t = h.object();
    // Before the first frame there is nothing to drop, so the flush returns false.
    EXPECT_FALSE(t.flushPulseCache(100.0)) << "placeholder cache";

    const auto audio = signalgen::clickTrack(8 * sampleRate, 22050);
    auto estimates = feedBlocks(h.tracker, audio);
    const unsigned rows = t.pulseCacheRows();
    ASSERT_EQ(rows, estimates.size());

    // The comparison is strict: a row whose tatum phase equals the given time stays.
    EXPECT_FALSE(t.flushPulseCache(estimates.front().tatumPhase)) << "nothing older";
    EXPECT_EQ(t.pulseCacheRows(), rows);

    // Drops the estimates whose tatum phase is before the third one's.
    ASSERT_LT(estimates[1].tatumPhase, estimates[2].tatumPhase);
    // Rows 0 and 1 go, while row 2 lies exactly on the limit and is kept. The ASSERT before it
    // makes sure that row 1 really is older.
    EXPECT_TRUE(t.flushPulseCache(estimates[2].tatumPhase));
    EXPECT_EQ(t.pulseCacheRows(), rows - 2);
    const Estimate kept = latest(h.tracker, 0);
    EXPECT_EQ(kept.beatPhase, estimates.back().beatPhase);

    // A limit later than every pulse would empty the cache, but the newest row always survives so
    // that the latest estimate can still be read.
    EXPECT_TRUE(t.flushPulseCache(1e9));
    EXPECT_EQ(t.pulseCacheRows(), 1u);
    EXPECT_EQ(latest(h.tracker, 0).beatPhase, estimates.back().beatPhase);

    // The next estimates land in new rows after the kept one.
    const auto more = feedBlocks(h.tracker, signalgen::clickTrack(3 * sampleRate, 22050),
                                 audio.size());
    ASSERT_FALSE(more.empty());
    // One row was kept, and each later frame adds its own without overwriting it.
    EXPECT_EQ(t.pulseCacheRows(), 1u + more.size());
    EXPECT_GT(more.back().beatPhase, estimates.back().beatPhase);
    const std::vector<double> beats = ticksOf(h.tracker, 1);
    // The beat list now starts at the kept estimate, because the rows before it no longer
    // contribute ticks.
    EXPECT_EQ(beats.front(), estimates.back().beatPhase) << "ticks rebuilt from the cache";
}

TEST(TrackerState, OtherSampleRatesRebuildTheBanks)
{
    // 32 kHz has 500 delays instead of 689, 22.05 kHz half the bands; the
    // banks must follow, whether set at construction or later.
    struct Case {
        unsigned rate;
        bool viaSetSrate;
    };
    // 32 kHz is reached both ways, so that a rate set later and one given at construction meet the
    // same expectation.
    const Case cases[] = {{32000, true}, {22050, true}, {32000, false}};
    for (const Case& c : cases) {
        std::unique_ptr<meterTracker::mTracker> t(
            new meterTracker::mTracker(c.viaSetSrate ? 44100 : c.rate));
        if (c.viaSetSrate)
            t->setSrate(c.rate);
        // The click distance scales with the rate, so the expected beat stays 0.5 s in every case;
        // banks left at 44.1 kHz would misjudge it.
        const std::size_t period = c.rate / 2;
        const auto audio = signalgen::clickTrack(12 * c.rate, period);
        std::vector<double> block;
        std::vector<double> beatPeriods;
        for (std::size_t start = 0; start + blockSize <= audio.size(); start += blockSize) {
            block.assign(audio.begin() + start, audio.begin() + start + blockSize);
            t->addData(block.data(), blockSize);
            if (t->process()) {
                double tp, bp, rp, tph, bph, rph;
                t->getLatestPeriodEsts(tp, bp, rp, tph, bph, rph);
                beatPeriods.push_back(bp);
            }
        }
        ASSERT_GE(beatPeriods.size(), 15u) << c.rate;
        // Only the last estimate counts, after the tracker has had the whole signal to settle.
        EXPECT_NEAR(beatPeriods.back(), 0.5, 0.01) << c.rate;
    }
}

TEST(TrackerPeriodModel, ZeroPeriodCandidatesDoNotPinLaterDecisions)
{
    // Periodicity with a pulse every 43 accent samples, stronger every 86
    // (0.4992 s), and a lone spike at 64 samples that is the highest beat
    // salience. The joint model rejects the spike because it fits neither
    // the tatum nor the bar, so state 0 (every level's top candidate) is
    // not the right choice: a tracker pinned to state 0 reports the spike.
    TrackerHandle h;
    meterTracker::mTracker& t = h.object();
    const unsigned nPeriods = t.parameters().nPeriods;
    std::vector<double> periodic(nPeriods, 0.0), none(nPeriods, 0.0), floor(nPeriods, 0.0);
    for (unsigned k = 0; k < nPeriods; ++k) {
        // Element k stands for a delay of k + 1 samples, so the peak for a delay of 86 is at index
        // 85.
        const double delay = k + 1;
        for (double centre = 43; centre < nPeriods; centre += 43) {
            // Odd multiples of 43 get half the height of even ones: 43 and 129 reach 0.5, while 86
            // and 172 reach 1.0.
            const double height = static_cast<int>(centre) % 86 == 0 ? 1.0 : 0.5;
            periodic[k] += height * std::exp(-0.5 * std::pow((delay - centre) / 2.0, 2));
        }
        // Twice as high as the strongest pulse, and narrow enough to leave the neighbours at 43
        // and 86 practically unchanged.
        periodic[k] += 2.0 * std::exp(-0.5 * std::pow((delay - 64) / 1.0, 2));
    }
    const double beatOf86 = 86 / t.parameters().accentSrate;

    // Reference: the decision on that periodicity alone.
    t.estimatePeriods(periodic, floor, 0);
    double tp, bp, rp, tph, bph, rph;
    t.getLatestPeriodEsts(tp, bp, rp, tph, bph, rph);
    // An ASSERT, because the frames below are only meaningful if the model prefers 86 over the
    // spike to begin with.
    ASSERT_NEAR(bp, beatOf86, 1e-12);

    // Three frames without any peak give zero-period candidates everywhere.
    mTracker_reset(h.tracker);
    testing::internal::CaptureStdout();
    for (unsigned f = 0; f < 3; ++f) {
        // All-zero input has no peak, so every level's candidates have period zero.
        t.estimatePeriods(none, floor, f);
        t.getLatestPeriodEsts(tp, bp, rp, tph, bph, rph);
        // The reported beat is the replacement value 7 and not the zero candidate, in each of the
        // three frames.
        EXPECT_EQ(bp, 7.0) << "zero period replaced, frame " << f;
    }
    const std::string notices = testing::internal::GetCapturedStdout();
    EXPECT_NE(notices.find("ERROR: Period estimate for beat zero.\n"), std::string::npos);
    EXPECT_NE(notices.find("ERROR: Period estimate for pattern zero.\n"), std::string::npos);
    EXPECT_NE(notices.find("ERROR: Period estimate for tatum zero.\n"), std::string::npos);

    // The index continues without a reset, so the empty frames are part of the history. The beat
    // must be right from frame 3 on; a path stuck on state 0 would report the spike, 64 / 172.27 =
    // 0.372 s.
    for (unsigned f = 3; f < 8; ++f) {
        t.estimatePeriods(periodic, floor, f);
        t.getLatestPeriodEsts(tp, bp, rp, tph, bph, rph);
        EXPECT_NEAR(bp, beatOf86, 1e-12) << "frame " << f;
        EXPECT_TRUE(std::isfinite(tp) && std::isfinite(rp)) << "frame " << f;
    }
}
