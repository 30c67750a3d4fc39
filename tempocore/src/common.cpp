#include "common.h"

#include <atomic>
#include <thread>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>

extern "C" {
tc_logmsg_handler_t tc_logmsg_handler = nullptr;
void *tc_logmsg_handler_udata = nullptr;

void tc_logmsg(int level, const char *fmt, ...)
{
    // Copied once, so the pointer tested is the pointer called even if the global changes in
    // between.
    tc_logmsg_handler_t handler = tc_logmsg_handler;
    if (!handler)
        return;
    va_list args;
    va_start(args, fmt);
    handler(level, tc_logmsg_handler_udata, fmt, args);
    va_end(args);
}

void tc_logmsg_stderr(int level, void *udata, const char *fmt, va_list args)
{
    (void)udata;
    const char *kind = level == 2 ? " Warning" : level == 3 ? " Error" : "";
    // One buffer and one write, so lines from different engine threads do
    // not interleave.
    char line[1024];
    int used = snprintf(line, sizeof line, "Tempocore%s: ", kind);
    if (used < 0)
        return;
    // One byte less than the space left is offered, reserving room for the newline.
    int body = vsnprintf(line + used, sizeof line - used - 1, fmt, args);
    if (body < 0)
        body = 0;
    // vsnprintf returns the length the full text would have had, so a long message must be cut. A
    // body of 2000 gives length 1022, the newline goes at index 1022, and 1023 bytes are written.
    size_t length = used + (size_t)body;
    if (length > sizeof line - 2)
        length = sizeof line - 2;
    line[length++] = '\n';
    fwrite(line, 1, length, stderr);
}
}

namespace {

void *tc_thread_trampoline(void *arg)
{
    TCThread *thread = static_cast<TCThread *>(arg);
    void *result = thread->entry(thread->arg);
    {
        std::lock_guard<std::mutex> hold(thread->finishLock);
        thread->finished = true;
    }
    thread->finishCv.notify_all();
    return result;
}

std::atomic<bool> jackServerLost{false};
std::atomic<bool> streamClockFrozen{false};
std::atomic<int> streamClockReaders{0};
/* A reader is inside a libjack time call that returns at once; one that does
 * not (a stuck library) must not hold up the open for good. */
constexpr auto clockReadersGrace = std::chrono::milliseconds(500);
} // namespace

void tc_note_jack_server_lost(void) { jackServerLost.store(true); }

void tc_prepare_jack_client_open(void)
{
    if (!jackServerLost.load())
        return;
    // The flag is raised before the count is read, while readers raise the count before reading
    // the flag. Whichever comes first, either the reader sees the freeze or this loop sees the
    // reader.
    streamClockFrozen.store(true);
    const auto giveUp = std::chrono::steady_clock::now() + clockReadersGrace;
    while (streamClockReaders.load() != 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
}

bool tc_stream_clock_enter(void)
{
    streamClockReaders.fetch_add(1);
    if (!streamClockFrozen.load())
        return true;
    // A refused reader has already been uncounted, so only a caller that got true may call
    // tc_stream_clock_leave.
    streamClockReaders.fetch_sub(1);
    return false;
}

void tc_stream_clock_leave(void) { streamClockReaders.fetch_sub(1); }

void tc_stream_clock_thaw(void)
{
    jackServerLost.store(false);
    streamClockFrozen.store(false);
}

void tc_thread_set_name(const char *name)
{
    // Linux allows 15 characters plus the terminator and rejects longer names, so snprintf cuts
    // them.
    char shortName[16];
    std::snprintf(shortName, sizeof shortName, "%s", name);
    pthread_setname_np(pthread_self(), shortName);
}

int tc_thread_start(TCThread *thread, void *(*entry)(void *), void *arg)
{
    thread->entry = entry;
    thread->arg = arg;
    // Reset before the thread exists, as it may finish before pthread_create returns. The struct
    // is also the trampoline's argument, so it must outlive the thread.
    thread->finished = false;
    int err = pthread_create(&thread->handle, nullptr, tc_thread_trampoline, thread);
    thread->started = err == 0;
    return err;
}

TCJoinResult tc_thread_join(TCThread *thread, int graceMs, void **exitValue)
{
    if (!thread->started)
        return TC_JOIN_FAILED;
    bool finished;
    {
        std::unique_lock<std::mutex> hold(thread->finishLock);
        finished = thread->finishCv.wait_for(hold, std::chrono::milliseconds(graceMs),
                                             [thread] { return thread->finished; });
    }
    TCJoinResult result = TC_JOIN_CLEAN;
    if (!finished) {
        // Cancellation is normally acted on only at a cancellation point, so the pthread_join
        // below can still block without limit; tc_thread_join_bounded limits that wait.
        if (pthread_cancel(thread->handle) != 0)
            return TC_JOIN_FAILED;
        result = TC_JOIN_CANCELLED;
    }
    void *value = nullptr;
    if (pthread_join(thread->handle, &value) != 0)
        return TC_JOIN_FAILED;
    thread->started = false;
    if (exitValue)
        *exitValue = value;
    return result;
}

TCJoinResult tc_thread_join_bounded(TCThread *thread, int graceMs, int cancelGraceMs, void **exitValue)
{
    if (!thread->started)
        return TC_JOIN_FAILED;
    bool finished;
    {
        std::unique_lock<std::mutex> hold(thread->finishLock);
        finished = thread->finishCv.wait_for(hold, std::chrono::milliseconds(graceMs),
                                             [thread] { return thread->finished; });
    }
    // finished is already set, so a grace of 0 goes straight to the join.
    if (finished)
        return tc_thread_join(thread, 0, exitValue);
    if (pthread_cancel(thread->handle) != 0)
        return TC_JOIN_FAILED;
    struct timespec deadline;
    // pthread_timedjoin_np takes an absolute CLOCK_REALTIME time, not a duration.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += cancelGraceMs / 1000;
    deadline.tv_nsec += (long)(cancelGraceMs % 1000) * 1000000L;
    // Nanoseconds must stay below one second: 1500 ms from 10.7 s gives 11 s plus 1.2 s, carried
    // to 12.2 s.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    void *value = nullptr;
    const int joined = pthread_timedjoin_np(thread->handle, &value, &deadline);
    if (joined == ETIMEDOUT) {
        // Detaching lets the system reclaim the thread whenever it ends. Should its entry still
        // return, the trampoline writes to this struct, so an abandoned TCThread must stay
        // allocated.
        pthread_detach(thread->handle);
        thread->started = false;
        return TC_JOIN_ABANDONED;
    }
    if (joined != 0)
        return TC_JOIN_FAILED;
    thread->started = false;
    if (exitValue)
        *exitValue = value;
    return TC_JOIN_CANCELLED;
}
