// The audio writer makes no system call and takes no lock.  It runs in a
// child process on a thread in strict seccomp mode, where the kernel kills
// the process at the first system call other than read, write and exit; a
// wake-up of a waiting consumer (a futex call) or waiting for a lock that
// another thread holds is one.  The locks it must never touch (the log
// handler's, the consumers' mutex, the clock's) are held by another thread
// meanwhile, so taking any of them would be a wait.
#include "engine_test_support.h"
#include "sequencer.h"

#include <gtest/gtest.h>

#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#define KORVALA_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVALA_TSAN 1
#endif
#endif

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

std::mutex logLock;

void locking_log_handler(int, void *, const char *, va_list)
{
    std::lock_guard<std::mutex> hold(logLock);
}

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
    std::atomic<bool> finished{false};
    int accepted = 0, dropped = 0;
};

// The writer's thread: strict mode, then every block.  The kernel ends the
// thread at a forbidden system call, before `finished` is set.
void write_blocks_in_strict_mode(const WriterCase &c, Sequencer_t *seq, WriterResult *result)
{
    float block[blockLength] = {};
    const AudioConsumer &consumer = seq->consumers[0];
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0)
        return;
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
    result->finished.store(true);
    // Strict mode allows this thread's own exit only.
    syscall(SYS_exit, 0);
}

// Child process body; never returns.  Reports "accepted dropped", or
// "killed" when the writer's thread was ended by the kernel.
[[noreturn]] void run_writer_child(const WriterCase &c, int reportFd)
{
    Sequencer_t *seq = sequencer_init();
    if (!seq)
        _exit(2);
    sequencer_register_gettime_cb(seq, nullptr, steady_stream_clock);
    std::atomic<bool> locksHeld{false};
    std::thread sitter([&] {
        std::lock_guard<std::mutex> log(logLock);
        std::unique_lock<std::mutex> consumers(seq->mutex, std::defer_lock);
        std::unique_lock<std::mutex> clock(seq->clockLock, std::defer_lock);
        if (c.holdSequencerLocks) {
            consumers.lock();
            clock.lock();
        }
        locksHeld.store(true);
        for (;;)
            pause();
    });
    sitter.detach();
    while (!locksHeld.load())
        std::this_thread::yield();
    if (sequencer_audio_cons_add(seq, keep_up, nullptr) != 0)
        _exit(2);
    // The consumer is started (and, when it can, waiting) before the first
    // block; from here on every log line would wait for the sitter.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    tc_logmsg_handler = locking_log_handler;

    WriterResult result;
    std::thread writer(write_blocks_in_strict_mode, std::cref(c), seq, &result);
    writer.join();
    char report[64];
    const int length = result.finished.load()
                           ? snprintf(report, sizeof report, "%d %d\n", result.accepted, result.dropped)
                           : snprintf(report, sizeof report, "killed\n");
    if (write(reportFd, report, (size_t)length) != length)
        _exit(4);
    // The consumer and the sitter may hang in what they wait for; the
    // parent ends the process.
    for (;;)
        pause();
}

// What the child reported within the time limit; empty when it died first.
std::string read_report(int fd, int timeoutMs)
{
    std::string text;
    pollfd p{fd, POLLIN, 0};
    while (text.find('\n') == std::string::npos && poll(&p, 1, timeoutMs) > 0) {
        char buffer[64];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, (size_t)got);
    }
    return text;
}

class AudioWriterRealtime : public ::testing::TestWithParam<WriterCase> {};

TEST_P(AudioWriterRealtime, MakesNoSystemCallAndTakesNoLock)
{
#ifdef KORVALA_TSAN
    GTEST_SKIP() << "ThreadSanitizer's runtime makes system calls of its own on the instrumented thread";
#endif
    const WriterCase &c = GetParam();
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        run_writer_child(c, fds[1]);
    }
    close(fds[1]);
    // The writer's blocks take well under a second; the limit is only for a
    // child that hangs.
    const std::string report = read_report(fds[0], 20000);
    close(fds[0]);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_FALSE(report.empty()) << "no report from the child (signal "
                                 << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ", exit "
                                 << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ")";
    ASSERT_NE("killed\n", report) << "the writer made a system call or waited for a lock";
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
