#include "syncout.h"

#include "jacktransport.h"
#include "linkoutput.h"
#include "midioutput.h"
#include "oscoutput.h"
#include "syncround.h"

#include <atomic>
#include <cmath>
#include <new>
#include <string>
#include <thread>

namespace {

const double phaseStepsPerBeat = 32.0;

} // namespace

struct SyncOut_t {
    MeterTickerObserver observer;
    std::atomic<LinkOut_t *> link{nullptr};
    std::atomic<JackTransport_t *> jack{nullptr};
    std::atomic<OscOut_t *> osc{nullptr};
    /* Set by the timer thread while it uses the outputs: an output is
     * released only once no round can still hold it. */
    std::atomic<int> inRound{0};
    std::string oscTarget; /* control thread */

    /* Timer thread only; reset when a ticker is attached. */
    long long lastTickCount[METERLEVEL_COUNT];
    long long lastPhaseStep = 0;
    long long gridBeat = 0;
    bool haveGridBeat = false;
    bool playing = false;
    bool haveRound = false;
};

namespace {

double stream_clock(void *sequencer) { return sequencer_get_current_time(static_cast<Sequencer_t *>(sequencer)); }

double landing_from_now(void *midiOut, double streamTime)
{
    return midioutput_landing_from_now(static_cast<MidiOut_t *>(midiOut), streamTime);
}

void reset_round_state(SyncOut_t *sync)
{
    for (long long &count : sync->lastTickCount)
        count = 0;
    sync->lastPhaseStep = 0;
    sync->gridBeat = 0;
    sync->haveGridBeat = false;
    sync->playing = false;
    sync->haveRound = false;
}

SyncRound make_round(SyncOut_t *sync, MeterTicker_t *ticker, const double *phases, double now)
{
    SyncRound round = {};
    round.now = now;
    round.lead = meterticker_round_lead(ticker);
    const double antiDelay = meterticker_get_anti_delay(ticker);
    for (int l = 0; l < METERLEVEL_COUNT; l++) {
        round.phases[l] = phases[l];
        round.tickCount[l] = meterticker_level_state(ticker, l)->tickCount.load();
        round.ticked[l] = sync->haveRound && round.tickCount[l] != sync->lastTickCount[l];
        sync->lastTickCount[l] = round.tickCount[l];
    }
    const long long step = std::isfinite(phases[METERLEVEL_BEAT])
                               ? (long long)std::floor(phases[METERLEVEL_BEAT] * phaseStepsPerBeat)
                               : sync->lastPhaseStep;
    round.phaseStep = sync->haveRound && step != sync->lastPhaseStep;
    sync->lastPhaseStep = step;

    const MeterLevelState &beat = *meterticker_level_state(ticker, METERLEVEL_BEAT);
    const double beatTick = beat.prevTick.load();
    const double nextTick = beat.nextTick.load();
    const double estimate = beat.period.load();
    // In the round of the tick, the time its MIDI was meant for (the same
    // unless the tick went out late); between ticks the grid as it stands now,
    // which a resync or a held estimate may have moved since.
    const double tickMeantFor = meterticker_last_tick_time(ticker, METERLEVEL_BEAT);
    round.beatTickTime = round.ticked[METERLEVEL_BEAT] && std::isfinite(tickMeantFor) ? tickMeantFor
                                                                                      : beatTick - antiDelay;
    round.nextBeatTickTime = nextTick - antiDelay;
    round.beatPeriod = nextTick > beatTick ? nextTick - beatTick : estimate;
    round.bpm = meterticker_get_bpm(ticker); // the grid's, the clock's
    round.lineBeatTime = meterticker_grid_beat_line_time(ticker) - antiDelay;
    round.quantum = meterticker_beats_per_bar(ticker); // the grid's bar, which the bar ticks keep
    if (round.ticked[METERLEVEL_BEAT]) {
        const long long barBeat = syncround_grid_beat(meterticker_level_state(ticker, METERLEVEL_BAR)->tickCount.load(),
                                                      meterticker_beat_in_bar(ticker), round.quantum);
        sync->gridBeat = sync->haveGridBeat ? syncround_next_grid_beat(sync->gridBeat, barBeat, round.quantum) : barBeat;
        sync->haveGridBeat = true;
    }
    round.gridBeat = sync->gridBeat;

    const bool playing = meterticker_midiclock_running(ticker) != 0;
    round.playing = playing;
    round.playChanged = playing != sync->playing;
    sync->playing = playing;
    sync->haveRound = true;
    round.streamClock = stream_clock;
    round.streamClockData = meterticker_sequencer(ticker);
    round.landing = meterticker_midi_output(ticker) ? landing_from_now : nullptr;
    round.landingData = meterticker_midi_output(ticker);
    return round;
}

void on_round(void *udata, MeterTicker_t *ticker, const double *phases, double now)
{
    SyncOut_t *sync = static_cast<SyncOut_t *>(udata);
    sync->inRound.store(1);
    const SyncRound round = make_round(sync, ticker, phases, now);
    if (LinkOut_t *link = sync->link.load())
        linkoutput_on_round(link, &round);
    if (JackTransport_t *jack = sync->jack.load())
        jacktransport_on_round(jack, &round);
    if (OscOut_t *osc = sync->osc.load())
        oscoutput_on_round(osc, &round);
    sync->inRound.store(0);
}

/* After an output was taken away: waits until the round that may hold it
 * is over. Rounds are short; the timer thread never waits for this one. */
void wait_for_round(SyncOut_t *sync)
{
    while (sync->inRound.load())
        std::this_thread::yield();
}

/* The tempo outputs pair the round's time with clocks of their own, so
 * while any is on the timer runs no round ahead of its moment. */
void update_live_rounds(SyncOut_t *sync)
{
    LinkOut_t *link = sync->link.load();
    const bool linkOn = link && linkoutput_is_enabled(link);
    sync->observer.liveRounds.store(linkOn || sync->jack.load() || sync->osc.load() ? 1 : 0);
}

} // namespace

