// korvala-analyze over several files at once, and over a long file: output
// patterns, failing files among good ones, results equal to single runs, and
// memory that does not grow with the length of the file.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../tracker/signal_gen.h"
#include "analyzer_run.h"

namespace {

using namespace analyzerrun;

// Peak resident memory of one analyzer run, in kilobytes, measured by the
// kernel for the child alone; -1 when it did not exit with 0.
long peakKilobytesOfRun(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    std::string program = KORVALA_ANALYZE;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // An address-sanitized build keeps freed memory in quarantine, which
        // would count as growth; without it every access is still checked.
        // Other builds ignore the variable.
        const char* given = std::getenv("ASAN_OPTIONS");
        const std::string options = std::string(given ? given : "") +
                                    ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child)
        return -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

// Writes seconds of the music-like signal as 16-bit WAV, block by block.
void writeMusicWav(const std::string& path, double seconds)
{
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    signalgen::MusicLike music;
    std::vector<double> block;
    for (std::size_t left = static_cast<std::size_t>(seconds * 44100); left > 0;) {
        const std::size_t n = std::min<std::size_t>(left, 65536);
        music.fill(block, n);
        sf_write_double(file, block.data(), static_cast<sf_count_t>(n));
        left -= n;
    }
    sf_close(file);
}

// Runs the analyzer with its standard error (and output) on a terminal, as
// a user sees it; returns what the terminal got.
std::string terminalOfRun(const std::vector<std::string>& args, int& exitCode)
{
    std::vector<char*> argv;
    std::string program = KORVALA_ANALYZE;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    std::string got;
    if (child < 0)
        return got;
    char buffer[4096];
    // Linux ends the reads with EIO once the child has closed the terminal.
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return got;
}

class AnalyzerBatch : public testing::Test {
protected:
    void SetUp() override
    {
        dir = workDir();
        // Three good files that differ: 120 BPM, 100 BPM, and 120 BPM in stereo at 48 kHz.
        writeWav(dir + "/click120.wav", signalgen::clickTrack(20 * 44100, 22050), 1, 44100);
        writeWav(dir + "/click100.wav", signalgen::clickTrack(20 * 44100, 26460), 1, 44100);
        std::vector<float> stereo;
        for (float s : signalgen::clickTrack(20 * 48000, 24000)) {
            stereo.push_back(s);
            stereo.push_back(0.5f * s);
        }
        writeWav(dir + "/stereo48k.wav", stereo, 2, 48000);
        std::ofstream(dir + "/not_audio.wav") << "this is not audio\n";
        good = {dir + "/click120.wav", dir + "/click100.wav", dir + "/stereo48k.wav"};
    }

    std::string dir;
    std::vector<std::string> good;
};

}  // namespace

