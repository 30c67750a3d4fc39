// korvala-analyze run as a program on generated audio files: outputs,
// summary, resampling and channel mixing, and every error path.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../tracker/signal_gen.h"
#include "analyzer_run.h"

namespace {

using namespace analyzerrun;

// Checks the analyzer's command line from outside: each test runs the program on generated click
// tracks and judges exit code, streams and output files. The fixture writes a 120 BPM track into
// the test's own directory before each test, and tests needing other rates, stereo or broken input
// add their files beside it. The two parsing helpers turn beat lists and the printed summary back
// into numbers. Directories outlive a run, so tests that check for the presence or absence of
// outputs first clear or reset them.
std::vector<double> readTimes(const std::string& path)
{
    std::vector<double> times;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // With six decimals the point is seventh from the end: 12.345678 has nine characters and
        // its point at index 2.
        EXPECT_EQ(line.find('.'), line.size() - 7) << "six decimals: " << line;
        times.push_back(std::stod(line));
    }
    return times;
}

double summaryBpm(const std::string& summary)
{
    // The label is 11 characters long, and stod skips the spaces after it. A missing label gives
    // 0.0, which fails both the near-120 and the above-zero checks of the callers.
    const std::size_t at = summary.find("median BPM:");
    return at == std::string::npos ? 0.0 : std::stod(summary.substr(at + 11));
}

// Gives each test a mono file of 20 s at 44100 Hz with a click every 22050 samples, that is every
// 0.5 s or 120 BPM.
class Analyzer : public testing::Test {
protected:
    void SetUp() override
    {
        clickWav = workDir() + "/click120.wav";
        writeWav(clickWav, signalgen::clickTrack(20 * 44100, 22050), 1, 44100);
    }
    std::string clickWav;
};

}  // namespace

TEST_F(Analyzer, WritesBeatBarTatumAndJsonFilesForAClickTrack)
{
    // A subdirectory of its own, since workDir also holds the input and the captured streams,
    // which would upset the exact listing at the end.
    const std::string dir = workDir() + "/out";
    mkdir(dir.c_str(), 0777);
    const std::string beats = dir + "/beats.txt", bars = dir + "/bars.txt",
                      tatums = dir + "/tatums.txt", json = dir + "/all.json";
    // Outputs left by an earlier run could otherwise pass for results of this one.
    for (const std::string& p : {beats, bars, tatums, json})
        std::remove(p.c_str());

    // One option uses the equals form and the others a separate argument, so both spellings are
    // covered.
    const Result r = analyze({"--beats", beats, "--bars=" + bars, "--tatums", tatums, "--json",
                              json, clickWav});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "") << "no summary when files are written";
    EXPECT_EQ(r.err, "") << "no progress bar when standard error is not a terminal";

    const std::vector<double> beatTimes = readTimes(beats);
    // 20 s at 120 BPM has room for about 40 beats; half of that is enough here, leaving slack for
    // the start.
    ASSERT_GE(beatTimes.size(), 20u);
    for (std::size_t i = 1; i < beatTimes.size(); ++i) {
        EXPECT_GT(beatTimes[i], beatTimes[i - 1]);
        // Up to 8 s only the rising order is checked; spacing and position count after that, once
        // the tracker has had time to settle.
        if (beatTimes[i - 1] > 8.0) {
            EXPECT_NEAR(beatTimes[i] - beatTimes[i - 1], 0.5, 0.03) << "at " << beatTimes[i];
            // remainder gives the signed distance to the nearest multiple of 0.5, so a beat at
            // 9.98 yields -0.02 and passes, as does one at 10.02.
            EXPECT_NEAR(std::remainder(beatTimes[i], 0.5), 0.0, 0.04) << "on the clicks";
        }
    }
    EXPECT_FALSE(readTimes(bars).empty());
    EXPECT_GT(readTimes(tatums).size(), readTimes(bars).size());

    const std::string doc = readFile(json);
    for (const char* key : {"\"estimates\"", "\"beat_period\"", "\"bpm\"", "\"beats\"",
                            "\"bars\"", "\"tatums\"", "\"duration\": 20.000000"})
        EXPECT_NE(doc.find(key), std::string::npos) << key;
    // JSON has no NaN, so a number printed that way would make the document unreadable to parsers.
    EXPECT_EQ(doc.find("nan"), std::string::npos);
    // No temporary files are left beside the outputs.
    EXPECT_EQ(filesIn(dir),
              (std::vector<std::string>{"all.json", "bars.txt", "beats.txt", "tatums.txt"}));
}

TEST_F(Analyzer, SummaryForMonoStereoAndOtherRates)
{
    const std::string dir = workDir();
    // The click spacing scales with the rate: 24000 samples at 48000 Hz and 11025 at 22050 Hz are
    // both 0.5 s, so all three files must report 120 BPM.
    const auto mono48k = signalgen::clickTrack(20 * 48000, 24000);
    std::vector<float> stereo48k;
    for (float s : mono48k) {
        stereo48k.push_back(s);
        stereo48k.push_back(0.0f);  // the mean of the channels is half the click
    }
    writeWav(dir + "/click48k_stereo.wav", stereo48k, 2, 48000);
    writeWav(dir + "/click22k.wav", signalgen::clickTrack(20 * 22050, 11025), 1, 22050);

    for (const std::string& file :
         {clickWav, dir + "/click48k_stereo.wav", dir + "/click22k.wav"}) {
        const Result r = analyze({"--quiet", file});
        ASSERT_EQ(r.exitCode, 0) << file << ": " << r.err;
        EXPECT_NE(r.out.find("duration:   20.00 s"), std::string::npos) << file << r.out;
        // The tolerance of 1.2 is one percent of 120.
        EXPECT_NEAR(summaryBpm(r.out), 120.0, 1.2) << file << "\n" << r.out;
        EXPECT_NE(r.out.find("beats:"), std::string::npos);
        EXPECT_NE(r.out.find("bars:"), std::string::npos);
    }
}

