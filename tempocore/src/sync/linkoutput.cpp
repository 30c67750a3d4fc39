#include "linkoutput.h"

#include "clockmap.h"
#include "common.h"

#include <ableton/Link.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <new>

namespace {

const double linkStartTempo = 120.0; /* BPM until the tracker has one */
/* The session is steered onto the beat ticks by its tempo alone, so its
 * beat time never runs back.  Within nearBeatSeconds of them it aims at the
 * next tick (tempo_to_next_tick), or, when that cannot be told, stays within
 * gentleTempoShare of the grid's tempo and takes the rest up over
 * gentleBeats; farther off (the grid moved) over movedBeats, within
 * movedTempoShare. */
const double nearBeatSeconds = 0.010;
const double gentleBeats = 8.0;
const double gentleTempoShare = 0.0004;
/* How far the session's tempo may part from the grid's to reach the next
 * beat tick: a few ms over a beat. */
const double nextTickTempoShare = 0.02;
const double movedBeats = 4.0;
const double movedTempoShare = 0.25;
/* A move of the engine's count beyond this many beats is not steered but
 * taken over at once. */
const double largestSteeredBeats = 0.5;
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
    bool anchored = false; /* the session's beats were put on the grid once */
    /* Added to the engine's grid beat: whole bars by which its count and the
     * session's parted. */
    long long beatOffset = 0;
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

/* The session's tempo that brings it from where it is now onto the grid's
 * line: the line has beat `target` at lineAt. */
double steering_tempo(const ableton::Link::SessionState &session, double target, double lineAt, double bpm,
                      int quantum)
{
    const double period = 60.0 / bpm;
    // Seconds the session is late on the line (its beat `target` after lineAt).
    const double late = (target - session.beatAtTime(link_micros(lineAt), quantum)) * period;
    const bool near = std::fabs(late) < nearBeatSeconds;
    const double beats = near ? gentleBeats : movedBeats;
    const double share = near ? gentleTempoShare : movedTempoShare;
    const double change = std::max(-share, std::min(share, late / (beats * period)));
    return bpm * (1 + change);
}

/* Near the grid, the session's tempo from now is the one that brings it to
 * beat target + 1 at the next beat tick, already placed: the ticks run on
 * the beat's line, so that is the line's tempo, and the session's beats fall
 * on the beat notes.  NAN when the next tick cannot be told. */
double tempo_to_next_tick(const LinkOut_t *link, const ableton::Link::SessionState &session, const SyncRound *round,
                          double target, double linkNow)
{
    if (!std::isfinite(round->nextBeatTickTime) || !(round->nextBeatTickTime > round->beatTickTime))
        return NAN;
    const double nextAt = link_time_of(link, linkNow, round, round->nextBeatTickTime);
    const double beats = target + 1 - session.beatAtTime(link_micros(linkNow), round->quantum);
    const double seconds = nextAt - linkNow;
    if (!(beats > 0) || !(seconds > 0))
        return NAN;
    const double most = round->bpm * nextTickTempoShare;
    return std::max(round->bpm - most, std::min(round->bpm + most, 60.0 * beats / seconds));
}

/* At a beat tick: the session follows the grid's line, by tempo. */
void follow_grid(LinkOut_t *link, ableton::Link::SessionState &session, const SyncRound *round, double linkNow,
                 double beatAt)
{
    const int q = round->quantum;
    const double lineAt =
        std::isfinite(round->lineBeatTime) ? link_time_of(link, linkNow, round, round->lineBeatTime) : beatAt;
    double target = (double)(round->gridBeat + link->beatOffset);
    if (!link->anchored) {
        session.setTempo(round->bpm, link_micros(beatAt));
        session.forceBeatAtTime(target, link_micros(lineAt), q);
        link->anchored = true;
        return;
    }
    // Peers see the session's beats in bars of the quantum: whole bars by which
    // the engine's count and the session's part (the bar grid settling moves
    // the count) are no move at all, and the rest is taken up the short way.
    const double apart = target - session.beatAtTime(link_micros(lineAt), q);
    const long long bars = std::llround(apart / q);
    link->beatOffset -= bars * q;
    target -= (double)(bars * q);
    if (std::fabs(apart - (double)(bars * q)) > largestSteeredBeats) {
        // The engine's count moved by a beat or more against its bars (the bar
        // grid settling while it locks): taken over at once, as waiting for it
        // by tempo would hold the session seconds off the band.
        session.forceBeatAtTime(target, link_micros(lineAt), q);
        return;
    }
    const double late = (target - session.beatAtTime(link_micros(lineAt), q)) * 60.0 / round->bpm;
    const double toNext = std::fabs(late) < nearBeatSeconds ? tempo_to_next_tick(link, session, round, target, linkNow)
                                                            : NAN;
    const double tempo = std::isfinite(toNext) ? toNext : steering_tempo(session, target, lineAt, round->bpm, q);
    session.setTempo(tempo, link_micros(linkNow));
}

/* Korvala follows the band: while its clock runs, a session a peer stopped
 * plays again at the next bar. */
bool should_play_again(const LinkOut_t *link, const ableton::Link::SessionState &session, const SyncRound *round)
{
    const long long beat = round->gridBeat + link->beatOffset;
    return link->published && round->playing && !session.isPlaying() && (beat % round->quantum + round->quantum) % round->quantum == 0;
}

} // namespace

void linkoutput_on_round(LinkOut_t *link, const SyncRound *round)
{
    const bool enabled = link->enabled.load() != 0;
    if (enabled && !link->wasEnabled) {
        link->published = false;
        link->anchored = false;
        link->beatOffset = 0;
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
    if (!(beat || play))
        return;
    const auto started = std::chrono::steady_clock::now();
    ableton::Link::SessionState session = link->link.captureAppSessionState();
    // Korvala follows a band: the beat is where the band plays it, so the
    // session is told, not asked to quantise.
    const double beatAt = beat ? link_time_of(link, linkNow, round, round->beatTickTime) : NAN;
    if (beat) {
        follow_grid(link, session, round, linkNow, beatAt);
        link->quantum.store(round->quantum);
        if (should_play_again(link, session, round))
            session.setIsPlaying(true, link_micros(beatAt));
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
