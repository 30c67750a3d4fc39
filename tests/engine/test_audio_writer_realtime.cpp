// The audio writer makes no system call and takes no lock.  It runs in a
// child process on a thread in strict seccomp mode, where the kernel kills
// the process at the first system call other than read, write and exit; a
// wake-up of a waiting consumer (a futex call) or waiting for a lock that
// another thread holds is one.  The locks it must never touch (the log
// handler's, the consumers' mutex, the clock's) are held by another thread
// meanwhile, so taking any of them would be a wait.
#include "engine_test_support.h"
#include "sequencer.h"
#include "strict_child.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace {

const int blockLength = 128;

struct WriterCase {
    const char *name;
    // Whether another thread holds the consumers' mutex and the clock's lock:
    // then the consumer cannot take anything and the writer must drop.
    bool holdSequencerLocks;
    int blocks;
    int expectAccepted;
};

void PrintTo(const WriterCase &c, std::ostream *os) { *os << c.name; }

int keep_up(const float *, int, void *, double) { return 0; }

float steady_stream_clock(void *)
{
    return (float)std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Lets a consumer that is woken by the writer go back to waiting; spinning
// on a counter, since the clock may be a system call here.
void spin(long rounds)
{
    std::atomic<long> counter{0};
    for (long i = 0; i < rounds; i++)
        counter.fetch_add(1, std::memory_order_relaxed);
}

struct WriterResult {
    int accepted = 0, dropped = 0;
};

// Every block, on the strict thread.
void write_blocks(const WriterCase &c, Sequencer_t *seq, WriterResult *result)
{
    float block[blockLength] = {};
    const AudioConsumer &consumer = seq->consumers[0];
    for (int b = 0; b < c.blocks; b++) {
        if (sequencer_audio_cb(block, blockLength, seq, b * blockLength / 44100.0) == 0)
            result->accepted++;
        else
            result->dropped++;
        if (!c.holdSequencerLocks) {
            for (long wait = 0; wait < 2000000000L && consumer.readTotal.load() != seq->writeTotal.load(); wait++) {
            }
            spin(200000);
        }
    }
}

// Child process body; never returns.  Reports "accepted dropped", or
// "killed" when the writer's thread was ended by the kernel.
[[noreturn]] void run_writer_child(const WriterCase &c, int reportFd)
{
    Sequencer_t *seq = sequencer_init();
    if (!seq)
        _exit(2);
    sequencer_register_gettime_cb(seq, nullptr, steady_stream_clock);
    if (c.holdSequencerLocks)
        strictchild::holdLogLockForever({&seq->mutex, &seq->clockLock});
    else
        strictchild::holdLogLockForever();
    if (sequencer_audio_cons_add(seq, keep_up, nullptr) != 0)
        _exit(2);
    // The consumer is started (and, when it can, waiting) before the first
    // block; from here on every log line would wait for the sitter.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    strictchild::logThroughTheHeldLock();

    WriterResult result;
    const bool finished = strictchild::runInStrictMode([&] { write_blocks(c, seq, &result); });
    strictchild::reportAndLinger(reportFd, finished ? std::to_string(result.accepted) + " " +
                                                          std::to_string(result.dropped)
                                                    : strictchild::killed);
}

class AudioWriterRealtime : public ::testing::TestWithParam<WriterCase> {};

TEST_P(AudioWriterRealtime, MakesNoSystemCallAndTakesNoLock)
{
#ifdef KORVALA_TSAN
    GTEST_SKIP() << "ThreadSanitizer's runtime makes system calls of its own on the instrumented thread";
#endif
    const WriterCase &c = GetParam();
    strictchild::ChildReport child;
    ASSERT_NO_FATAL_FAILURE(strictchild::runChild([&](int reportFd) { run_writer_child(c, reportFd); }, &child));
    const std::string &report = child.text;
    ASSERT_FALSE(report.empty()) << "no report from the child (" << child.howItEnded() << ")";
    ASSERT_NE(strictchild::killedLine, report) << "the writer made a system call or waited for a lock";
    int accepted = -1, dropped = -1;
    ASSERT_EQ(2, sscanf(report.c_str(), "%d %d", &accepted, &dropped)) << report;
    EXPECT_EQ(c.expectAccepted, accepted);
    EXPECT_EQ(c.blocks - c.expectAccepted, dropped);
}

// A ring of 16384 samples takes 127 blocks of 128 behind a consumer that
// reads nothing.
INSTANTIATE_TEST_SUITE_P(Consumers, AudioWriterRealtime,
                         ::testing::Values(WriterCase{"WaitingConsumerKeepsUp", false, 40, 40},
                                           WriterCase{"StuckConsumerMakesItDrop", true, 200, 127}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
