/* The audio sequencer: hands mono blocks at the input's rate (the meter
 * ticker converts them to the tracker's 44100 Hz) from the audio thread to up
 * to 16 consumer threads through a lock-free ring.
 *
 * Threads: sequencer_audio_cb runs on the audio thread and makes no system
 * call: it never locks, allocates, blocks or wakes anyone.  It publishes
 * each block with a release store; each consumer, on a thread of its own,
 * looks for new samples on its own schedule (one block after the last block
 * it took, by the stream clock) and calls its callback without any sequencer
 * lock held.  Drops are counted by the writer and logged by the consumer
 * threads.  Everything else is called from one control thread.  The clock
 * may be read from any thread.
 */
#ifndef SEQUENCER_H
#define SEQUENCER_H

#include "common.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#define SEQUENCER_SAMPLE_RATE 44100 /* until sequencer_set_sample_rate */
#define SEQUENCER_RING_LENGTH 16384
#define SEQUENCER_MAX_CONSUMERS 16

/* Called with a contiguous stretch of unread samples; time is the consumer
 * time of its first sample (seconds since the first block).  A non-zero
 * result ends this consumer's thread. */
typedef int (*sequencer_audio_cons_fn)(const float *samples, int count, void *udata, double time);

struct Sequencer_t;

struct AudioConsumer {
    Sequencer_t *seq = nullptr;
    int index = 0;
    sequencer_audio_cons_fn callback = nullptr;
    void *udata = nullptr;
    /* Samples this consumer has read in total; ring index = readTotal mod
     * ring length.  Written by its thread, read by the writer. */
    std::atomic<uint64_t> readTotal{0};
    /* The writer keeps room for this slot only while it is active, so an
     * ended or removed consumer never holds it back. */
    std::atomic<bool> active{false};
    std::atomic<bool> stop{false};
    /* Blocks dropped because of this slot and not yet logged: counted by the
     * writer, taken by whichever consumer thread logs them. */
    std::atomic<uint32_t> dropsUnlogged{0};
    bool inUse = false; /* control thread: the slot has a thread to join */
    TCThread thread;
};

struct Sequencer_t {
    std::atomic<int> started{0};
    /* Rate of the blocks written, for the times of the samples in them
     * (control thread writes, while no audio flows). */
    std::atomic<double> sampleRate{SEQUENCER_SAMPLE_RATE};
    std::atomic<double> end_time{0.0};
    std::atomic<double> time_origin{0.0};

    std::mutex clockLock; /* keeps the clock function and its user data paired */
    tc_gettime_fn gettime = nullptr;
    void *gettime_udata = nullptr;
    std::atomic<double> lastClockReading{0.0}; /* what a frozen clock still says */

    float *buffer = nullptr;
    int buflen = 0;
    /* Samples ever written; write_pos = writeTotal mod buflen.  Written only
     * by the audio thread. */
    std::atomic<uint64_t> writeTotal{0};
    /* Length of the last written block, so that consumers know when the next
     * one is due.  Written only by the audio thread. */
    std::atomic<uint32_t> lastBlockLength{0};
    /* Consumer time of ring index 0, per lap (indexed by lap parity): a
     * consumer still reading the previous lap keeps its own time base while
     * the writer starts the next. */
    std::atomic<double> lapTime[2]{{0.0}, {0.0}};

    AudioConsumer consumers[SEQUENCER_MAX_CONSUMERS];
    std::atomic<int> consumer_count{0}; /* slots the writer has to look at */

    /* Consumers sleep on it between looks and are woken through it only to
     * stop; the writer never touches either. */
    std::mutex mutex;
    std::condition_variable cond;
};

Sequencer_t *sequencer_init(void);
/* Stops any consumer still attached, then releases the ring and the record. */
void sequencer_close(Sequencer_t *seq);
int sequencer_start(Sequencer_t *seq);
/* Rate in Hz of the blocks sequencer_audio_cb gets (44100 until set); call
 * before the audio flows. */
void sequencer_set_sample_rate(Sequencer_t *seq, double sampleRate);
/* Shifts the time origin so that consumer times continue after a restart of
 * the stream clock at 0. */
void sequencer_stop(Sequencer_t *seq);

/* Audio thread.  0 when the block was written, 1 when it was dropped because
 * a consumer lacked room (or the block can never fit in the ring). */
int sequencer_audio_cb(const float *samples, unsigned long count, Sequencer_t *seq, double time);

/* 0 on success, 1 when the consumer thread could not be started. */
int sequencer_audio_cons_add(Sequencer_t *seq, sequencer_audio_cons_fn callback, void *udata);
/* Stops and joins every consumer registered with exactly this callback and
 * user data; its slot becomes free for a later consumer. */
void sequencer_audio_cons_rem(Sequencer_t *seq, sequencer_audio_cons_fn callback, void *udata);

void sequencer_register_gettime_cb(Sequencer_t *seq, void *udata, tc_gettime_fn fn);
/* The stream clock in seconds; 0 while no clock is registered. */
double sequencer_get_current_time(Sequencer_t *seq);
/* Ring index of the next block: writeTotal mod ring length. */
int sequencer_write_pos(const Sequencer_t *seq);

void sequencer_sleep_ms(int milliseconds);

#endif
