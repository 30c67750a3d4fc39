/* How the JACK output places queued messages in a cycle, and that its cycle
 * work makes no system call. Both run the cycle work by hand on a real port
 * buffer while the rig's server is stopped (SIGSTOP), so no process callback
 * competes for the queue and every cycle start is chosen by the test. The
 * frames sit just below the 32-bit wrap of JACK's frame counter, so the
 * cycles cross it. */
#include "../engine/strict_child.h"
#include "midioutput_jack.h"
#include "rig.h"
#include "tempocore.h"

#include <jack/midiport.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KORVALA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVALA_ASAN 1
#endif
#endif

/* An allocation from a thread that forbids them becomes a system call, which
 * strict seccomp mode punishes: a heap with memory to spare would otherwise
 * serve it without one. The sanitizers bring allocators of their own. */
#if !defined(KORVALA_ASAN) && !defined(KORVALA_TSAN)
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
namespace {
thread_local bool allocationForbidden = false;
void refuse_if_forbidden()
{
    if (allocationForbidden)
        syscall(SYS_getpid);
}
} // namespace
extern "C" void *malloc(size_t n)
{
    refuse_if_forbidden();
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t count, size_t n)
{
    refuse_if_forbidden();
    return __libc_calloc(count, n);
}
extern "C" void *realloc(void *p, size_t n)
{
    refuse_if_forbidden();
    return __libc_realloc(p, n);
}
#define FORBID_ALLOCATION() (allocationForbidden = true)
#else
#define FORBID_ALLOCATION() ((void)0)
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

const uint32_t cycleFrames = rig::kPeriodFrames;
const uint32_t base = 0xFFFFFFFFu - 199u; // cycle 1 crosses the wrap
const double untimed = NAN;

const Bytes startMsg = {0xFA}, clockMsg = {0xF8}, stopMsg = {0xFC};
const Bytes noteOn = {0x90, 65, 127}, noteOff = {0x80, 65, 0}, ctrl = {0xB0, 65, 3};

struct Sent {
    Bytes bytes;
    double frame; // relative to base; untimed: as soon as possible
};

struct Written {
    int cycle; // cycle k starts at base + k x cycleFrames
    uint32_t offset;
    Bytes bytes;
    bool operator==(const Written &o) const { return cycle == o.cycle && offset == o.offset && bytes == o.bytes; }
};

std::ostream &operator<<(std::ostream &os, const Written &w)
{
    os << "{cycle " << w.cycle << " frame " << w.offset << " bytes";
    for (std::uint8_t b : w.bytes)
        os << ' ' << std::hex << (int)b << std::dec;
    return os << '}';
}

struct CycleCase {
    const char *name;
    bool mapped; // whether the output has been told the clock
    std::vector<Sent> sent;
    std::vector<Written> expect;
};

void PrintTo(const CycleCase &c, std::ostream *os) { *os << c.name; }

/* Stream time of a frame relative to base, on a mapping that puts stream time
 * 0 at base. */
double stream_time(double frame) { return frame / rig::kSampleRate; }

std::vector<Written> events_of(void *buffer, int cycle)
{
    std::vector<Written> got;
    const uint32_t count = jack_midi_get_event_count(buffer);
    for (uint32_t i = 0; i < count; i++) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) == 0)
            got.push_back({cycle, event.time, Bytes(event.buffer, event.buffer + event.size)});
    }
    return got;
}

