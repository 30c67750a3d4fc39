#include "tempocore.h"
#include "common.h"
#include "sequencer.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <new>
#include <thread>

struct TCCallbackRecord {
    int32_t id;
    void *a;
    void *b;
    TCCallbackRecord *next;
};

struct TempoCore_t {
    /* Read by the audio thread for every block; null while stopped. */
    std::atomic<Sequencer_t *> sequencer{nullptr};
    /* Audio threads currently inside tc_process_audio: the sequencer is
     * released only once none of them can still be using it. */
    std::atomic<int> writersInside{0};
    TCCallbackRecord *callbacks = nullptr;
};

namespace {

/* Takes the sequencer away from the audio thread and waits until a block in
 * progress has been written, so the caller may release it. */
Sequencer_t *detach_sequencer(TempoCore_t *engine)
{
    Sequencer_t *seq = engine->sequencer.exchange(nullptr);
    while (engine->writersInside.load() != 0)
        std::this_thread::yield();
    return seq;
}

void release_callbacks(TempoCore_t *engine)
{
    while (engine->callbacks) {
        TCCallbackRecord *next = engine->callbacks->next;
        delete engine->callbacks;
        engine->callbacks = next;
    }
}

} // namespace

extern "C" {

TempoCore_t *tc_init(int unused, int midiPort)
{
    (void)unused;
    (void)midiPort;
    tc_logmsg(1, "Version %s\n", tc_version_str);
    TempoCore_t *engine = new (std::nothrow) TempoCore_t;
    if (!engine) {
        TEMPOCORE_ERROR_STATUS = 1;
        return nullptr;
    }
    Sequencer_t *seq = init_sequencer();
    if (!seq) {
        delete engine;
        TEMPOCORE_ERROR_STATUS = 1;
        return nullptr;
    }
    engine->sequencer.store(seq);
    return engine;
}

void tc_close(TempoCore_t *engine)
{
    if (!engine)
        return;
    fputs("Closing meterticker..\n", stderr);
    release_callbacks(engine);
    fputs("Closing seq..\n", stderr);
    close_sequencer(detach_sequencer(engine));
    delete engine;
}

int tc_stop(TempoCore_t *engine)
{
    fputs("Closing meterticker!\n", stderr);
    fputs("Closing sequencer!\n", stderr);
    close_sequencer(detach_sequencer(engine));
    return 0;
}

int tc_run(TempoCore_t *engine)
{
    Sequencer_t *seq = init_sequencer();
    if (!seq)
        return 1;
    engine->sequencer.store(seq);
    start_sequencer(seq);
    return 0;
}

int tc_start_sequencer(TempoCore_t *engine)
{
    Sequencer_t *seq = engine->sequencer.load();
    return seq ? start_sequencer(seq) : 1;
}

void tc_process_audio(const float *samples, unsigned long count, TempoCore_t *engine, double time)
{
    engine->writersInside.fetch_add(1);
    Sequencer_t *seq = engine->sequencer.load();
    if (seq)
        sequencer_audio_cb(samples, count, seq, time);
    engine->writersInside.fetch_sub(1);
}

void tc_register_gettime_cb(TempoCore_t *engine, void *udata, gettime_fn fn)
{
    Sequencer_t *seq = engine->sequencer.load();
    if (seq)
        sequencer_register_gettime_cb(seq, udata, fn);
}

int tc_add_callback(TempoCore_t *engine, int id, void *a, void *b)
{
    TCCallbackRecord *record = new (std::nothrow) TCCallbackRecord{id, a, b, engine->callbacks};
    if (!record)
        return 1;
    engine->callbacks = record;
    return 0;
}

} // extern "C"
