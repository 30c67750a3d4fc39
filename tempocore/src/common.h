/* Engine-internal helpers: logging (declared in tempocore.h) and the thread
 * wrapper every engine thread runs in. */
#ifndef TC_COMMON_H
#define TC_COMMON_H

#include "tempocore.h"

#include <condition_variable>
#include <mutex>
#include <pthread.h>

/* A POSIX thread that reports when its entry function has returned, so that
 * whoever stops it can wait a bounded time for a clean exit before falling
 * back to cancellation. */
struct TCThread {
    pthread_t handle{};
    bool started = false;
    std::mutex finishLock;
    std::condition_variable finishCv;
    bool finished = false;
    void *(*entry)(void *) = nullptr;
    void *arg = nullptr;
};

/* Starts entry(arg) on a new thread; 0 or the system's error number. */
int tc_thread_start(TCThread *thread, void *(*entry)(void *), void *arg);

/* A JACK client opened after its server went away unmaps that server's shared
 * memory, which every other client of the lost server in this process still
 * reads when asked for the time: a stream clock read then crashes inside
 * libjack.  So the shutdown callbacks note the loss, every JACK client open
 * first calls tc_prepare_jack_client_open (tempocore.h), which after a loss
 * freezes the stream clock and waits until no thread reads it any more, and
 * clock readers go through the gate below. */
void tc_note_jack_server_lost(void);
/* True: the stream clock may be read; then tc_stream_clock_leave must follow.
 * False: it is frozen, use the last reading. */
bool tc_stream_clock_enter(void);
void tc_stream_clock_leave(void);
/* A new stream clock: readings may go to it again. */
void tc_stream_clock_thaw(void);

/* Names the calling thread (at most 15 characters are kept), so that top, perf and the
 * benchmarks tell the engine's threads apart. */
void tc_thread_set_name(const char *name);

enum TCJoinResult {
    TC_JOIN_CLEAN = 0,     /* the thread returned by itself */
    TC_JOIN_CANCELLED = 1, /* it did not return within the grace time and was cancelled */
    TC_JOIN_FAILED = 2,    /* the system refused to cancel or join it */
    TC_JOIN_ABANDONED = 3  /* it did not end even when cancelled and was left running, detached */
};

/* Waits up to graceMs for the thread to return (the caller has already asked
 * it to stop and woken it), then joins it.  Cancellation is the last resort
 * for a thread stuck in a call that never returns.  exitValue may be null. */
TCJoinResult tc_thread_join(TCThread *thread, int graceMs, void **exitValue);

/* tc_thread_join for a stop that must not hang: a cancelled thread gets
 * cancelGraceMs to end, and one still running then (stuck in a call that is
 * no cancellation point) is detached and TC_JOIN_ABANDONED returned. The
 * caller must then leave alone everything that thread may still use. */
TCJoinResult tc_thread_join_bounded(TCThread *thread, int graceMs, int cancelGraceMs, void **exitValue);

#endif