/* Keeps the server stopped for the object's life. */
class ServerPause {
public:
    explicit ServerPause(pid_t server) : pid(server)
    {
        kill(pid, SIGSTOP);
        // A process callback under way when the server stopped ends by itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~ServerPause() { kill(pid, SIGCONT); }

private:
    pid_t pid;
};

class JackCycle : public ::testing::TestWithParam<CycleCase> {};

TEST_P(JackCycle, PutsEachMessageAtItsFrameInQueueOrder)
{
    const CycleCase &c = GetParam();
    rig::silenceAudioLibraryNoise();
    rig::JackServer server(rig::kSampleRate, (int)cycleFrames);
    JackMidiOut *jack = midioutput_jack_open("kv-cycle", "out");
    ASSERT_NE(nullptr, jack);
    std::vector<Written> got;
    {
        ServerPause pause(server.pid());
        if (c.mapped)
            midioutput_jack_note_clock(jack, 0.0, base);
        for (const Sent &s : c.sent)
            ASSERT_EQ(JACKMIDI_QUEUED, midioutput_jack_send(jack, s.bytes.data(), (int)s.bytes.size(),
                                                            std::isnan(s.frame) ? NAN : stream_time(s.frame)));
        void *buffer = midioutput_jack_port_buffer(jack, cycleFrames);
        ASSERT_NE(nullptr, buffer);
        for (int cycle = 0; cycle < 3; cycle++) {
            midioutput_jack_write_cycle(jack, buffer, cycleFrames, base + (uint32_t)cycle * cycleFrames);
            for (const Written &w : events_of(buffer, cycle))
                got.push_back(w);
        }
    }
    midioutput_jack_close(jack);
    EXPECT_EQ(c.expect, got);
}

INSTANTIATE_TEST_SUITE_P(
    Placement, JackCycle,
    ::testing::Values(
        CycleCase{"EachAtItsFrame", true, {{noteOn, 10}, {ctrl, 50}, {clockMsg, 127}},
                  {{0, 10, noteOn}, {0, 50, ctrl}, {0, 127, clockMsg}}},
        CycleCase{"StartBeforeClockOnOneFrame", true, {{startMsg, 40}, {clockMsg, 40}},
                  {{0, 40, startMsg}, {0, 40, clockMsg}}},
        CycleCase{"LateAtFrameZeroAheadOfLaterOnes", true, {{noteOff, -300}, {clockMsg, 20}},
                  {{0, 0, noteOff}, {0, 20, clockMsg}}},
        CycleCase{"LaterCyclesAcrossTheFrameWrap", true, {{clockMsg, 128 + 5}, {noteOn, 256 + 100}},
                  {{1, 5, clockMsg}, {2, 100, noteOn}}},
        CycleCase{"NeverAheadOfAnEarlierMessage", true, {{noteOn, 60}, {noteOff, 30}},
                  {{0, 60, noteOn}, {0, 60, noteOff}}},
        CycleCase{"UntimedWaitsBehindATimedOne", true, {{clockMsg, 128 + 7}, {stopMsg, untimed}},
                  {{1, 7, clockMsg}, {1, 7, stopMsg}}},
        CycleCase{"UntimedAloneAtFrameZero", true, {{stopMsg, untimed}}, {{0, 0, stopMsg}}},
        CycleCase{"FarAheadMeansABrokenMappingAndGoesAtOnce", true, {{noteOn, 44100}}, {{0, 0, noteOn}}},
        CycleCase{"WithoutAClockReadingAtOnce", false, {{noteOn, 60}, {clockMsg, 128 + 5}},
                  {{0, 0, noteOn}, {0, 0, clockMsg}}}),
    [](const ::testing::TestParamInfo<CycleCase> &info) { return std::string(info.param.name); });

/* The mapping follows the clocks' offset as the earliest readings show it:
 * a stream clock read late (here by 100 frames) does not move it, nor does a
 * single reading far too early (a frame clock that stepped back between the
 * two readings); a stream clock restarted at 0 is followed once its readings
 * fill a window. */
TEST(JackClockMapping, FollowsTheEarliestReadingsAndARestartedClock)
{
    rig::silenceAudioLibraryNoise();
    rig::JackServer server(rig::kSampleRate, (int)cycleFrames);
    JackMidiOut *jack = midioutput_jack_open("kv-mapping", "out");
    ASSERT_NE(nullptr, jack);
    std::vector<Written> got;
    {
        ServerPause pause(server.pid());
        void *buffer = midioutput_jack_port_buffer(jack, cycleFrames);
        ASSERT_NE(nullptr, buffer);
        auto write_one = [&](double streamFrame, uint32_t cycleStart) {
            ASSERT_EQ(JACKMIDI_QUEUED, midioutput_jack_send(jack, clockMsg.data(), 1, stream_time(streamFrame)));
            midioutput_jack_write_cycle(jack, buffer, cycleFrames, cycleStart);
            for (const Written &w : events_of(buffer, 0))
                got.push_back(w);
        };
        for (uint32_t f : {0u, 441u, 882u})
            midioutput_jack_note_clock(jack, stream_time(f), base + f);
        midioutput_jack_note_clock(jack, stream_time(1000), base + 1100); // read 100 frames late
        midioutput_jack_note_clock(jack, stream_time(1500), base + 1000); // 500 frames too early
        write_one(2000 + 30, base + 2000);
        // The stream clock starts again at 0 at frame base + 10000, read on
        // time, for longer than two windows.
        for (uint32_t f = 10000; f < 10000 + 2 * rig::kSampleRate; f += 441)
            midioutput_jack_note_clock(jack, stream_time(f - 10000), base + f);
        const uint32_t later = 10000 + 2 * rig::kSampleRate;
        write_one(later - 10000 + 64, base + later);
    }
    midioutput_jack_close(jack);
    EXPECT_EQ(std::vector<Written>({{0, 30, clockMsg}, {0, 64, clockMsg}}), got);
}

/* ---- the cycle work in strict seccomp mode ---- */

/* The cycle work, as JACK's process thread runs it, on a thread where the
 * kernel kills the process at any system call but read, write and exit, and
 * where an allocation is made one; every log line would wait for the lock
 * another thread holds. */
[[noreturn]] void run_strict_child(pid_t serverPid, int reportFd)
{
    JackMidiOut *jack = midioutput_jack_open("kv-strict", "out");
    if (!jack)
        _exit(2);
    kill(serverPid, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    strictchild::holdLogLockForever();
    strictchild::logThroughTheHeldLock();
    midioutput_jack_note_clock(jack, 0.0, base);
    const struct {
        Bytes bytes;
        double frame;
    } sends[] = {{noteOff, -50}, {noteOn, 20}, {clockMsg, untimed}, {clockMsg, 128 + 3}};
    for (const auto &s : sends)
        midioutput_jack_send(jack, s.bytes.data(), (int)s.bytes.size(), std::isnan(s.frame) ? NAN : stream_time(s.frame));
    void *buffer = midioutput_jack_port_buffer(jack, cycleFrames);
    uint32_t counts[2] = {0, 0};
    const bool finished = strictchild::runInStrictMode([&] {
        FORBID_ALLOCATION();
        for (int cycle = 0; cycle < 2; cycle++) {
            midioutput_jack_write_cycle(jack, buffer, cycleFrames, base + (uint32_t)cycle * cycleFrames);
            counts[cycle] = jack_midi_get_event_count(buffer);
        }
    });
    kill(serverPid, SIGCONT);
    strictchild::reportAndLinger(reportFd, finished ? std::to_string(counts[0]) + " " + std::to_string(counts[1])
                                                    : strictchild::killed);
}

TEST(JackCycleRealtime, MakesNoSystemCallAndTakesNoLock)
{
#ifdef KORVALA_TSAN
    GTEST_SKIP() << "ThreadSanitizer's runtime makes system calls of its own on the instrumented thread";
#endif
    rig::silenceAudioLibraryNoise();
    rig::JackServer server(rig::kSampleRate, (int)cycleFrames);
    strictchild::ChildReport child;
    ASSERT_NO_FATAL_FAILURE(
        strictchild::runChild([&](int reportFd) { run_strict_child(server.pid(), reportFd); }, &child));
    kill(server.pid(), SIGCONT);
    const std::string &report = child.text;
    ASSERT_FALSE(report.empty()) << "no report from the child (" << child.howItEnded() << ")";
    ASSERT_NE(strictchild::killedLine, report) << "the cycle work made a system call, allocated or waited for a lock";
    // Late Note Off, Note On at 20, the untimed Clock behind it; then the Clock of cycle 1.
    EXPECT_EQ("3 1\n", report);
}

} // namespace
