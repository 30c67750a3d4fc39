// korvala-analyze with the engine as its source: the engine's ticks, the
// anti-delay, and the Standard MIDI File of what the engine sends, read back
// byte by byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "../tracker/signal_gen.h"
#include "analyzer_run.h"

namespace {

using analyzerrun::timesIn;
using analyzerrun::workDir;

int analyze(const std::vector<std::string>& args) { return analyzerrun::analyze(args).exitCode; }

struct MidiEvent {
    double time;  // seconds
    std::vector<std::uint8_t> bytes;
};

// Reads back a format 0 file as the analyzer writes it (no running status).
struct MidiFile {
    int format = -1, tracks = -1, division = -1;
    long tempo = -1;  // microseconds per quarter note
    std::vector<MidiEvent> events;
};

class Reader {
public:
    explicit Reader(const std::vector<std::uint8_t>& d) : data(d) {}
    bool more() const { return pos < data.size(); }
    std::uint8_t byte() { return pos < data.size() ? data[pos++] : (ok = false, 0); }
    std::uint32_t be(int n)
    {
        std::uint32_t v = 0;
        while (n--)
            v = v << 8 | byte();
        return v;
    }
    std::uint32_t varLen()
    {
        std::uint32_t v = 0;
        std::uint8_t b;
        do {
            b = byte();
            v = v << 7 | (b & 0x7F);
        } while (b & 0x80 && ok);
        return v;
    }
    std::vector<std::uint8_t> take(std::size_t n)
    {
        std::vector<std::uint8_t> out;
        while (n-- && ok)
            out.push_back(byte());
        return out;
    }
    std::string tag() { return std::string{char(byte()), char(byte()), char(byte()), char(byte())}; }
    const std::vector<std::uint8_t>& data;
    std::size_t pos = 0;
    bool ok = true;
};

MidiFile readMidiFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Reader r(data);
    MidiFile f;
    EXPECT_EQ(r.tag(), "MThd");
    EXPECT_EQ(r.be(4), 6u);
    f.format = int(r.be(2));
    f.tracks = int(r.be(2));
    f.division = int(r.be(2));
    EXPECT_EQ(r.tag(), "MTrk");
    const std::size_t end = r.be(4) + r.pos;
    EXPECT_EQ(end, data.size()) << "one track to the end of the file";
    std::uint32_t ticks = 0;
    bool ended = false;
    while (r.ok && r.pos < end && !ended) {
        ticks += r.varLen();
        const double time = ticks * 0.5e-3;  // 120 BPM, 1000 ticks per quarter
        const std::uint8_t status = r.byte();
        if (status == 0xFF) {
            const std::uint8_t type = r.byte();
            const std::vector<std::uint8_t> body = r.take(r.varLen());
            if (type == 0x51 && body.size() == 3)
                f.tempo = long(body[0]) << 16 | long(body[1]) << 8 | body[2];
            ended = type == 0x2F;
        } else if (status == 0xF7) {
            f.events.push_back({time, r.take(r.varLen())});
        } else if (status >= 0x80 && status < 0xF0) {
            const int dataBytes = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
            std::vector<std::uint8_t> bytes{status};
            for (std::uint8_t b : r.take(dataBytes))
                bytes.push_back(b);
            f.events.push_back({time, bytes});
        } else {
            ADD_FAILURE() << "unexpected status " << int(status) << " at byte " << r.pos;
            break;
        }
    }
    EXPECT_TRUE(r.ok && ended && r.pos == end) << "track ends with its end-of-track event";
    return f;
}

std::vector<double> timesOf(const MidiFile& f, const std::vector<std::uint8_t>& bytes)
{
    std::vector<double> times;
    for (const MidiEvent& e : f.events)
        if (e.bytes == bytes)
            times.push_back(e.time);
    return times;
}

class EngineAnalyzer : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // 20 s of clicks every 0.5 s: 120 BPM.
        // One file per test process: ctest runs each test of this suite in a process of its own.
        clickWav = std::string(KORVALA_BINARY_DIR) + "/analyzer_engine_click120-" +
                   std::to_string(getpid()) + ".wav";
        ASSERT_NO_FATAL_FAILURE(analyzerrun::writeWav(clickWav, signalgen::clickTrack(20 * 44100, 22050), 1, 44100));
    }
    static void TearDownTestSuite() { std::remove(clickWav.c_str()); }
    static std::string clickWav;
};
std::string EngineAnalyzer::clickWav;

