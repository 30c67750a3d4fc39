// Proving that real-time work makes no system call and takes no lock: the work runs in a
// child process on a thread in strict seccomp mode, where the kernel ends the thread at the
// first system call other than read, write and exit; the locks it must never touch are held
// by another thread meanwhile, so taking one would be a wait (a futex call). The child
// writes one line of report to a pipe, and the parent ends it.
//
//   strictchild::ChildReport child;
//   ASSERT_NO_FATAL_FAILURE(strictchild::runChild([&](int reportFd) {
//       strictchild::holdLogLockForever();
//       strictchild::logThroughTheHeldLock();
//       int done = 0;
//       const bool finished = strictchild::runInStrictMode([&] { done = work(); });
//       strictchild::reportAndLinger(reportFd, finished ? std::to_string(done) : strictchild::killed);
//   }, &child));
//   ASSERT_FALSE(child.text.empty()) << "no report from the child (" << child.howItEnded() << ")";
//   ASSERT_NE(strictchild::killedLine, child.text);
#ifndef KORVALA_TESTS_STRICT_CHILD_H
#define KORVALA_TESTS_STRICT_CHILD_H

#include "tempocore.h"

#include <gtest/gtest.h>

#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define KORVALA_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVALA_TSAN 1
#endif
#endif

namespace strictchild {

// What the child reports when the kernel ended the strict thread.
inline const char *const killed = "killed";
inline const std::string killedLine = std::string(killed) + "\n";

// The lock the log handler below takes; holdLogLockForever() keeps it on another thread.
inline std::mutex logLock;

inline void locking_log_handler(int, void *, const char *, va_list)
{
    std::lock_guard<std::mutex> hold(logLock);
}

// Takes the log lock and `more` on a thread of its own and keeps them until the process
// ends; returns once they are held.
inline void holdLogLockForever(const std::vector<std::mutex *> &more = {})
{
    std::atomic<bool> held{false};
    std::thread sitter([&held, more] {
        std::lock_guard<std::mutex> log(logLock);
        for (std::mutex *lock : more)
            lock->lock();
        held.store(true);
        for (;;)
            pause();
    });
    sitter.detach();
    while (!held.load())
        std::this_thread::yield();
}

// From here on every log line of the engine waits for the log lock.
inline void logThroughTheHeldLock() { tc_logmsg_handler = locking_log_handler; }

// Runs `work` on a thread in strict mode; true when it ran to its end, false when the kernel
// ended the thread (at a forbidden system call) or strict mode could not be entered.
inline bool runInStrictMode(const std::function<void()> &work)
{
    std::atomic<bool> finished{false};
    std::thread strict([&] {
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0)
            return;
        work();
        finished.store(true);
        // Strict mode allows this thread's own exit only.
        syscall(SYS_exit, 0);
    });
    strict.join();
    return finished.load();
}

// Writes the report line and waits: what the child left running (a consumer, the sitter)
// may hang in what it waits for, so the parent ends the process.
[[noreturn]] inline void reportAndLinger(int reportFd, const std::string &report)
{
    const std::string line = report + "\n";
    if (write(reportFd, line.data(), line.size()) != (ssize_t)line.size())
        _exit(4);
    for (;;)
        pause();
}

struct ChildReport {
    std::string text; // the report line with its newline; empty when the child died first
    int status = 0;   // as waitpid gave it

    std::string howItEnded() const
    {
        return "signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0) + ", exit " +
               std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
};

// What the child reported within the time limit.
inline std::string read_report(int fd, int timeoutMs)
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

// Forks a child that runs `child` with the write end of its report pipe (it must not
// return: reportAndLinger() or _exit), reads its report, then kills it. The work takes well
// under a second; the time limit is only for a child that hangs.
inline void runChild(const std::function<void(int reportFd)> &child, ChildReport *report, int timeoutMs = 20000)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        child(fds[1]);
        _exit(3);
    }
    close(fds[1]);
    report->text = read_report(fds[0], timeoutMs);
    close(fds[0]);
    kill(pid, SIGKILL);
    ASSERT_EQ(pid, waitpid(pid, &report->status, 0));
}

} // namespace strictchild

#endif
