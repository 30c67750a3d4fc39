// korvala-analyze with the engine as its source, on input without a beat:
// nothing ticks and nothing is sent on digital zeros, on noise and in a
// silent lead-in, and the first tick follows the music within a few seconds.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "../tracker/signal_gen.h"
#include "analyzer_run.h"

namespace {

constexpr unsigned rate = signalgen::sampleRate;
// The first tick is wanted within this long after the music starts.
constexpr double firstTickWithinSeconds = 3.0;

using analyzerrun::timesIn;
using analyzerrun::workDir;

int analyze(const std::vector<std::string>& args) { return analyzerrun::analyze(args).exitCode; }

// Channel messages (notes, controllers) and clock or Start in a format 0 file
// as the analyzer writes it: a status byte of these kinds anywhere after the
// header. The file's own meta events (tempo, end of track) are 0xFF.
int countSentMessages(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() < 22)
        return -1;
    // Walk the track: delta time, then an event.
    std::size_t pos = 22;
    int sent = 0;
    while (pos < data.size()) {
        while (pos < data.size() && (data[pos] & 0x80))
            ++pos;
        ++pos;  // last byte of the delta time
        if (pos >= data.size())
            break;
        const unsigned char status = data[pos++];
        if (status == 0xFF) {
            pos += 1;  // type
            std::size_t length = 0;
            while (pos < data.size() && (data[pos] & 0x80))
                length = length << 7 | (data[pos++] & 0x7F);
            length = length << 7 | (pos < data.size() ? data[pos++] : 0);
            pos += length;
        } else if (status == 0xF7) {
            const std::size_t length = pos < data.size() ? data[pos++] : 0;
            pos += length;
        } else if (status >= 0xF8) {
            sent += status != 0xFC;  // the Stop of switching off at the end is owed
        } else if (status >= 0x80) {
            ++sent;
            pos += (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
        }
    }
    return sent;
}

std::vector<float> seconds(double s, std::vector<float> signal)
{
    signal.resize(static_cast<std::size_t>(s * rate), 0.0f);
    return signal;
}

// A band-like mix: kick, snare and hats over a noise bed (the long-run music
// signal), a bass note on every beat and a chord pad that changes every bar.
std::vector<float> songLike(double s)
{
    const std::size_t n = static_cast<std::size_t>(s * rate);
    std::vector<double> drums;
    signalgen::MusicLike music;
    music.fill(drums, n);
    const double pi = std::acos(-1.0);
    const double chords[4][3] = {{220.0, 277.2, 329.6}, {196.0, 246.9, 293.7}, {174.6, 220.0, 261.6},
                                 {196.0, 246.9, 293.7}};
    const double bass[4] = {55.0, 49.0, 43.65, 49.0};
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const std::size_t bar = static_cast<std::size_t>(t / 2.0) % 4;  // 120 BPM, 4/4
        double pad = 0.0;
        for (double f : chords[bar])
            pad += std::sin(2 * pi * f * t);
        const double sinceBeat = std::fmod(t, 0.5);
        const double bassNote = std::exp(-6.0 * sinceBeat) * std::sin(2 * pi * bass[bar] * t);
        out[i] = static_cast<float>(0.6 * drums[i] + 0.04 * pad + 0.2 * bassNote);
    }
    return out;
}

struct GateCase {
    const char* name;
    std::vector<float> (*make)();
    double musicStart;  // seconds; negative: no music at all
};
void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

std::vector<float> zeros() { return std::vector<float>(20 * rate, 0.0f); }
std::vector<float> noise() { return signalgen::whiteNoise(20 * rate, 0.25); }
std::vector<float> quietNoise() { return signalgen::whiteNoise(20 * rate, 0.01, 4711); }
std::vector<float> leadIn()
{
    std::vector<float> signal(10 * rate, 0.0f);
    const std::vector<float> drums = seconds(20, signalgen::pattern120());
    signal.insert(signal.end(), drums.begin(), drums.end());
    return signal;
}
std::vector<float> click() { return signalgen::clickTrack(20 * rate, 22050); }
std::vector<float> drums() { return seconds(20, signalgen::pattern120()); }
std::vector<float> song() { return songLike(20); }

class AnalyzerGate : public testing::TestWithParam<GateCase> {};

TEST_P(AnalyzerGate, NoTickBeforeTheMusicAndTheFirstSoonAfterIt)
{
    const GateCase& c = GetParam();
    const std::string dir = workDir();
    const std::string wav = dir + "/" + c.name + ".wav";
    ASSERT_NO_FATAL_FAILURE(analyzerrun::writeWav(wav, c.make(), 1, rate));
    const std::string beatsPath = dir + "/" + c.name + ".beats", midiPath = dir + "/" + c.name + ".mid";
    ASSERT_EQ(analyze({"--quiet", "--beats", beatsPath, "--midi", midiPath, wav}), 0);
    const std::vector<double> beats = timesIn(beatsPath);
    if (c.musicStart < 0) {
        EXPECT_EQ(beats.size(), 0u) << "first beat at " << (beats.empty() ? 0.0 : beats[0]);
        EXPECT_EQ(countSentMessages(midiPath), 0) << "notes, controllers, clock or Start without music";
        return;
    }
    ASSERT_FALSE(beats.empty()) << "no beat on the music";
    EXPECT_GE(beats.front(), c.musicStart) << "a beat before the music";
    EXPECT_LE(beats.front(), c.musicStart + firstTickWithinSeconds) << "the first beat comes late";
}

INSTANTIATE_TEST_SUITE_P(Inputs, AnalyzerGate,
                         testing::Values(GateCase{"zeros", zeros, -1}, GateCase{"white_noise", noise, -1},
                                         GateCase{"quiet_noise", quietNoise, -1},
                                         GateCase{"silent_lead_in", leadIn, 10.0}, GateCase{"click", click, 0.0},
                                         GateCase{"drums", drums, 0.25}, GateCase{"song", song, 0.0}),
                         [](const testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

}  // namespace