TEST_F(EngineAnalyzer, MidiFileHoldsClockNotesAndPhaseAtTheEngineTicks)
{
    const std::string dir = workDir();
    ASSERT_EQ(analyze({"--quiet", "--beats", dir + "/beats.txt", "--midi", dir + "/out.mid", clickWav}), 0);
    const std::vector<double> beats = timesIn(dir + "/beats.txt");
    const MidiFile f = readMidiFile(dir + "/out.mid");
    EXPECT_EQ(f.format, 0);
    EXPECT_EQ(f.tracks, 1);
    EXPECT_EQ(f.division, 1000);
    EXPECT_EQ(f.tempo, 500000);

    // A beat note at every beat tick, at the same moment.
    const std::vector<double> beatNotes = timesOf(f, {0x90, 65, 127});
    ASSERT_GE(beats.size(), 30u);
    ASSERT_EQ(beatNotes.size(), beats.size());
    for (std::size_t i = 0; i < beats.size(); ++i)
        EXPECT_NEAR(beatNotes[i], beats[i], 1e-6) << "beat " << i;

    // One Start, at the first beat, right before the first clock; then 24
    // clocks per beat.  The clock takes up a move of the grid over a few
    // beats and may then be up to 5 ms off it: a beat's clocks are counted
    // from just before it, and the clock nearest each beat is that close.
    const double clockOffGrid = 0.005 + 0.001; // and the file's 0.5 ms ticks
    const std::vector<double> starts = timesOf(f, {0xFA});
    const std::vector<double> clocks = timesOf(f, {0xF8});
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_DOUBLE_EQ(starts[0], beats[0]);
    ASSERT_FALSE(clocks.empty());
    EXPECT_DOUBLE_EQ(clocks[0], starts[0]);
    for (std::size_t b = 0; b + 1 < beats.size(); ++b) {
        int inBeat = 0;
        double nearest = INFINITY;
        for (double c : clocks) {
            inBeat += c >= beats[b] - clockOffGrid && c < beats[b + 1] - clockOffGrid;
            nearest = std::min(nearest, std::fabs(c - beats[b]));
        }
        EXPECT_EQ(inBeat, 24) << "beat at " << beats[b];
        EXPECT_LE(nearest, clockOffGrid) << "beat at " << beats[b];
    }
    // Beat phase controller: every value 0..127 once within a steady beat.
    std::set<int> values;
    for (const MidiEvent& e : f.events)
        if (e.time >= beats[25] && e.time < beats[26] && e.bytes.size() == 3 && e.bytes[0] == 0xB0 &&
            e.bytes[1] == 65)
            values.insert(e.bytes[2]);
    EXPECT_EQ(values.size(), 128u);
    EXPECT_EQ(*values.begin(), 0);
    EXPECT_EQ(*values.rbegin(), 127);

    // Switching off at the end: Stop, and no beat note left sounding.
    ASSERT_FALSE(f.events.empty());
    EXPECT_EQ(f.events.back().bytes, (std::vector<std::uint8_t>{0xFC}));
    EXPECT_NEAR(f.events.back().time, 20.0, 1e-9);
    EXPECT_GE(timesOf(f, {0x80, 65, 0}).size(), beatNotes.size());
}

TEST_F(EngineAnalyzer, EngineTicksFollowTheTrackerAndTheAntiDelay)
{
    const std::string dir = workDir();
    ASSERT_EQ(analyze({"--quiet", "--source", "tracker", "--beats", dir + "/tracker.txt", clickWav}), 0);
    ASSERT_EQ(analyze({"--quiet", "--beats", dir + "/engine.txt", clickWav}), 0);
    ASSERT_EQ(analyze({"--quiet", "--anti-delay", "0.1", "--beats", dir + "/early.txt", clickWav}), 0);
    const std::vector<double> tracker = timesIn(dir + "/tracker.txt"), engine = timesIn(dir + "/engine.txt"),
                              early = timesIn(dir + "/early.txt");
    // Once locked, an engine tick falls near a pulse of the tracker's list
    // (which later estimates refine, so it is not the grid the engine ticked
    // on), and the anti-delay moves it exactly that much earlier.
    auto offsetTo = [](const std::vector<double>& from, double t) {
        double best = 1e9;
        for (double f : from)
            if (std::fabs(t - f) < std::fabs(best))
                best = t - f;
        return best;
    };
    int compared = 0;
    ASSERT_FALSE(tracker.empty());
    for (double t : engine) {
        if (t < 8.0)
            continue;
        if (t < tracker.back() + 0.1) {
            EXPECT_NEAR(offsetTo(tracker, t), 0.0, 0.010) << "at " << t;
        }
        EXPECT_NEAR(offsetTo(early, t - 0.1), 0.0, 1e-6) << "at " << t;
        ++compared;
    }
    EXPECT_GE(compared, 15);
}

TEST_F(EngineAnalyzer, SourceOptionsAreChecked)
{
    const std::string mid = workDir() + "/never.mid";
    const std::vector<std::vector<std::string>> bad = {
        {"--source", "both", clickWav},
        {"--source", "tracker", "--midi", mid, clickWav},
        {"--source", "tracker", "--anti-delay", "0.1", clickWav},
        {"--anti-delay", "soon", clickWav},
        {"--midi", clickWav},
    };
    for (const auto& args : bad) {
        EXPECT_EQ(analyze(args), 2) << args[0] << " " << args[1];
        struct stat st;
        EXPECT_NE(stat(mid.c_str(), &st), 0);
    }
}

}  // namespace
