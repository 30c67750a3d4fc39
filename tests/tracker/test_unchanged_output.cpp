// The tracker's estimates and tick lists on generated signals, compared with
// the values recorded before its inner loops were reworked for speed. Faster
// arithmetic may reorder sums, which moves values by a few units in the last
// place; a changed decision anywhere moves a tick or a period by a whole
// accent sample, delay or FFT bin, far outside the tolerance.
//
// Regenerate the reference (only when the tracker's results are meant to
// change) from the build directory with
//   KORVALA_WRITE_TRACKER_REFERENCE=../tests/tracker/data/tracker_reference.txt
//     tests/tracker/tracker_test_unchanged_output
// (one command line).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "meterTrackerC.h"
#include "signal_gen.h"

namespace {

// Relative; a few units in the last place of a value are allowed, a moved
// decision is not (see above).
const double tolerance = 1e-9;
const std::size_t blockSize = 128;  // the engine's block
const char* const referencePath = KORVALA_SOURCE_DIR "/tests/tracker/data/tracker_reference.txt";

using Generator = std::function<std::vector<double>()>;

std::vector<double> toDouble(const std::vector<float>& samples)
{
    return std::vector<double>(samples.begin(), samples.end());
}

std::vector<double> musicLike(double seconds)
{
    signalgen::MusicLike music;
    std::vector<double> samples;
    music.fill(samples, static_cast<std::size_t>(seconds * signalgen::sampleRate));
    return samples;
}

// A drum pattern whose tempo moves linearly from startBpm to endBpm over the signal.
std::vector<double> tempoRamp(double seconds, double startBpm, double endBpm)
{
    const std::size_t n = static_cast<std::size_t>(seconds * signalgen::sampleRate);
    return toDouble(signalgen::noisePattern(n, [=](std::size_t beatStart) {
        const double bpm = startBpm + (endBpm - startBpm) * static_cast<double>(beatStart) / n;
        return static_cast<std::size_t>(60.0 * signalgen::sampleRate / bpm);
    }));
}

std::vector<double> clicks(double seconds, double bpm)
{
    return toDouble(signalgen::clickTrack(static_cast<std::size_t>(seconds * signalgen::sampleRate),
                                          static_cast<std::size_t>(60.0 * signalgen::sampleRate / bpm),
                                          1000));
}

struct Case {
    const char* name;
    Generator generate;
    // Long runs keep every stride-th value in the reference, and the sums of all.
    std::size_t stride;
    // The rate the samples are given at; the lower rates have fewer bands
    // and band groups, and shorter frames.
    unsigned rate = signalgen::sampleRate;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        {"clicks_120", [] { return clicks(20, 120); }, 1},
        {"clicks_90", [] { return clicks(20, 90); }, 1},
        {"clicks_150", [] { return clicks(20, 150); }, 1},
        {"pattern_120", [] { return toDouble(signalgen::pattern120()); }, 1},
        {"pattern_step_120_100", [] { return toDouble(signalgen::step120to100()); }, 1},
        {"pattern_ramp_100_140", [] { return tempoRamp(30, 100, 140); }, 1},
        {"pattern_ramp_130_85", [] { return tempoRamp(30, 130, 85); }, 1},
        {"white_noise", [] { return toDouble(signalgen::whiteNoise(15 * signalgen::sampleRate, 0.3)); }, 1},
        {"silence", [] { return std::vector<double>(10 * signalgen::sampleRate, 0.0); }, 1},
        {"music_1min", [] { return musicLike(60); }, 1},
        {"music_30min", [] { return musicLike(1800); }, 50},
        {"music_2min_at_32k", [] { return musicLike(120); }, 1, 32000},
        {"music_2min_at_22k", [] { return musicLike(120); }, 1, 22050},
        {"pattern_ramp_100_140_at_16k", [] { return tempoRamp(30, 100, 140); }, 1, 16000},
        {"music_2min_at_8k", [] { return musicLike(120); }, 1, 8000},
    };
    return all;
}

// Named series of one run: the estimate fields and the three tick lists.
using Series = std::map<std::string, std::vector<double>>;

// Called before each block with the tracker and the samples fed so far.
using BeforeBlock = std::function<void(void*, std::size_t)>;

