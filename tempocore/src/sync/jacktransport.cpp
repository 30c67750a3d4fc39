#include "jacktransport.h"

#include "clockmap.h"
#include "common.h"

#include <jack/jack.h>
#include <jack/transport.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

namespace {

/* Readers retry this often when the timer thread is writing; after that
 * they keep the position they had. */
const int gridReadAttempts = 4;
/* How often the watch asks for the timebase back when another client may
 * have taken it and given it up again. */
const auto timebaseWatchInterval = std::chrono::milliseconds(250);

/* The grid the timer thread publishes to the timebase callback: each field
 * an atomic, the whole guarded by a sequence number (odd while writing), so
 * the callback never waits and never sees half of an update. */
struct SharedGrid {
    std::atomic<unsigned> sequence{0};
    std::atomic<double> beatMicros{0};
    std::atomic<double> periodMicros{0};
    std::atomic<long long> gridBeat{0};
    std::atomic<int> quantum{0};
    std::atomic<double> bpm{0};
};

} // namespace

struct JackTransport_t {
    jack_client_t *client = nullptr;
    SharedGrid grid;
    std::atomic<int> serverGone{0};
    /* Timebase callbacks running now: closing waits for the last to leave. */
    std::atomic<int> timebaseRounds{0};
    /* The watch: a thread of its own, since asking the server blocks. */
    std::thread watch;
    std::mutex watchLock;
    std::condition_variable watchWake;
    bool watchStop = false; /* under watchLock */
    /* Process thread only: the last consistent grid. */
    JackTransportGrid seen{};
    /* Timer thread only. */
    ClockMap_t toJack;
    bool rolling = false;
};