TEST_F(Analyzer, TempoRangeAndHalfLifeAreAccepted)
{
    // Only success and a tempo above zero are required; the figure each range arrives at is not
    // compared with the clicks.
    for (const char* range : {"0", "1", "2"}) {
        const Result r = analyze({"--tempo-range", range, "--half-life", "6", clickWav});
        EXPECT_EQ(r.exitCode, 0) << range << ": " << r.err;
        EXPECT_GT(summaryBpm(r.out), 0.0) << range;
    }
}

TEST_F(Analyzer, UsageErrorsExitWithTwo)
{
    // Covers no input at all, an unknown option, a missing value, values that are malformed or out
    // of range, and a value given to a flag. "1x" starts with a valid digit, so it catches parsing
    // that stops at the first bad character.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--frobnicate", clickWav},
        {"--beats"},
        {"--half-life", "abc", clickWav},
        {"--half-life", "0", clickWav},
        {"--half-life", "-2", clickWav},
        {"--half-life", "inf", clickWav},
        {"--tempo-range", "3", clickWav},
        {"--tempo-range", "1x", clickWav},
        {"--quiet=yes", clickWav},
        {clickWav, clickWav},
    };
    for (const auto& args : cases) {
        const Result r = analyze(args);
        std::string shown;
        for (const auto& a : args)
            shown += a + " ";
        EXPECT_EQ(r.exitCode, 2) << shown;
        EXPECT_TRUE(isOneErrorLine(r.err)) << shown << "-> " << r.err;
        EXPECT_EQ(r.out, "") << shown;
    }
}

TEST_F(Analyzer, InputErrorsExitWithOneAndWriteNothing)
{
    const std::string dir = workDir();
    const std::string text = dir + "/not_audio.wav", empty = dir + "/empty.wav";
    std::ofstream(text) << "this is not audio\n";
    writeWav(empty, {}, 1, 44100);

    const std::string folder = dir + "/a_folder";
    mkdir(folder.c_str(), 0777);

    const std::string beats = dir + "/kept_beats.txt";
    struct Case {
        std::string name, input, beatsPath;
        const char* says;  // part of the error line, or null
    };
    const Case cases[] = {
        {"missing file", dir + "/no_such_file.wav", beats, nullptr},
        {"not audio", text, beats, nullptr},
        {"no samples", empty, beats, nullptr},
        {"a directory", folder, beats, "a_folder: is a directory"},
        {"output directory missing", clickWav, dir + "/no_such_dir/beats.txt", nullptr},
    };
    for (const Case& c : cases) {
        std::ofstream(beats) << "old content\n";
        const std::string json = dir + "/should_not_exist.json";
        std::remove(json.c_str());
        const Result r = analyze({"--quiet", "--json", json, "--beats", c.beatsPath, c.input});
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_TRUE(isOneErrorLine(r.err)) << c.name << "-> " << r.err;
        if (c.says) {
            EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << "-> " << r.err;
        }
        EXPECT_EQ(readFile(beats), "old content\n") << c.name;
        EXPECT_FALSE(exists(json)) << c.name;
    }
    // Nothing but the inputs and the untouched old output is left.
    for (const std::string& name : filesIn(dir))
        EXPECT_TRUE(name == "click120.wav" || name == "not_audio.wav" || name == "empty.wav" ||
                    name == "kept_beats.txt" || name == "stdout.txt" || name == "stderr.txt" || name == "a_folder")
            << name;
}

// A file cut short (a copy or a download that stopped) is analysed for what it holds, and
// the run says that it is shorter than its header announces; a whole file says nothing.
TEST_F(Analyzer, AFileShorterThanItsHeaderSaysSo)
{
    const std::string dir = workDir();
    const std::string whole = readFile(clickWav), cut = dir + "/cut.wav";
    ASSERT_GT(whole.size(), 2000u);
    std::ofstream(cut, std::ios::binary) << whole.substr(0, 2000);

    const Result r = analyze({"--quiet", cut});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(isOneErrorLine(r.err)) << r.err;
    EXPECT_NE(r.err.find("cut.wav: the file is shorter than its header announces"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("duration:"), std::string::npos) << r.out;

    const Result intact = analyze({"--quiet", clickWav});
    EXPECT_EQ(intact.exitCode, 0);
    EXPECT_EQ(intact.err, "");
}

TEST_F(Analyzer, HelpAndVersion)
{
    const Result help = analyze({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // Searching backwards from position 0 can match only there, which makes this a test for a
    // prefix.
    EXPECT_EQ(help.out.rfind("Usage: korvala-analyze [options] FILE...\n", 0), 0u) << help.out;
    for (const char* option : {"--beats", "--bars", "--tatums", "--json", "--half-life",
                               "--tempo-range", "--jobs", "--quiet", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    // The short option must print the very same text; help still holds the first run's output
    // although the capture file has been overwritten.
    EXPECT_EQ(analyze({"-h"}).out, help.out);

    const Result version = analyze({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("korvala-analyze ", 0), 0u) << version.out;
}