Series runTracker(const std::vector<double>& samples, unsigned rate, const BeforeBlock& beforeBlock = nullptr)
{
    Series out;
    void* tracker = mTracker_init(rate);
    for (std::size_t at = 0; at < samples.size(); at += blockSize) {
        if (beforeBlock)
            beforeBlock(tracker, at);
        const std::size_t n = std::min(blockSize, samples.size() - at);
        mTracker_add_data(tracker, samples.data() + at, static_cast<int>(n));
        if (!mTracker_process(tracker))
            continue;
        double v[6];
        mTracker_get_period_est(tracker, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        const char* names[6] = {"tatum_period", "beat_period", "bar_period",
                                "tatum_phase", "beat_phase", "bar_phase"};
        for (int i = 0; i < 6; ++i)
            out[names[i]].push_back(v[i]);
        out["beatyness"].push_back(mTracker_get_beatyness(tracker));
    }
    int capacity = 1 << 16;
    std::vector<double> tatum(capacity), beat(capacity), bar(capacity);
    int nTatum = capacity, nBeat = capacity, nBar = capacity;
    mTracker_get_ticks(tracker, tatum.data(), &nTatum, beat.data(), &nBeat, bar.data(), &nBar);
    out["tatums"].assign(tatum.begin(), tatum.begin() + nTatum);
    out["beats"].assign(beat.begin(), beat.begin() + nBeat);
    out["bars"].assign(bar.begin(), bar.begin() + nBar);
    mTracker_close(tracker);
    return out;
}

// What the reference keeps of a series: its length, the sum of all values
// and every stride-th value.
struct Kept {
    std::size_t count = 0;
    double sum = 0;
    std::vector<double> values;
};

Kept keep(const std::vector<double>& series, std::size_t stride)
{
    Kept k;
    k.count = series.size();
    for (std::size_t i = 0; i < series.size(); ++i) {
        k.sum += series[i];
        if (i % stride == 0)
            k.values.push_back(series[i]);
    }
    return k;
}

// Reference file: per series one line "case series count sum v0 v1 ...".
using Reference = std::map<std::string, Kept>;

Reference loadReference()
{
    Reference ref;
    std::ifstream in(referencePath);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string caseName, series;
        Kept k;
        fields >> caseName >> series >> k.count >> k.sum;
        double v;
        while (fields >> v)
            k.values.push_back(v);
        ref[caseName + " " + series] = k;
    }
    return ref;
}

void writeReference(const char* path)
{
    std::FILE* out = std::fopen(path, "w");
    ASSERT_NE(out, nullptr) << path;
    for (const Case& c : cases()) {
        for (const auto& [series, values] : runTracker(c.generate(), c.rate)) {
            const Kept k = keep(values, c.stride);
            // 13 significant digits keep each value well inside the tolerance.
            std::fprintf(out, "%s %s %zu %.13g", c.name, series.c_str(), k.count, k.sum);
            for (double v : k.values)
                std::fprintf(out, " %.13g", v);
            std::fputc('\n', out);
        }
    }
    std::fclose(out);
}

bool close(double actual, double expected)
{
    return std::fabs(actual - expected) <= tolerance * std::max(std::fabs(expected), 1.0);
}

class UnchangedOutput : public testing::TestWithParam<Case> {};

void expectReference(const Case& c, const Series& series)
{
    static const Reference reference = loadReference();
    ASSERT_FALSE(reference.empty()) << "no reference at " << referencePath;
    for (const char* name : {"tatum_period", "beat_period", "bar_period", "tatum_phase",
                             "beat_phase", "bar_phase", "beatyness", "tatums", "beats", "bars"}) {
        SCOPED_TRACE(name);
        const auto found = reference.find(std::string(c.name) + " " + name);
        ASSERT_NE(found, reference.end()) << "reference lacks " << c.name << " " << name;
        const Kept& expected = found->second;
        const auto it = series.find(name);
        const Kept actual = keep(it == series.end() ? std::vector<double>{} : it->second, c.stride);
        ASSERT_EQ(actual.count, expected.count);
        EXPECT_PRED2(close, actual.sum, expected.sum);
        for (std::size_t i = 0; i < expected.values.size(); ++i)
            ASSERT_PRED2(close, actual.values[i], expected.values[i]) << "value " << i * c.stride;
    }
}

TEST_P(UnchangedOutput, EstimatesAndTicksMatchTheReference)
{
    const Case& c = GetParam();
    expectReference(c, runTracker(c.generate(), c.rate));
}

// The window sets the default half time at every start and the slider may come back to
// it: neither changes anything, nor does a shorter one undone before the audio.
TEST_P(UnchangedOutput, TheDefaultHalfTimeSetAgainChangesNothing)
{
    const Case& c = GetParam();
    const double defaultHalfTime = 3.0;
    expectReference(c, runTracker(c.generate(), c.rate, [&](void* tracker, std::size_t fed) {
                        if (fed == 0) {
                            mTracker_change_half_time(tracker, 1.5);
                            mTracker_change_half_time(tracker, defaultHalfTime);
                        }
                        if (fed % (5 * c.rate) < blockSize)
                            mTracker_change_half_time(tracker, defaultHalfTime);
                    }));
}

INSTANTIATE_TEST_SUITE_P(GeneratedSignals, UnchangedOutput, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Writes the reference instead of comparing when asked to (see the top of the file).
class ReferenceWriter : public testing::Environment {
public:
    void SetUp() override
    {
        if (const char* path = std::getenv("KORVALA_WRITE_TRACKER_REFERENCE")) {
            writeReference(path);
            std::printf("reference written to %s\n", path);
            std::exit(0);
        }
    }
};

const testing::Environment* const writer = testing::AddGlobalTestEnvironment(new ReferenceWriter);

}  // namespace
