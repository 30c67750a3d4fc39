// Where korvala-analyze's outputs go: links, FIFOs, device nodes, standard
// output, paths that cannot be written, and input samples that are not finite.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "../tracker/signal_gen.h"
#include "analyzer_run.h"

namespace {

using namespace analyzerrun;

// Every test starts from the same 20 s click track, with a click each 22050 samples at 44100 Hz,
// so 120 BPM. The beats that a plain run writes to an ordinary file are kept as the reference. The
// tests then compare destinations with one another and hold no beat times of their own. A fatal
// failure in SetUp keeps the test body from running, so referenceBeats is not empty in a test.
class AnalyzerOutputs : public testing::Test {
protected:
    void SetUp() override
    {
        dir = workDir();
        clickWav = dir + "/click120.wav";
        writeWav(clickWav, signalgen::clickTrack(20 * 44100, 22050), 1, 44100);
        const Result r = analyze({"--quiet", "--beats", dir + "/reference.txt", clickWav});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        referenceBeats = readFile(dir + "/reference.txt");
        ASSERT_FALSE(referenceBeats.empty());
    }

    // lstat does not follow a link, so a link reports S_IFLNK and not the type of its target. A
    // path that cannot be examined gives 0, which equals none of the types the tests expect.
    mode_t typeOf(const std::string& path)
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
    }

    std::string dir, clickWav, referenceBeats;
};

std::string linkTarget(const std::string& link)
{
    char buffer[4096];
    // readlink adds no terminating zero, so the string is built from the returned length. An error
    // gives an empty string.
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

// Runs the analyzer while reading the FIFO. The read end is opened without
// waiting, before the analyzer starts or readerLateMs after, and the loop
// ends when the analyzer has ended, whatever it did to the path.
std::string readFifoWhileAnalyzing(const std::string& fifo, const std::vector<std::string>& args,
                                   Result& result, int readerLateMs = 0)
{
    int fd = readerLateMs > 0 ? -1 : open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    std::atomic<bool> done{false};
    std::thread run([&] {
        result = analyze(args);
        done.store(true);
    });
    if (readerLateMs > 0) {
        usleep(static_cast<useconds_t>(readerLateMs) * 1000);
        fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    }
    EXPECT_GE(fd, 0);
    std::string got;
    char buffer[4096];
    for (bool last = false;;) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 20);
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (last)
            break;
        last = done.load();  // one more read after the end catches the tail
        if (!last)
            usleep(10 * 1000);
    }
    run.join();
    close(fd);
    return got;
}

}  // namespace

TEST_F(AnalyzerOutputs, ALinkIsFollowedAndItsTargetReplaced)
{
    mkdir((dir + "/sub").c_str(), 0777);
    struct Case {
        std::string name, link, target, linkText;  // linkText: what the link holds
        bool targetExists;
    };
    // The relative texts resolve from the folder the link is in. For sub/rel.txt,
    // "../rel_target.txt" means rel_target.txt in dir, so resolving it from the working directory
    // would miss the target.
    const Case cases[] = {
        {"absolute link to a file", dir + "/abs.txt", dir + "/abs_target.txt", dir + "/abs_target.txt", true},
        {"relative link into another folder", dir + "/sub/rel.txt", dir + "/rel_target.txt", "../rel_target.txt",
         true},
        {"link to a file not made yet", dir + "/dangling.txt", dir + "/new_target.txt", "new_target.txt", false},
    };
    for (const Case& c : cases) {
        // Both names are cleared first: the target so that the last case really dangles, and the
        // link because symlink fails on a name that exists.
        std::remove(c.target.c_str());
        if (c.targetExists)
            std::ofstream(c.target) << "old\n";
        std::remove(c.link.c_str());
        ASSERT_EQ(symlink(c.linkText.c_str(), c.link.c_str()), 0) << c.name;
        const Result r = analyze({"--quiet", "--beats", c.link, clickWav});
        EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        EXPECT_EQ(typeOf(c.link), S_IFLNK) << c.name << ": the link itself stays";
        EXPECT_EQ(linkTarget(c.link), c.linkText) << c.name;
        // Equality with the reference also shows that "old" was replaced as a whole and not
        // appended to or partly overwritten.
        EXPECT_EQ(readFile(c.target), referenceBeats) << c.name;
    }
    // No temporary file is left beside a target.
    for (const std::string& name : filesIn(dir))
        EXPECT_EQ(name.find(".txt."), std::string::npos) << name;
}

