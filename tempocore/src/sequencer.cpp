#include "sequencer.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

namespace {

/* How long a stopping consumer may take to finish the callback in progress
 * before it is cancelled. */
const int consumerStopGraceMs = 2000;
/* The writer is called a little after the moment its block is due (the
 * audio server's period and scheduling): a consumer looks this long after
 * that moment, so that it usually finds the block there. */
const double consumerLookSlackBlocks = 0.25;
/* While no block comes (stream stopped, writer late) the pause between
 * looks doubles from two blocks up to this. */
const double consumerIdleLookSeconds = 0.02;
/* Samples a consumer lets gather before it takes them: two of the tracker's
 * hops of 512 samples, one whole spectral frame.  The tracker makes an
 * estimate every half second, so taking its input more often would cost
 * wake-ups and nothing else (an estimate is at most this much later). */
const double consumerBatchSeconds = 1024.0 / SEQUENCER_SAMPLE_RATE;
/* Block length assumed before the first block. */
const double defaultBlockSeconds = 128.0 / SEQUENCER_SAMPLE_RATE;

// The writer's fields are read here without locks; none may hide one.
static_assert(std::atomic<uint64_t>::is_always_lock_free, "lock-free ring position");
static_assert(std::atomic<uint32_t>::is_always_lock_free, "lock-free counters");
static_assert(std::atomic<double>::is_always_lock_free, "lock-free times");
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "lock-free flags");

double last_block_seconds(const Sequencer_t &seq)
{
    const uint32_t length = seq.lastBlockLength.load(std::memory_order_relaxed);
    return length > 0 ? (double)length / seq.sampleRate.load(std::memory_order_relaxed) : defaultBlockSeconds;
}

/* The stream clock, or false while none is registered.  While the clock is
 * frozen (its JACK server went away) the last reading stands. */
bool read_clock(Sequencer_t &seq, double *now)
{
    tc_gettime_fn fn;
    void *udata;
    {
        std::lock_guard<std::mutex> hold(seq.clockLock);
        fn = seq.gettime;
        udata = seq.gettime_udata;
    }
    if (!fn)
        return false;
    if (!tc_stream_clock_enter()) {
        *now = seq.lastClockReading.load(std::memory_order_relaxed);
        return true;
    }
    *now = (double)fn(udata);
    tc_stream_clock_leave();
    seq.lastClockReading.store(*now, std::memory_order_relaxed);
    return true;
}

/* How long a consumer that has everything written so far sleeps before it
 * looks again.  emptyLooks counts its looks in a row that found nothing. */
double consumer_pause_seconds(Sequencer_t &seq, int emptyLooks)
{
    const double block = last_block_seconds(seq);
    if (emptyLooks > 0)
        return std::min(consumerIdleLookSeconds, block * (double)(1u << std::min(emptyLooks, 16)));
    const double slack = block * consumerLookSlackBlocks;
    double now = 0.0;
    if (!seq.started.load(std::memory_order_relaxed) || !read_clock(seq, &now))
        return block + slack;
    // The writer is called at its block's time, so the next block is due
    // one block after the last one: at its end time.  The writer's block
    // times and the registered clock share the stream's time base; a clock
    // that disagrees (restarted, or another base) can only make the pause
    // shorter than one block plus the slack.
    const double nextBlockDue = seq.end_time.load(std::memory_order_relaxed);
    const double pause = nextBlockDue + slack - now;
    return std::max(0.0, std::min(pause, block + slack));
}

/* Logs the drops the writer has counted since the last call, one line per
 * dropped block as the writer would have, but on a consumer thread. */
void log_drops(Sequencer_t &seq)
{
    const int slots = seq.consumer_count.load(std::memory_order_acquire);
    for (int i = 0; i < slots; i++) {
        uint32_t drops = seq.consumers[i].dropsUnlogged.exchange(0, std::memory_order_relaxed);
        while (drops-- > 0)
            tc_logmsg(0, "Dropping audio, processing thread %d too slow", i);
    }
}