TEST_F(AnalyzerBatch, SeveralFilesGiveWhatSingleRunsGiveAndAFailingFileStopsNoOther)
{
    const std::string single = dir + "/single", batch = dir + "/batch";
    mkdir(single.c_str(), 0777);
    mkdir(batch.c_str(), 0777);
    const char* kinds[] = {"beats", "bars", "tatums", "json", "midi"};
    for (const std::string& input : good) {
        const std::string name = input.substr(dir.size() + 1, input.size() - dir.size() - 5);
        std::vector<std::string> args = {"--quiet"};
        for (const char* kind : kinds)
            args.insert(args.end(), {std::string("--") + kind, single + "/" + name + "." + kind});
        args.push_back(input);
        const Result r = analyze(args);
        ASSERT_EQ(r.exitCode, 0) << input << ": " << r.err;
    }

    // The failing files sit between the good ones.
    std::vector<std::string> args = {"--quiet", "--jobs", "2"};
    for (const char* kind : kinds)
        args.insert(args.end(), {std::string("--") + kind, batch + "/{name}." + kind});
    args.insert(args.end(), {good[0], dir + "/not_audio.wav", good[1], dir + "/missing.wav", good[2]});
    const Result r = analyze(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("korvala-analyze: " + dir + "/not_audio.wav: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("korvala-analyze: " + dir + "/missing.wav: "), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_EQ(r.out, "");

    std::vector<std::string> expected;
    for (const char* name : {"click100", "click120", "stereo48k"})
        for (const char* kind : kinds)
            expected.push_back(std::string(name) + "." + kind);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(filesIn(batch), expected) << "nothing for the failing files, no temporary files";
    for (const std::string& name : expected) {
        const std::string one = readFile(single + "/" + name);
        EXPECT_FALSE(one.empty()) << name;
        EXPECT_EQ(readFile(batch + "/" + name), one) << name;
    }
}

TEST_F(AnalyzerBatch, OneProgressBarForTheWholeRunAndFailuresOnLinesOfTheirOwn)
{
    int exitCode = -1;
    const std::string screen = terminalOfRun(
        {"--jobs", "2", "--beats", dir + "/{name}.beats", good[0], dir + "/not_audio.wav", good[1], good[2]},
        exitCode);
    EXPECT_EQ(exitCode, 1) << screen;
    // Every redraw starts with a carriage return; reports start a line.
    std::vector<int> percents;
    std::string lastBar;
    int reports = 0;
    std::size_t start = 0;
    while (start < screen.size()) {
        const std::size_t end = screen.find_first_of("\r\n", start);
        const std::string piece = screen.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? screen.size() : end + 1;
        if (piece.empty())
            continue;
        if (piece[0] == '[') {
            const std::size_t percentAt = piece.find("%");
            ASSERT_NE(percentAt, std::string::npos) << piece;
            percents.push_back(std::stoi(piece.substr(percentAt - 3, 3)));
            lastBar = piece;
        } else {
            EXPECT_EQ(piece.rfind("korvala-analyze: " + dir + "/not_audio.wav: ", 0), 0u)
                << "a report, alone on its line: " << piece;
            ++reports;
        }
    }
    EXPECT_EQ(reports, 1) << screen;
    ASSERT_FALSE(percents.empty()) << screen;
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << "one bar, never starting over:\n" << screen;
    EXPECT_EQ(percents.back(), 100);
    EXPECT_NE(lastBar.find("4/4 files"), std::string::npos) << lastBar;
}

TEST_F(AnalyzerBatch, SummariesComeInTheOrderOfTheFiles)
{
    std::string expected;
    for (const std::string& input : good) {
        const Result r = analyze({"--quiet", input});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        expected += "file:       " + input + "\n" + r.out;
    }
    const Result r = analyze({"--quiet", "--jobs", "3", good[2], good[0], good[1]});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::size_t firstEnd = expected.find("file:", 1), secondEnd = expected.find("file:", firstEnd + 1);
    const std::string perFile[] = {expected.substr(0, firstEnd), expected.substr(firstEnd, secondEnd - firstEnd),
                                   expected.substr(secondEnd)};
    EXPECT_EQ(r.out, perFile[2] + perFile[0] + perFile[1]);
}

TEST_F(AnalyzerBatch, OutputPatternsAndJobsAreChecked)
{
    mkdir((dir + "/other").c_str(), 0777);
    writeWav(dir + "/other/click120.wav", signalgen::clickTrack(44100, 22050), 1, 44100);
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string expected;
    };
    const Case cases[] = {
        {"several files, one path", {"--beats", dir + "/beats.txt", good[0], good[1]}, "needs {name}"},
        {"several files, standard output", {"--json", "-", good[0], good[1]}, "needs {name}"},
        {"two files of the same name", {"--beats", dir + "/{name}.b", good[0], dir + "/other/click120.wav"},
         "two outputs would be " + dir + "/click120.b"},
        {"no jobs", {"--jobs", "0", good[0]}, "bad value for --jobs"},
        {"jobs not a number", {"--jobs", "four", good[0]}, "bad value for --jobs"},
    };
    for (const Case& c : cases) {
        const Result r = analyze(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.name;
        EXPECT_TRUE(isOneErrorLine(r.err)) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.name << ": " << r.err;
    }
    EXPECT_FALSE(exists(dir + "/beats.txt"));
    EXPECT_FALSE(exists(dir + "/click120.b"));

    // One file may use the pattern too.
    const Result one = analyze({"--quiet", "--beats", dir + "/{name}.beats", good[0]});
    EXPECT_EQ(one.exitCode, 0) << one.err;
    EXPECT_TRUE(exists(dir + "/click120.beats"));
}

TEST_F(AnalyzerBatch, PeakMemoryDoesNotGrowWithTheFile)
{
    const std::string shortWav = dir + "/short.wav", longWav = dir + "/long.wav";
    writeMusicWav(shortWav, 30);
    writeMusicWav(longWav, 8 * 60);
    auto run = [&](const std::string& input) {
        return peakKilobytesOfRun({"--quiet", "--json", dir + "/out.json", "--midi", dir + "/out.mid", "--beats",
                                   dir + "/out.beats", input});
    };
    const long shortPeak = run(shortWav), longPeak = run(longWav);
    std::remove(longWav.c_str());
    ASSERT_GT(shortPeak, 0);
    ASSERT_GT(longPeak, 0);
    // What may grow with the length is the tracker's pulse cache and the tick
    // lists, some hundred bytes per estimate: 8 minutes make 960 estimates,
    // well under a megabyte. The engine's MIDI alone (clock, notes and phase
    // controllers, some hundred messages a second) is several megabytes a
    // minute when kept in memory.
    EXPECT_LT(longPeak - shortPeak, 4 * 1024) << "kB; short run " << shortPeak << " kB";
}