TEST_F(AnalyzerOutputs, AFifoIsWrittenAndStaysAFifo)
{
    const std::string fifo = dir + "/beats.fifo";
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    Result r{};
    const std::string got = readFifoWhileAnalyzing(fifo, {"--quiet", "--beats", fifo, clickWav}, r);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Had a finished file been renamed over the path, this would be a regular file and got would
    // be empty.
    EXPECT_EQ(typeOf(fifo), S_IFIFO);
    EXPECT_EQ(got, referenceBeats);
}

// Nobody reads the FIFO yet: the run says it waits for a reader, takes one that comes
// later, and without one gives up after its wait with a message instead of blocking.
TEST_F(AnalyzerOutputs, AFifoWithoutAReaderIsWaitedForAndThenGivenUp)
{
    const std::string fifo = dir + "/unread.fifo";
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    const std::string waiting = "korvala-analyze: waiting for a reader of " + fifo + "\n";

    Result late{};
    const std::string got = readFifoWhileAnalyzing(fifo, {"--quiet", "--beats", fifo, clickWav}, late, 1500);
    EXPECT_EQ(late.exitCode, 0) << late.err;
    EXPECT_EQ(late.err, waiting);
    EXPECT_EQ(got, referenceBeats);

    std::atomic<bool> done{false};
    Result none{};
    std::thread run([&] {
        none = analyze({"--quiet", "--beats", fifo, clickWav});
        done.store(true);
    });
    // A run that blocks for ever is let go by a reader and fails the test.
    const auto start = std::chrono::steady_clock::now();
    while (!done.load() && std::chrono::steady_clock::now() - start < std::chrono::seconds(25))
        usleep(50 * 1000);
    const bool gaveUp = done.load();
    if (!gaveUp) {
        const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        while (!done.load())
            usleep(50 * 1000);
        close(fd);
    }
    run.join();
    ASSERT_TRUE(gaveUp) << "still waiting for a reader after 25 s";
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.err, waiting + "korvala-analyze: " + fifo + ": nobody opened the FIFO for reading within 10 s\n");
    EXPECT_EQ(typeOf(fifo), S_IFIFO);
}

// A file its owner may not write is refused, as root too (the tests run as either); a
// file that is replaced keeps its permissions.
TEST_F(AnalyzerOutputs, AReadOnlyFileIsRefusedAndAReplacedFileKeepsItsMode)
{
    const std::string readOnly = dir + "/read_only.txt", shared = dir + "/group_only.txt";
    for (const std::string& path : {readOnly, shared}) {
        std::remove(path.c_str());
        std::ofstream(path) << "old\n";
    }
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0640), 0);
    auto modeOf = [](const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    };

    const Result refused = analyze({"--quiet", "--beats", readOnly, clickWav});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "korvala-analyze: " + readOnly + ": is read-only (its owner may not write it)\n");
    EXPECT_EQ(readFile(readOnly), "old\n");
    EXPECT_EQ(modeOf(readOnly), 0444u);

    const Result replaced = analyze({"--quiet", "--beats", shared, clickWav});
    EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
    EXPECT_EQ(readFile(shared), referenceBeats);
    EXPECT_EQ(modeOf(shared), 0640u);
}

TEST_F(AnalyzerOutputs, ACharacterDeviceIsWrittenAndStaysADevice)
{
    // A node of our own for the null device (major 1, minor 3): were it
    // replaced, only this test's folder would notice.
    const std::string node = dir + "/null_device";
    std::remove(node.c_str());
    // Making a device node normally needs privileges, so a refusal skips the test and does not
    // fail it.
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    const int usable = open(node.c_str(), O_WRONLY);
    if (usable < 0)  // a file system mounted without devices
        GTEST_SKIP() << "device nodes do not open here: " << std::strerror(errno);
    close(usable);
    const Result r = analyze({"--quiet", "--beats", node, "--json", node, clickWav});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(typeOf(node), S_IFCHR);
    struct stat st;
    ASSERT_EQ(stat(node.c_str(), &st), 0);
    // The type alone would accept some other character device, so the device number is compared
    // too.
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
}