/* How long a consumer that holds `missing` samples less than a batch sleeps:
 * until the block that completes the batch is due. */
double batch_pause_seconds(Sequencer_t &seq, uint64_t missing)
{
    const uint32_t length = seq.lastBlockLength.load(std::memory_order_relaxed);
    const double block = last_block_seconds(seq);
    const double rate = seq.sampleRate.load(std::memory_order_relaxed);
    const uint64_t blockSamples = length > 0 ? length : (uint64_t)(defaultBlockSeconds * rate);
    const double blocks = (double)((missing + blockSamples - 1) / blockSamples);
    const double slack = block * consumerLookSlackBlocks;
    const double longest = blocks * block + slack;
    double now = 0.0;
    if (!read_clock(seq, &now))
        return longest;
    const double due = seq.end_time.load(std::memory_order_relaxed) + (blocks - 1.0) * block + slack;
    return std::max(0.0, std::min(due - now, longest));
}

/* Sleeps until a batch of samples is there, or fewer once the writer has
 * written nothing over a whole pause (the stream stopped or falls behind),
 * or until the consumer is stopped. */
void wait_for_samples(AudioConsumer &slot, Sequencer_t &seq)
{
    const uint64_t batch = (uint64_t)(consumerBatchSeconds * seq.sampleRate.load(std::memory_order_relaxed));
    int emptyLooks = 0;
    uint64_t writtenAtLastLook = 0;
    bool looked = false;
    while (!slot.stop.load()) {
        const uint64_t written = seq.writeTotal.load(std::memory_order_acquire);
        const uint64_t unread = written - slot.readTotal.load(std::memory_order_relaxed);
        if (unread >= batch || (unread > 0 && looked && written == writtenAtLastLook))
            return;
        // Having just taken everything, the consumer sleeps until the block
        // that completes the next batch, not until the next block: one look
        // per batch while the stream runs.  Only a look that found nothing
        // falls back to the shorter, growing pauses.
        const double pause = unread > 0 || (emptyLooks == 0 && seq.started.load(std::memory_order_relaxed))
                                 ? batch_pause_seconds(seq, batch - unread)
                                 : consumer_pause_seconds(seq, emptyLooks);
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(pause));
        {
            std::unique_lock<std::mutex> hold(seq.mutex);
            seq.cond.wait_until(hold, until, [&slot] { return slot.stop.load(); });
        }
        log_drops(seq);
        writtenAtLastLook = written;
        looked = true;
        emptyLooks = unread > 0 ? 0 : emptyLooks + 1;
    }
}

void *audio_cons_thread(void *arg)
{
    tc_thread_set_name("tc-consumer");
    AudioConsumer &slot = *static_cast<AudioConsumer *>(arg);
    Sequencer_t &seq = *slot.seq;
    const uint64_t buflen = (uint64_t)seq.buflen;
    tc_logmsg(0, "Audio consumer thread %d", slot.index);
    for (;;) {
        wait_for_samples(slot, seq);
        if (slot.stop.load())
            break;
        const uint64_t written = seq.writeTotal.load(std::memory_order_acquire);
        const uint64_t readTotal = slot.readTotal.load(std::memory_order_relaxed);
        const uint64_t start = readTotal % buflen;
        const uint64_t count = std::min(written - readTotal, buflen - start);
        const double time = (double)start / seq.sampleRate.load(std::memory_order_relaxed) +
                            seq.lapTime[(readTotal / buflen) & 1].load(std::memory_order_relaxed);
        int result = slot.callback(seq.buffer + start, (int)count, slot.udata, time);
        if (result != 0) {
            tc_logmsg(0, "audio consumer callback returned: %d. Exiting processing thread.", result);
            slot.active.store(false);
            break;
        }
        // Release: the writer may overwrite these samples only after the
        // callback has finished with them.
        slot.readTotal.store(readTotal + count, std::memory_order_release);
        log_drops(seq);
    }
    return nullptr;
}

