#include "linkoutput.h"

#include "clockmap.h"
#include "common.h"

#include <ableton/Link.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <new>

namespace {

const double linkStartTempo = 120.0; /* BPM until the tracker has one */
/* The next beat is moved on the session's grid before it comes when the
 * engine has placed it this far from where the grid has it, but not more
 * often than every minRecommit: each commit goes out to every peer. */
const double replaceBeatAfter = 0.5e-3;
const double minRecommit = 0.02;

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
    /* Where the session's grid was last told a beat is: beat anchorBeat at
     * anchorAt on Link's clock, one beat every anchorPeriod seconds. */
    bool anchored = false;
    long long anchorBeat = 0;
    double anchorAt = 0, anchorPeriod = 0;
    double lastCommitAt = -1e9;
    ClockMap_t toLink; /* stream clock to Link's, lower envelope */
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
        link->toLink.lowerEnvelope = true;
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

namespace {

/* The session's grid is told its beats where their MIDI reaches the gear:
 * the round runs a lead ahead of that.  A JACK port says where on the
 * machine's clock the message's frame plays (its server follows its cycles'
 * wall times); else the beat's stream time is carried over to Link's clock
 * by the map once it has enough pairs, before that by the two clocks as
 * read in this round. */
double link_time_of(const LinkOut_t *link, double linkNow, const SyncRound *round, double streamTime)
{
    const double fromNow = round->landing ? round->landing(round->landingData, streamTime) : NAN;
    if (std::isfinite(fromNow))
        return linkNow + fromNow;
    if (clockmap_ready(&link->toLink))
        return clockmap_to_other(&link->toLink, streamTime);
    return linkNow + (streamTime - round->now);
}

void pair_clocks(LinkOut_t *link, const SyncRound *round)
{
    if (!round->streamClock)
        return;
    const double before = link_seconds(link);
    const double stream = round->streamClock(round->streamClockData);
    const double after = link_seconds(link);
    clockmap_add_pair(&link->toLink, before, stream, after);
}

void anchor(LinkOut_t *link, long long beat, double at, double period, double linkNow)
{
    link->anchored = true;
    link->anchorBeat = beat;
    link->anchorAt = at;
    link->anchorPeriod = period;
    link->lastCommitAt = linkNow;
}

/* Between ticks the engine may place its next beat elsewhere than the grid
 * extrapolates (a bar line pulls it); peers read the grid ahead of time, so
 * the beat is moved before they reach it.  NaN when no move is needed. */
double replaced_next_beat(const LinkOut_t *link, const SyncRound *round, double linkNow)
{
    if (!link->anchored || !std::isfinite(round->nextBeatTickTime) || linkNow - link->lastCommitAt < minRecommit)
        return NAN;
    const double placed = link_time_of(link, linkNow, round, round->nextBeatTickTime);
    const double onGrid = link->anchorAt + link->anchorPeriod;
    if (!(placed > linkNow) || placed - linkNow > 2 * link->anchorPeriod)
        return NAN;
    return std::fabs(placed - onGrid) > replaceBeatAfter ? placed : NAN;
}

} // namespace

void linkoutput_on_round(LinkOut_t *link, const SyncRound *round)
{
    const bool enabled = link->enabled.load() != 0;
    if (enabled && !link->wasEnabled) {
        link->published = false;
        link->anchored = false;
        clockmap_reset(&link->toLink);
    }
    link->wasEnabled = enabled;
    if (!enabled)
        return;
    if (!(std::isfinite(round->bpm) && round->bpm > 0))
        return;
    pair_clocks(link, round);
    const double linkNow = link_seconds(link);
    const bool beat = round->ticked[METERLEVEL_BEAT] && std::isfinite(round->beatTickTime);
    const bool play = round->playChanged || !link->published;
    // Korvala follows a band: the beat is where the band plays it, so the
    // session is told outright, not asked to quantise.
    const double beatAt = beat ? link_time_of(link, linkNow, round, round->beatTickTime) : NAN;
    const double movedNext = beat ? NAN : replaced_next_beat(link, round, linkNow);
    if (!(beat || play || std::isfinite(movedNext)))
        return;
    const auto started = std::chrono::steady_clock::now();
    ableton::Link::SessionState session = link->link.captureAppSessionState();
    if (beat) {
        session.setTempo(round->bpm, link_micros(beatAt));
        session.forceBeatAtTime((double)round->gridBeat, link_micros(beatAt), round->quantum);
        link->quantum.store(round->quantum);
        anchor(link, round->gridBeat, beatAt, 60.0 / round->bpm, linkNow);
    } else if (std::isfinite(movedNext)) {
        session.forceBeatAtTime((double)(link->anchorBeat + 1), link_micros(movedNext), round->quantum);
        anchor(link, link->anchorBeat, movedNext - link->anchorPeriod, link->anchorPeriod, linkNow);
    }
    if (play) {
        // Start goes out at a beat tick (this round), Stop when the clock is
        // switched off, seen in this round.
        session.setIsPlaying(round->playing, link_micros(beat ? beatAt : linkNow));
        link->published = true;
    }
    link->link.commitAppSessionState(session);
    note_call_time(link, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}