TEST_F(AnalyzerOutputs, DashIsStandardOutputForEveryOutputOption)
{
    const std::string files = dir + "/files";
    mkdir(files.c_str(), 0777);
    std::remove((dir + "/-").c_str());
    // One run writes all five outputs to named files. The second argument makes the run work in
    // dir, where the relative name click120.wav is found and where a file literally named "-"
    // would appear.
    const Result all = analyze({"--quiet", "--beats", files + "/beats", "--bars", files + "/bars", "--tatums",
                                files + "/tatums", "--json", files + "/json", "--midi", files + "/midi", "click120.wav"},
                               dir);
    ASSERT_EQ(all.exitCode, 0) << all.err;
    // Each word serves twice: "beats" gives the option --beats and names the file files/beats that
    // standard output must match byte for byte.
    for (const char* option : {"beats", "bars", "tatums", "json", "midi"}) {
        const Result r = analyze({"--quiet", std::string("--") + option, "-", "click120.wav"}, dir);
        EXPECT_EQ(r.exitCode, 0) << option << ": " << r.err;
        EXPECT_EQ(r.out, readFile(files + "/" + option)) << option;
        EXPECT_FALSE(exists(dir + "/-")) << option << ": no file named -";
    }
}

TEST_F(AnalyzerOutputs, AnOutputThatCannotBeMadeFailsBeforeTheAudioIsRead)
{
    const std::string folder = dir + "/a_folder";
    mkdir(folder.c_str(), 0777);
    const std::string loop = dir + "/loop.txt";
    std::remove(loop.c_str());
    // The link names itself, so following it can never reach a file.
    ASSERT_EQ(symlink("loop.txt", loop.c_str()), 0);
    const std::string json = dir + "/never.json";
    struct Case {
        std::string name, beatsPath, expected;
    };
    const Case cases[] = {
        {"a directory", folder, "is a directory"},
        {"a folder that does not exist", dir + "/no_such_folder/beats.txt", "cannot create"},
        {"a link loop", loop, "cannot follow the link"},
    };
    for (const Case& c : cases) {
        // The input does not exist either: the output is what is reported,
        // so it was checked first.
        const Result r = analyze({"--quiet", "--json", json, "--beats", c.beatsPath, dir + "/no_such_input.wav"});
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_TRUE(isOneErrorLine(r.err)) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.beatsPath + ": " + c.expected), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(exists(json)) << c.name;
    }
    EXPECT_EQ(typeOf(folder), S_IFDIR);
    // A temporary file written inside the directory before the refusal would show up here.
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{});
}

TEST_F(AnalyzerOutputs, NonFiniteSamplesAreAnalysedAsSilence)
{
    // The click track has silence between its clicks; put the bad samples there.
    std::vector<float> samples = signalgen::clickTrack(20 * 44100, 22050);
    // Clicks start at multiples of 22050 and last 441 samples. These positions lie 1000, 9000 and
    // 1000 samples after a click's start, so they are in silence; the assertion below catches a
    // change to the click track.
    const std::size_t bad[] = {5 * 44100 + 1000, 7 * 44100 + 9000, 12 * 44100 + 1000};
    for (std::size_t at : bad)
        ASSERT_EQ(samples[at], 0.0f);
    samples[bad[0]] = std::numeric_limits<float>::quiet_NaN();
    samples[bad[1]] = std::numeric_limits<float>::infinity();
    samples[bad[2]] = -std::numeric_limits<float>::infinity();
    const std::string spoiled = dir + "/spoiled.wav";
    writeWav(spoiled, samples, 1, 44100);

    for (const char* source : {"engine", "tracker"}) {
        const Result clean = analyze({"--quiet", "--source", source, "--beats", "-", clickWav});
        const Result r = analyze({"--quiet", "--source", source, "--beats", "-", spoiled});
        EXPECT_EQ(r.exitCode, 0) << source;
        EXPECT_EQ(r.out, clean.out) << source << ": the results of the file with silence there";
        EXPECT_TRUE(isOneErrorLine(r.err)) << source << ": " << r.err;
        // NaN and both infinities are counted together on one line, which appears despite --quiet
        // while the exit code stays 0.
        EXPECT_NE(r.err.find("spoiled.wav: 3 samples"), std::string::npos) << r.err;
    }
}