void stop_consumer(Sequencer_t *seq, AudioConsumer &slot)
{
    {
        std::lock_guard<std::mutex> hold(seq->mutex);
        slot.stop.store(true);
    }
    seq->cond.notify_all();
    TCJoinResult joined = tc_thread_join(&slot.thread, consumerStopGraceMs, nullptr);
    if (joined == TC_JOIN_CANCELLED)
        tc_logmsg(2, "Sequencer: processing thread %d did not stop and was cancelled", slot.index);
    else if (joined == TC_JOIN_FAILED)
        tc_logmsg(0, "Sequencer: canceling processing thread failed");
    slot.active.store(false);
    slot.inUse = false;
    slot.callback = nullptr;
    slot.udata = nullptr;
}

} // namespace

Sequencer_t *sequencer_init(void)
{
    Sequencer_t *seq = new (std::nothrow) Sequencer_t;
    if (!seq) {
        tc_logmsg(3, "memory allocation failed");
        return nullptr;
    }
    seq->buffer = new (std::nothrow) float[SEQUENCER_RING_LENGTH]();
    if (!seq->buffer) {
        delete seq;
        tc_logmsg(3, "memory allocation failed");
        return nullptr;
    }
    seq->buflen = SEQUENCER_RING_LENGTH;
    for (int i = 0; i < SEQUENCER_MAX_CONSUMERS; i++) {
        seq->consumers[i].seq = seq;
        seq->consumers[i].index = i;
    }
    return seq;
}

void sequencer_close(Sequencer_t *seq)
{
    if (!seq)
        return;
    for (AudioConsumer &slot : seq->consumers)
        if (slot.inUse)
            stop_consumer(seq, slot);
    log_drops(*seq);
    delete[] seq->buffer;
    delete seq;
    tc_logmsg(0, "Sequencer: closed");
}

void sequencer_set_sample_rate(Sequencer_t *seq, double sampleRate)
{
    if (sampleRate > 0)
        seq->sampleRate.store(sampleRate, std::memory_order_relaxed);
}

int sequencer_start(Sequencer_t *seq)
{
    (void)seq;
    tc_logmsg(0, "sequencer started");
    return 0;
}

void sequencer_stop(Sequencer_t *seq)
{
    tc_logmsg(0, "Sequencer: stopping sequencer");
    seq->time_origin.store(seq->time_origin.load() - seq->end_time.load());
    seq->end_time.store(0.0);
    tc_logmsg(0, "Sequencer: closing portaudio stream");
}