SyncOut_t *syncout_init(void)
{
    SyncOut_t *sync = new (std::nothrow) SyncOut_t;
    if (!sync)
        return nullptr;
    sync->observer.round = on_round;
    sync->observer.udata = sync;
    reset_round_state(sync);
    return sync;
}

void syncout_close(SyncOut_t *sync)
{
    if (!sync)
        return;
    linkoutput_close(sync->link.exchange(nullptr));
    jacktransport_close(sync->jack.exchange(nullptr));
    oscoutput_close(sync->osc.exchange(nullptr));
    delete sync;
}

void syncout_attach(SyncOut_t *sync, MeterTicker_t *ticker)
{
    // The previous ticker's timer thread has ended; the new one has not
    // seen the observer yet.
    reset_round_state(sync);
    meterticker_set_observer(ticker, &sync->observer);
}

int syncout_enable_link(SyncOut_t *sync, int on)
{
    LinkOut_t *link = sync->link.load();
    if (!link) {
        if (!on)
            return 0;
        // Created on first use: an instance that was never enabled sends nothing.
        link = linkoutput_init();
        if (!link)
            return 1;
        sync->link.store(link);
    }
    linkoutput_enable(link, on);
    update_live_rounds(sync);
    return 0;
}

int syncout_link_enabled(SyncOut_t *sync)
{
    LinkOut_t *link = sync->link.load();
    return link ? linkoutput_is_enabled(link) : 0;
}

int syncout_link_peers(SyncOut_t *sync)
{
    LinkOut_t *link = sync->link.load();
    return link ? linkoutput_peers(link) : 0;
}

int syncout_link_quantum(SyncOut_t *sync)
{
    LinkOut_t *link = sync->link.load();
    return link ? linkoutput_quantum(link) : 0;
}

void syncout_link_call_times(SyncOut_t *sync, double *latest, double *longest)
{
    *latest = *longest = 0;
    if (LinkOut_t *link = sync->link.load())
        linkoutput_call_times(link, latest, longest);
}

int syncout_enable_jack_transport(SyncOut_t *sync, int on)
{
    if (!on) {
        JackTransport_t *old = sync->jack.exchange(nullptr);
        update_live_rounds(sync);
        wait_for_round(sync);
        jacktransport_close(old);
        return 0;
    }
    if (sync->jack.load())
        return 0;
    JackTransport_t *transport = jacktransport_open("Korvala Transport");
    if (!transport)
        return 1;
    sync->jack.store(transport);
    update_live_rounds(sync);
    return 0;
}

int syncout_jack_transport_enabled(SyncOut_t *sync) { return sync->jack.load() != nullptr; }

int syncout_set_osc_target(SyncOut_t *sync, const char *target, char *message, size_t messageSize)
{
    OscOut_t *fresh = nullptr;
    if (target && *target) {
        fresh = oscoutput_open(target, message, messageSize);
        if (!fresh) {
            tc_logmsg(2, "%s", message ? message : "OSC: bad target");
            return 1;
        }
    } else if (message && messageSize > 0) {
        message[0] = '\0';
    }
    OscOut_t *old = sync->osc.exchange(fresh);
    // Only OSC sends the phase steps; without it the ticks' rounds do.
    sync->observer.beatSteps.store(fresh ? phaseStepsPerBeat : 0.0);
    update_live_rounds(sync);
    wait_for_round(sync);
    oscoutput_close(old);
    sync->oscTarget = fresh ? target : "";
    return 0;
}

const char *syncout_osc_target(SyncOut_t *sync) { return sync->oscTarget.c_str(); }
