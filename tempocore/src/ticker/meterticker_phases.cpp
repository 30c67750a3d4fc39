/* The phase callback registry. */
#include "meterticker_internal.h"

/* ---- phase callback registry ---- */

void release_registry(MeterTicker_t *ticker)
{
    PhaseCallback *node = ticker->callbacks.exchange(nullptr);
    while (node) {
        PhaseCallback *next = node->next.load();
        delete node;
        node = next;
    }
}

void call_phase_callbacks(MeterTicker_t *ticker, const double *phases, double sendTime)
{
    tc_sink sink{ticker->midiOut, sendTime};
    int expected = REGISTRY_FREE;
    // Never wait for an unregistration: skip this round instead, the wraps
    // are then seen one round later.
    if (!ticker->guard.compare_exchange_strong(expected, REGISTRY_WALKING))
        return;
    for (PhaseCallback *node = ticker->callbacks.load(std::memory_order_acquire); node;
         node = node->next.load(std::memory_order_acquire)) {
        double phase = phases[node->level];
        double scaled = node->multiplier * phase;
        double x = fmod(scaled, 1.0);
        if (passed_whole_number(node->last, x, node->lastScaled, scaled))
            node->function(node->userData, phase, &sink);
        node->last = x;
        node->lastScaled = scaled;
    }
    ticker->guard.store(REGISTRY_FREE);
}

namespace {

bool level_is_valid(int level) { return level >= 0 && level < METERLEVEL_COUNT; }

} // namespace

/* The earlier of due and the phase callbacks' next wrap; false (due
 * unchanged) while an unregistration owns the registry, as the round skips
 * the callbacks then. */
bool callbacks_due(MeterTicker_t *ticker, const double *phases, double *due)
{
    int expected = REGISTRY_FREE;
    if (!ticker->guard.compare_exchange_strong(expected, REGISTRY_WALKING))
        return false;
    for (PhaseCallback *node = ticker->callbacks.load(std::memory_order_acquire); node;
         node = node->next.load(std::memory_order_acquire))
        *due = std::min(*due, wrap_due(ticker->levels[node->level], phases[node->level], node->multiplier, 0.0));
    ticker->guard.store(REGISTRY_FREE);
    return true;
}

void meterticker_register_phase_cb(MeterTicker_t *ticker, int level, void *udata, tc_phase_cb_fn fn)
{
    if (!level_is_valid(level)) {
        tc_logmsg(2, "MeterTicker: phase callback for unknown level %d ignored", level);
        return;
    }
    PhaseCallback *node = new PhaseCallback;
    node->level = level;
    node->multiplier = callbackMultiplier[level];
    node->function = fn;
    node->userData = udata;
    // Complete before linked: the timer thread sees the old or the new list.
    std::atomic<PhaseCallback *> *link = &ticker->callbacks;
    while (PhaseCallback *next = link->load())
        link = &next->next;
    link->store(node, std::memory_order_release);
}

void meterticker_unregister_phase_cb(MeterTicker_t *ticker, void *udata)
{
    int expected = REGISTRY_FREE;
    while (!ticker->guard.compare_exchange_weak(expected, REGISTRY_CHANGING)) {
        expected = REGISTRY_FREE;
        std::this_thread::yield();
    }
    std::atomic<PhaseCallback *> *link = &ticker->callbacks;
    while (PhaseCallback *node = link->load()) {
        if (node->userData == udata) {
            link->store(node->next.load());
            delete node;
            break;
        }
        link = &node->next;
    }
    ticker->guard.store(REGISTRY_FREE);
}
