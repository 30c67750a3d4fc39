#include "linkoutput.h"

#include "common.h"

#include <ableton/Link.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <new>

namespace {

const double linkStartTempo = 120.0; /* BPM until the tracker has one */


} // namespace

struct LinkOut_t {
    ableton::Link link{linkStartTempo};
    std::atomic<int> enabled{0};
    std::atomic<int> peers{0};
    std::atomic<int> quantum{0};
    std::atomic<double> latestCall{0.0};
    std::atomic<double> longestCall{0.0};
    /* Timer thread only. */
    bool wasEnabled = false;
    bool published = false; /* the play state went out since enabling */

};

namespace {

double link_seconds(const LinkOut_t *link) { return (double)link->link.clock().micros().count() * 1e-6; }

std::chrono::microseconds link_micros(double seconds) { return std::chrono::microseconds(std::llround(seconds * 1e6)); }


void note_call_time(LinkOut_t *link, double seconds)
{
    link->latestCall.store(seconds);
    if (seconds > link->longestCall.load())
        link->longestCall.store(seconds);
}

} // namespace

LinkOut_t *linkoutput_init(void)
{
    LinkOut_t *link = nullptr;
    try {
        link = new LinkOut_t;
        link->link.enableStartStopSync(true);
        link->link.setNumPeersCallback([link](std::size_t peers) { link->peers.store((int)peers); });
    } catch (const std::exception &e) {
        tc_logmsg(3, "Link: cannot be started: %s", e.what());
        delete link;
        return nullptr;
    }
    return link;
}

void linkoutput_close(LinkOut_t *link)
{
    if (!link)
        return;
    link->link.enable(false);
    delete link;
}

void linkoutput_enable(LinkOut_t *link, int on)
{
    tc_logmsg(0, "%s Link", on ? "Enabling" : "Disabling");
    link->link.enable(on != 0);
    link->enabled.store(on != 0);
    if (!on)
        link->peers.store(0);
}

int linkoutput_is_enabled(LinkOut_t *link) { return link->enabled.load(); }
int linkoutput_peers(LinkOut_t *link) { return link->enabled.load() ? link->peers.load() : 0; }
int linkoutput_quantum(LinkOut_t *link) { return link->quantum.load(); }

void linkoutput_call_times(LinkOut_t *link, double *latest, double *longest)
{
    *latest = link->latestCall.load();
    *longest = link->longestCall.load();
}

void linkoutput_on_round(LinkOut_t *link, const SyncRound *round)
{
    const bool enabled = link->enabled.load() != 0;
    if (enabled && !link->wasEnabled)
        link->published = false;
    link->wasEnabled = enabled;
    if (!enabled)
        return;
    // The round itself is the moment of its tick on Link's clock: no map
    // from the stream clock is needed, and none can lag behind a stall.
    const double linkNow = link_seconds(link);
    const bool tick = round->ticked[METERLEVEL_BEAT];
    const bool play = round->playChanged || !link->published;
    if (!(std::isfinite(round->bpm) && round->bpm > 0))
        return;
    // Korvala follows a band: the beat is where the band plays it, so the
    // session is told outright, not asked to quantise.  The beat goes where
    // this round is, on Link's clock as read now: the round is when the tick
    // went out (its MIDI too), also when a stream clock that stalled for a
    // moment and then caught up (a dummy driver on a loaded machine) made it
    // later than the tick's stream time says.
    double beatAt = NAN;
    const long long beatNumber = round->gridBeat;
    if (tick)
        beatAt = linkNow;
    const bool beat = std::isfinite(beatAt);
    if (!(beat || play))
        return;
    const auto started = std::chrono::steady_clock::now();
    ableton::Link::SessionState session = link->link.captureAppSessionState();
    if (beat) {
        session.setTempo(round->bpm, link_micros(beatAt));
        session.forceBeatAtTime((double)beatNumber, link_micros(beatAt), round->quantum);
        link->quantum.store(round->quantum);
    }
    if (play) {
        // Start goes out at a beat tick (this round), Stop when the clock is
        // switched off, seen in this round.
        session.setIsPlaying(round->playing, link_micros(linkNow));
        link->published = true;
    }
    link->link.commitAppSessionState(session);
    note_call_time(link, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}