namespace {

/* Closing may free the record only once the last timebase callback has left
 * it. jack_deactivate waits for the cycle that runs, but inside libjack,
 * where neither the code nor the thread sanitizer can see it; this count
 * makes the hand-over our own. */
class TimebaseRound
{
public:
    explicit TimebaseRound(std::atomic<int> &rounds) : rounds(rounds) { rounds.fetch_add(1, std::memory_order_acquire); }
    ~TimebaseRound() { rounds.fetch_sub(1, std::memory_order_release); }
    TimebaseRound(const TimebaseRound &) = delete;
    TimebaseRound &operator=(const TimebaseRound &) = delete;

private:
    std::atomic<int> &rounds;
};

/* How long closing waits for a timebase callback still running after the
 * client was deactivated (which libjack should not allow) before it leaves
 * the record allocated rather than free it under the callback. */
const int timebaseLeaveWaitMs = 1000;

bool timebase_left(JackTransport_t *transport)
{
    for (int waited = 0; transport->timebaseRounds.load(std::memory_order_acquire) != 0; waited++) {
        if (waited == timebaseLeaveWaitMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void publish_grid(SharedGrid *shared, const JackTransportGrid &grid)
{
    shared->sequence.fetch_add(1); // odd: writing
    shared->beatMicros.store(grid.beatMicros);
    shared->periodMicros.store(grid.periodMicros);
    shared->gridBeat.store(grid.gridBeat);
    shared->quantum.store(grid.quantum);
    shared->bpm.store(grid.bpm);
    shared->sequence.fetch_add(1);
}

bool read_grid(const SharedGrid *shared, JackTransportGrid *grid)
{
    for (int attempt = 0; attempt < gridReadAttempts; attempt++) {
        const unsigned before = shared->sequence.load();
        if (before & 1u)
            continue;
        JackTransportGrid copy;
        copy.beatMicros = shared->beatMicros.load();
        copy.periodMicros = shared->periodMicros.load();
        copy.gridBeat = shared->gridBeat.load();
        copy.quantum = shared->quantum.load();
        copy.bpm = shared->bpm.load();
        if (shared->sequence.load() == before) {
            *grid = copy;
            return true;
        }
    }
    return false;
}

void timebase(jack_transport_state_t, jack_nframes_t, jack_position_t *pos, int, void *arg)
{
    JackTransport_t *transport = static_cast<JackTransport_t *>(arg);
    const TimebaseRound round(transport->timebaseRounds);
    read_grid(&transport->grid, &transport->seen);
    const JackTransportGrid &grid = transport->seen;
    if (grid.quantum < 1 || !(grid.periodMicros > 0))
        return; // no estimate yet: the position stays without BBT
    // The position is that of the cycle's first frame; pos->frame is the
    // transport's count, not the server's frame clock.
    const jack_nframes_t cycleStart = jack_last_frame_time(transport->client);
    const JackTransportBarBeatTick bbt =
        jacktransport_bbt_at(&grid, (double)jack_frames_to_time(transport->client, cycleStart));
    pos->valid = JackPositionBBT;
    pos->bar = bbt.bar;
    pos->beat = bbt.beat;
    pos->tick = bbt.tick;
    pos->bar_start_tick = bbt.barStartTick;
    pos->beats_per_bar = (float)grid.quantum;
    pos->beat_type = 4.0f;
    pos->ticks_per_beat = JACKTRANSPORT_TICKS_PER_BEAT;
    pos->beats_per_minute = grid.bpm;
}

void server_shutdown(void *arg)
{
    static_cast<JackTransport_t *>(arg)->serverGone.store(1);
    tc_note_jack_server_lost();
}

double jack_seconds() { return (double)jack_get_time() * 1e-6; }

void pair_clocks(JackTransport_t *transport, const SyncRound *round)
{
    const double before = jack_seconds();
    const double stream = round->streamClock(round->streamClockData);
    const double after = jack_seconds();
    clockmap_add_pair(&transport->toJack, before, stream, after);
}

void set_rolling(JackTransport_t *transport, bool on)
{
    if (transport->rolling == on || transport->serverGone.load())
        return;
    transport->rolling = on;
    if (on)
        jack_transport_start(transport->client);
    else
        jack_transport_stop(transport->client);
}

/* JACK tells a timebase master nothing when another client takes the
 * timebase or gives it up.  Asking for it conditionally takes it only when no
 * other client has it (and is a no-op while we have it), so the transport
 * gets its BBT back as soon as the other master releases it. */
void watch_timebase(JackTransport_t *transport)
{
    std::unique_lock<std::mutex> hold(transport->watchLock);
    while (!transport->watchWake.wait_for(hold, timebaseWatchInterval, [transport] { return transport->watchStop; })) {
        if (transport->serverGone.load())
            continue;
        hold.unlock();
        jack_set_timebase_callback(transport->client, 1, timebase, transport);
        hold.lock();
    }
}

void stop_watch(JackTransport_t *transport)
{
    if (!transport->watch.joinable())
        return;
    {
        std::lock_guard<std::mutex> hold(transport->watchLock);
        transport->watchStop = true;
    }
    transport->watchWake.notify_all();
    transport->watch.join();
}

} // namespace

JackTransportBarBeatTick jacktransport_bbt_at(const JackTransportGrid *grid, double nowMicros)
{
    // Past the next tick when it comes late: the grid runs on at its period.
    double beats = (nowMicros - grid->beatMicros) / grid->periodMicros;
    if (!(beats > 0))
        beats = 0;
    const double whole = std::floor(beats);
    long long beat = grid->gridBeat + (long long)whole;
    const int q = grid->quantum;
    long long bar = beat >= 0 ? beat / q : -((-beat + q - 1) / q);
    JackTransportBarBeatTick bbt;
    bbt.bar = (int)(bar + 1);
    bbt.beat = (int)(beat - bar * q) + 1;
    bbt.tick = (int)((beats - whole) * JACKTRANSPORT_TICKS_PER_BEAT);
    if (bbt.tick >= (int)JACKTRANSPORT_TICKS_PER_BEAT)
        bbt.tick = (int)JACKTRANSPORT_TICKS_PER_BEAT - 1;
    bbt.barStartTick = (double)(bar * q) * JACKTRANSPORT_TICKS_PER_BEAT;
    return bbt;
}

int jacktransport_server_running(void)
{
    jack_status_t status;
    tc_prepare_jack_client_open();
    jack_client_t *probe = jack_client_open("Korvala probe", JackNoStartServer, &status);
    if (!probe)
        return 0;
    jack_client_close(probe);
    return 1;
}

JackTransport_t *jacktransport_open(const char *clientName)
{
    JackTransport_t *transport = new (std::nothrow) JackTransport_t;
    if (!transport)
        return nullptr;
    jack_status_t status;
    tc_prepare_jack_client_open();
    transport->client = jack_client_open(clientName, JackNoStartServer, &status);
    if (!transport->client) {
        tc_logmsg(3, "JACK transport: no JACK server to join (status 0x%x)", (unsigned)status);
        delete transport;
        return nullptr;
    }
    jack_on_shutdown(transport->client, server_shutdown, transport);
    if (jack_set_timebase_callback(transport->client, 0, timebase, transport) != 0 ||
        jack_activate(transport->client) != 0) {
        tc_logmsg(3, "JACK transport: the server refused Korvala as timebase master");
        jack_client_close(transport->client);
        delete transport;
        return nullptr;
    }
    tc_logmsg(0, "JACK transport: timebase master as \"%s\"", jack_get_client_name(transport->client));
    try {
        transport->watch = std::thread(watch_timebase, transport);
    } catch (const std::exception &) {
        tc_logmsg(2, "JACK transport: no watch of the timebase: another master that gives it up leaves it free");
    }
    return transport;
}

void jacktransport_close(JackTransport_t *transport)
{
    if (!transport)
        return;
    stop_watch(transport);
    if (!transport->serverGone.load()) {
        if (transport->rolling)
            jack_transport_stop(transport->client);
        // No timebase callback may run once the record is gone: given up and
        // deactivated before the client closes.
        jack_release_timebase(transport->client);
        jack_deactivate(transport->client);
        jack_client_close(transport->client);
        if (!timebase_left(transport)) {
            tc_logmsg(3, "JACK transport: the timebase callback still runs after the client was closed");
            return;
        }
    }
    // A client of a server that died is left as it is: closing it would
    // talk to a server that is no longer there.
    delete transport;
}

void jacktransport_on_round(JackTransport_t *transport, const SyncRound *round)
{
    if (transport->serverGone.load())
        return;
    pair_clocks(transport, round);
    if (!clockmap_ready(&transport->toJack))
        return;
    if (round->ticked[METERLEVEL_BEAT] && round->beatPeriod > 0) {
        JackTransportGrid grid;
        grid.beatMicros = clockmap_to_other(&transport->toJack, round->beatTickTime) * 1e6;
        grid.periodMicros = round->beatPeriod * 1e6;
        grid.gridBeat = round->gridBeat;
        grid.quantum = round->quantum;
        grid.bpm = round->bpm;
        publish_grid(&transport->grid, grid);
    }
    set_rolling(transport, round->playing);
}