int sequencer_audio_cb(const float *samples, unsigned long count, Sequencer_t *seq, double time)
{
    const uint64_t buflen = (uint64_t)seq->buflen;
    const double rate = seq->sampleRate.load(std::memory_order_relaxed);
    // One sample always stays empty, so a full ring cannot look empty.
    if (count >= buflen)
        return 1;
    const uint64_t written = seq->writeTotal.load(std::memory_order_relaxed);
    if (!seq->started.load(std::memory_order_relaxed)) {
        seq->time_origin.store(seq->time_origin.load(std::memory_order_relaxed) + time,
                               std::memory_order_relaxed);
        seq->started.store(1, std::memory_order_relaxed);
    }

    bool dropped = false;
    const int slots = seq->consumer_count.load(std::memory_order_acquire);
    for (int i = 0; i < slots; i++) {
        AudioConsumer &slot = seq->consumers[i];
        if (!slot.active.load(std::memory_order_acquire))
            continue;
        const uint64_t unread = written - slot.readTotal.load(std::memory_order_acquire);
        assert(unread < buflen && "free >= 0");
        const uint64_t room = buflen - 1 - unread;
        if (room < count) {
            // Counted, not logged: formatting and the log handler's locks
            // belong on a consumer thread.
            slot.dropsUnlogged.fetch_add(1, std::memory_order_relaxed);
            dropped = true;
        }
    }
    if (dropped)
        return 1;

    const double origin = seq->time_origin.load(std::memory_order_relaxed);
    const uint64_t pos = written % buflen;
    const uint64_t lap = written / buflen;
    if (pos == 0)
        seq->lapTime[lap & 1].store(time - origin, std::memory_order_relaxed);
    const uint64_t beforeEnd = std::min<uint64_t>(count, buflen - pos);
    memcpy(seq->buffer + pos, samples, beforeEnd * sizeof(float));
    if (beforeEnd < count) {
        // A block that does not fit before the ring's end continues at index 0,
        // which then starts the next lap.
        seq->lapTime[(lap + 1) & 1].store(time + (double)beforeEnd / rate - origin,
                                          std::memory_order_relaxed);
        memcpy(seq->buffer, samples + beforeEnd, (count - beforeEnd) * sizeof(float));
    }
    seq->end_time.store(time + (double)count / rate, std::memory_order_relaxed);
    seq->lastBlockLength.store((uint32_t)count, std::memory_order_relaxed);
    // No wake-up: consumers look on their own schedule, so publishing the
    // block is this one store.
    seq->writeTotal.store(written + count, std::memory_order_release);
    return 0;
}

int sequencer_audio_cons_add(Sequencer_t *seq, sequencer_audio_cons_fn callback, void *udata)
{
    int index = 0;
    while (index < SEQUENCER_MAX_CONSUMERS && seq->consumers[index].inUse)
        index++;
    assert(index < SEQUENCER_MAX_CONSUMERS && "consumer_count < 16");
    if (index >= SEQUENCER_MAX_CONSUMERS)
        return 1;
    AudioConsumer &slot = seq->consumers[index];
    slot.callback = callback;
    slot.udata = udata;
    slot.stop.store(false);
    // A new consumer starts where the writer is now: what the ring holds was
    // written before it existed.
    slot.readTotal.store(seq->writeTotal.load(std::memory_order_acquire));
    slot.active.store(true, std::memory_order_release);
    if (seq->consumer_count.load() < index + 1)
        seq->consumer_count.store(index + 1, std::memory_order_release);
    int err = tc_thread_start(&slot.thread, audio_cons_thread, &slot);
    if (err != 0) {
        tc_logmsg(3, "tempocore: thread creation failed: %s", strerror(err));
        slot.active.store(false);
        slot.callback = nullptr;
        slot.udata = nullptr;
        return 1;
    }
    slot.inUse = true;
    tc_logmsg(0, "created audio consumer thread %d", index);
    return 0;
}

void sequencer_audio_cons_rem(Sequencer_t *seq, sequencer_audio_cons_fn callback, void *udata)
{
    for (AudioConsumer &slot : seq->consumers) {
        if (!slot.inUse || slot.callback != callback || slot.udata != udata)
            continue;
        tc_logmsg(0, "Sequencer: removing sequencer audio callback");
        stop_consumer(seq, slot);
    }
}

void sequencer_register_gettime_cb(Sequencer_t *seq, void *udata, tc_gettime_fn fn)
{
    {
        std::lock_guard<std::mutex> hold(seq->clockLock);
        seq->gettime = fn;
        seq->gettime_udata = udata;
    }
    if (fn)
        tc_stream_clock_thaw();
}

double sequencer_get_current_time(Sequencer_t *seq)
{
    double now = 0.0;
    return read_clock(*seq, &now) ? now : 0.0;
}

int sequencer_write_pos(const Sequencer_t *seq)
{
    return (int)(seq->writeTotal.load(std::memory_order_acquire) % (uint64_t)seq->buflen);
}

void sequencer_sleep_ms(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::microseconds((long long)milliseconds * 1000));
}
