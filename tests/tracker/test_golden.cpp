// Frame-by-frame comparison with reference results of an independent
// implementation of the same tracker on two exactly defined signals.
//
// The reference data lives in tests/tracker/data/*.txt; see
// tests/tracker/data/golden_to_text.py for its format and for the command
// that regenerates it from the reference JSON files.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "meterTrackerC.h"
#include "signal_gen.h"

namespace {

// Periods and phases are whole delays, FFT bins and accent samples apart;
// summation order alone moves them by far less than this.
const double tolerance = 1e-9;

struct GoldenFrame {
    unsigned frame;
    double tatumPeriod, beatPeriod, barPeriod, beatPhase, barPhase;
};

struct Golden {
    unsigned block = 0;
    unsigned productiveCalls = 0;
    double beatyness = 0;
    std::vector<GoldenFrame> frames;
    std::map<std::string, std::vector<double>> ticks;
};

Golden loadGolden(const std::string& name)
{
    Golden g;
    std::ifstream in(std::string(KORVALA_SOURCE_DIR) + "/tests/tracker/data/" + name + ".txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string key;
        s >> key;
        if (key == "block") {
            s >> g.block;
        } else if (key == "productive_calls") {
            s >> g.productiveCalls;
        } else if (key == "beatyness_final") {
            s >> g.beatyness;
        } else if (key == "frame") {
            GoldenFrame f;
            s >> f.frame >> f.tatumPeriod >> f.beatPeriod >> f.barPeriod >> f.beatPhase >>
                f.barPhase;
            g.frames.push_back(f);
        } else if (key == "ticks") {
            std::string level;
            std::size_t count = 0;
            s >> level >> count;
            std::vector<double>& t = g.ticks[level];
            t.resize(count);
            for (double& v : t)
                s >> v;
        }
    }
    return g;
}

struct TrackerRun {
    std::vector<GoldenFrame> frames;
    unsigned productiveCalls = 0;
    double beatyness = 0;
    std::map<std::string, std::vector<double>> ticks;
};

TrackerRun runTracker(const std::vector<float>& signal, unsigned block)
{
    TrackerRun run;
    void* tracker = mTracker_init(44100);
    auto& object = *static_cast<meterTracker::mTracker*>(tracker);
    std::vector<double> samples;
    for (std::size_t start = 0; start < signal.size(); start += block) {
        const std::size_t n = std::min<std::size_t>(block, signal.size() - start);
        samples.assign(signal.begin() + start, signal.begin() + start + n);
        const unsigned framesBefore = object.frameCount();
        mTracker_add_data(tracker, samples.data(), static_cast<int>(n));
        if (!mTracker_process(tracker))
            continue;
        ++run.productiveCalls;
        // One frame per call with engine-sized blocks, so the latest
        // estimate is the row of the frame just computed.
        EXPECT_EQ(object.frameCount(), framesBefore + 1);
        GoldenFrame f{framesBefore, 0, 0, 0, 0, 0};
        double tatumPhase = 0;
        mTracker_get_period_est(tracker, &f.tatumPeriod, &f.beatPeriod, &f.barPeriod,
                                &tatumPhase, &f.beatPhase, &f.barPhase);
        EXPECT_EQ(tatumPhase, f.beatPhase);
        run.frames.push_back(f);
    }
    run.beatyness = mTracker_get_beatyness(tracker);
    const int capacity = 100000;
    std::vector<double> t(capacity), b(capacity), r(capacity);
    int nt = capacity, nb = capacity, nr = capacity;
    mTracker_get_ticks(tracker, t.data(), &nt, b.data(), &nb, r.data(), &nr);
    run.ticks["tatum"].assign(t.begin(), t.begin() + nt);
    run.ticks["beat"].assign(b.begin(), b.begin() + nb);
    run.ticks["bar"].assign(r.begin(), r.begin() + nr);
    mTracker_close(tracker);
    return run;
}

// Reports the first differing frame and quantity, or nothing.
std::string firstFrameDifference(const std::vector<GoldenFrame>& expected,
                                 const std::vector<GoldenFrame>& actual)
{
    const char* names[] = {"tatum_period", "beat_period", "bar_period", "beat_phase",
                           "bar_phase"};
    const std::size_t n = std::min(expected.size(), actual.size());
    for (std::size_t i = 0; i < n; ++i) {
        const GoldenFrame& e = expected[i];
        const GoldenFrame& a = actual[i];
        if (e.frame != a.frame)
            return "frame index " + std::to_string(a.frame) + ", expected " +
                   std::to_string(e.frame);
        const double ev[] = {e.tatumPeriod, e.beatPeriod, e.barPeriod, e.beatPhase, e.barPhase};
        const double av[] = {a.tatumPeriod, a.beatPeriod, a.barPeriod, a.beatPhase, a.barPhase};
        for (int q = 0; q < 5; ++q)
            if (!(std::fabs(ev[q] - av[q]) <= tolerance)) {
                std::ostringstream s;
                s.precision(17);
                s << "frame " << e.frame << " " << names[q] << ": expected " << ev[q]
                  << ", got " << av[q];
                return s.str();
            }
    }
    if (expected.size() != actual.size())
        return "frame count: expected " + std::to_string(expected.size()) + ", got " +
               std::to_string(actual.size());
    return "";
}

std::string firstTickDifference(const std::vector<double>& expected,
                                const std::vector<double>& actual)
{
    const std::size_t n = std::min(expected.size(), actual.size());
    for (std::size_t i = 0; i < n; ++i)
        if (!(std::fabs(expected[i] - actual[i]) <= tolerance)) {
            std::ostringstream s;
            s.precision(17);
            s << "tick " << i << ": expected " << expected[i] << ", got " << actual[i];
            return s.str();
        }
    if (expected.size() != actual.size())
        return "count: expected " + std::to_string(expected.size()) + ", got " +
               std::to_string(actual.size());
    return "";
}

}  // namespace

class GoldenSignal : public testing::TestWithParam<const char*> {};

TEST_P(GoldenSignal, EveryFrameAndTheFinalTicksMatch)
{
    const std::string name = GetParam();
    const Golden golden = loadGolden(name);
    ASSERT_FALSE(golden.frames.empty()) << "reference data for " << name << " not found";

    const std::vector<float> signal =
        name == "pattern120" ? signalgen::pattern120() : signalgen::step120to100();
    testing::internal::CaptureStdout();
    const TrackerRun run = runTracker(signal, golden.block);
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(firstFrameDifference(golden.frames, run.frames), "");
    EXPECT_EQ(run.productiveCalls, golden.productiveCalls);
    for (const char* level : {"tatum", "beat", "bar"})
        EXPECT_EQ(firstTickDifference(golden.ticks.at(level), run.ticks.at(level)), "")
            << level << " ticks";
    // Beatyness is a continuous mean salience. The front end replaces the
    // digital silence at the start of these signals by faint seeded noise,
    // and the generator behind that noise is ours to choose; it moves this
    // mean by a few parts in ten million, while the discrete periods and
    // phases above do not move at all.
    EXPECT_NEAR(run.beatyness, golden.beatyness, 1e-6 * std::fabs(golden.beatyness));
}

INSTANTIATE_TEST_SUITE_P(Reference, GoldenSignal, testing::Values("pattern120", "step120to100"));
