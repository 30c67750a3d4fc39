// Link from the engine following the rig's click track and drum pattern, seen by
// korvala-rig-linkpeer in another process. Runs only in a private network namespace with
// nothing but the loopback interface (tools/rig/netns-run), so discovery stays in the test.
#include "rig_hosts.h"
#include "sync_rig.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>

namespace {

using syncrig::monotonicSeconds;

struct PeerLine {
    double at; // CLOCK_MONOTONIC when the line arrived
    std::string text;
};

// korvala-rig-linkpeer --beats in a child process; its lines are stamped as they arrive.
class LinkPeer {
public:
    explicit LinkPeer(double seconds, double stopAt = 0)
    {
        std::string command = std::string(KORVALA_LINKPEER) + " --beats --duration " + std::to_string(seconds);
        if (stopAt > 0)
            command += " --stop-at " + std::to_string(stopAt);
        pipe = popen(command.c_str(), "r");
        if (pipe)
            reader = std::thread([this] { read(); });
    }
    ~LinkPeer()
    {
        if (reader.joinable())
            reader.join();
        if (pipe)
            pclose(pipe);
    }
    bool ok() const { return pipe != nullptr; }
    void wait()
    {
        if (reader.joinable())
            reader.join();
    }
    std::vector<PeerLine> lines() const
    {
        std::lock_guard<std::mutex> hold(lock);
        return got;
    }

private:
    void read()
    {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) {
            std::lock_guard<std::mutex> hold(lock);
            got.push_back({monotonicSeconds(), buffer});
        }
    }
    FILE *pipe = nullptr;
    mutable std::mutex lock;
    std::vector<PeerLine> got;
    std::thread reader;
};

struct Summary {
    double at;
    int peers;
    double tempo;
    int playing;
};

std::vector<Summary> summaries(const std::vector<PeerLine> &lines)
{
    std::vector<Summary> out;
    for (const PeerLine &l : lines) {
        Summary s{l.at, 0, 0, 0};
        double phase, quantum;
        if (sscanf(l.text.c_str(), "peers %d tempo %lf phase %lf quantum %lf playing %d", &s.peers, &s.tempo, &phase,
                   &quantum, &s.playing) == 5)
            out.push_back(s);
    }
    return out;
}

// The lines' texts, for the peer's parsers of the rig.
std::vector<std::string> texts(const std::vector<PeerLine> &lines)
{
    std::vector<std::string> out;
    for (const PeerLine &l : lines)
        out.push_back(l.text);
    return out;
}

std::vector<rig::PeerBeat> beats(const std::vector<PeerLine> &lines) { return rig::peerBeats(texts(lines)); }

// (time, playing) for every change of the play state the peer saw.
std::vector<std::pair<double, int>> playChanges(const std::vector<PeerLine> &lines)
{
    return rig::peerChanges(texts(lines), "playing");
}

// (time, beats) for every time the peer saw the session's beat time go back.
std::vector<std::pair<double, double>> wentBack(const std::vector<PeerLine> &lines)
{
    std::vector<std::pair<double, double>> out;
    for (const PeerLine &l : lines) {
        double by, at;
        if (sscanf(l.text.c_str(), "back %lf at %lf", &by, &at) == 2)
            out.push_back({at, by});
    }
    return out;
}

class LinkOnRig : public syncrig::EngineOnRig {
protected:
    void SetUp() override
    {
        if (!rig::onlyLoopbackNetwork())
            GTEST_SKIP() << "not in a private network namespace with only loopback: run under tools/rig/netns-run";
        syncrig::EngineOnRig::SetUp();
    }
};

// 120 BPM clicks, Link on, the clock on at 3 s and off at 13 s: the peer sees the tempo within
// 5 s of the first click, whole beats where the engine's beat notes reach the MIDI port, and
// the play state follow.
TEST_F(LinkOnRig, PeerFollowsTempoBeatsAndPlayState)
{
    const double clockOnAt = 3.0, clockOffAt = 13.0, length = 15.0;
    EXPECT_EQ(0, tc_get_link_enabled(engine)) << "Link must be off until switched on";
    ASSERT_EQ(0, tc_enable_link(engine, 1));
    ASSERT_EQ(0, tc_enable_midinote(engine, 1));
    LinkPeer peer(length + 1);
    ASSERT_TRUE(peer.ok());
    rig::Signal clicks = rig::clickTrack(120, length);
    clock->restart();
    const double firstClick = monotonicSeconds();
    double onAt = 0, offAt = 0;
    int peersSeen = 0;
    {
        syncrig::RealTimeFeeder feeder(engine, clicks, *clock);
        syncrig::sleepUntilStreamTime(*clock, clockOnAt);
        onAt = monotonicSeconds();
        ASSERT_EQ(0, tc_enable_midiclock(engine, 1));
        syncrig::sleepUntilStreamTime(*clock, clockOffAt);
        peersSeen = tc_get_link_peers(engine);
        offAt = monotonicSeconds();
        ASSERT_EQ(0, tc_enable_midiclock(engine, 0));
        feeder.join();
    }
    peer.wait();
    const std::vector<PeerLine> lines = peer.lines();
    EXPECT_EQ(1, peersSeen) << "the engine's count of other peers";

    bool tempoInTime = false;
    for (const Summary &s : summaries(lines)) {
        if (s.at <= firstClick + 5.0 && std::fabs(s.tempo - 120.0) <= 0.5)
            tempoInTime = true;
        // While the engine locks its grid moves, and the session takes the moves up by
        // tempo for a few beats: judged from 7 s on, as the beats are.
        if (s.at > firstClick + 7.0 && s.at < offAt) {
            EXPECT_NEAR(120.0, s.tempo, 0.5) << "peer's tempo at " << s.at - firstClick << " s";
        }
        if (s.at > firstClick + 1.0) {
            EXPECT_EQ(1, s.peers) << "at " << s.at - firstClick << " s";
        }
    }
    EXPECT_TRUE(tempoInTime) << "no tempo of 120 +- 0.5 within 5 s of the first click";

    // Where the server put each beat note's frame on its clock as the note arrived (the dummy
    // driver's cycles keep no steady pace on a busy machine: the frames are carried over to
    // wall time as JACK itself does, which is what the gear on the port goes by).
    std::vector<double> beatNotes; // CLOCK_MONOTONIC
    const double jackToMonotonic = monotonicSeconds() - jack_get_time() * 1e-6;
    for (const rig::MidiMessage &m : monitor->messages())
        if (m.bytes.size() == 3 && m.bytes[0] == 0x90 && m.bytes[1] == 65)
            beatNotes.push_back(m.jackSeconds + jackToMonotonic);
    int compared = 0, onTime = 0;
    const std::vector<rig::PeerBeat> peerBeats = beats(lines);
    for (size_t i = 0; i < peerBeats.size(); i++) {
        const rig::PeerBeat &b = peerBeats[i];
        // When the bar grid settles, the session's count moves on by a beat: two numbers at one
        // place, and the second is no beat anybody plays.
        if (rig::renumberedBeat(b, i > 0 ? &peerBeats[i - 1] : nullptr) || b.lastAt < firstClick + 7.0 ||
            b.lastAt > offAt)
            continue;
        // Where the session had the beat when the peer passed it: a peer plays its beat then.
        // (Later the whole grid moves with the next beat, and the peer reports this one moved.)
        const double off = rig::nearestDistance(b.firstAt, beatNotes);
        if (off < 0.005)
            onTime++;
        else
            std::printf("peer's whole beat at %.3f s: %.2f ms from the beat note\n", b.lastAt - firstClick, off * 1e3);
        compared++;
    }
    EXPECT_GE(compared, 8);
    // The rig's dummy driver, on a busy machine, now and then holds a cycle back for tens of
    // milliseconds and then catches up: a beat whose note fell into such a stall is off by it.
    EXPECT_GE(onTime, compared * 9 / 10) << onTime << " of " << compared << " beats within 5 ms of their notes";

    const auto changes = playChanges(lines);
    ASSERT_FALSE(changes.empty());
    bool startedAfterOn = false, stoppedAfterOff = false;
    for (const auto &[at, playing] : changes) {
        if (at < onAt) {
            EXPECT_EQ(0, playing) << "playing before the clock was switched on";
        }
        // Start goes out at the first beat after the switch.
        startedAfterOn = startedAfterOn || (playing == 1 && at > onAt && at < onAt + 0.6);
        stoppedAfterOff = stoppedAfterOff || (playing == 0 && at > offAt && at < offAt + 0.1);
    }
    EXPECT_TRUE(startedAfterOn);
    EXPECT_TRUE(stoppedAfterOff);
}

// A 4/4 drum pattern: the session's quantum is 4 and the peer's bars (phase 0 in 4) start at
// the engine's bar ticks (the beat tick nearest to each: the tracker's bar and beat grids are
// placed apart, within the engine's tolerance for its notes).
TEST_F(LinkOnRig, DrumPatternGivesQuantumFourAndBarsOnTheEngineBars)
{
    const double length = 14.0;
    ASSERT_EQ(0, tc_enable_link(engine, 1));
    LinkPeer peer(length + 1);
    ASSERT_TRUE(peer.ok());
    rig::Signal drums = rig::drumPattern(120, length);
    clock->restart();
    const double start = monotonicSeconds();
    {
        syncrig::RealTimeFeeder feeder(engine, drums, *clock);
        feeder.join();
    }
    peer.wait();
    EXPECT_EQ(4, tc_get_link_quantum(engine));
    const std::vector<double> engineBars = barTicks.times();
    int downbeats = 0;
    for (const rig::PeerBeat &b : beats(peer.lines())) {
        if (b.lastAt < start + 8.0 || b.lastAt > start + length - 0.5)
            continue;
        if (std::fabs(b.phase) < 0.01 || std::fabs(b.phase - 4.0) < 0.01) {
            EXPECT_LT(rig::nearestDistance(b.lastAt, engineBars), 0.040)
                << "peer's bar at " << b.lastAt - start << " s";
            downbeats++;
        }
    }
    EXPECT_GE(downbeats, 2);
}

// 120 BPM clicks with the clock on: the session's tempo is the clock's (the rate of the
// Clocks at the MIDI port) within 0.05 % but while it takes up a move of the grid, its beat
// time never goes back once the engine has locked, and when the peer
// stops the session it plays again at Korvala's next bar.
TEST_F(LinkOnRig, SessionHasTheClocksTempoNeverGoesBackAndPlaysAgainAfterAPeersStop)
{
    const double length = 26.0, judgedFrom = 12.0, stopAt = 19.0;
    ASSERT_EQ(0, tc_enable_link(engine, 1));
    LinkPeer peer(length + 1, stopAt);
    ASSERT_TRUE(peer.ok());
    rig::Signal clicks = rig::clickTrack(120, length);
    clock->restart();
    const double start = monotonicSeconds();
    {
        syncrig::RealTimeFeeder feeder(engine, clicks, *clock);
        syncrig::sleepUntilStreamTime(*clock, 2.0);
        ASSERT_EQ(0, tc_enable_midiclock(engine, 1));
        feeder.join();
    }
    peer.wait();
    const std::vector<PeerLine> lines = peer.lines();

    // The clock's tempo over the judged stretch, on the monitor's clock (the peer's too).
    std::vector<double> clocks;
    const double monitorToMonotonic = monotonicSeconds() - monitor->now();
    for (const rig::MidiMessage &m : monitor->messages())
        if (m.bytes == std::vector<std::uint8_t>{0xF8} && m.seconds + monitorToMonotonic > start + judgedFrom &&
            m.seconds + monitorToMonotonic < start + length - 0.5)
            clocks.push_back(m.seconds);
    ASSERT_GT(clocks.size(), 200u);
    const double clockBpm = rig::tempoFromClockTimes(clocks);
    // A move of the engine's grid (the tracker correcting its phase) is taken up by the
    // session's tempo over a few beats, a percent at most; in between the session has the
    // clock's tempo.
    std::vector<double> tempos;
    for (const Summary &s : summaries(lines)) {
        if (s.at < start + judgedFrom || s.at > start + length - 0.5)
            continue;
        EXPECT_NEAR(1.0, s.tempo / clockBpm, 0.01)
            << "session " << s.tempo << " BPM, clock " << clockBpm << " BPM, at " << s.at - start << " s";
        tempos.push_back(s.tempo);
    }
    ASSERT_GE(tempos.size(), 8u);
    const double sessionBpm = syncrig::median(tempos);
    EXPECT_NEAR(1.0, sessionBpm / clockBpm, 0.0005) << "session " << sessionBpm << " BPM, clock " << clockBpm;
    std::printf("session %.3f BPM (median of the peer's readings)\n", sessionBpm);
    std::printf("clock %.3f BPM at the port\n", clockBpm);

    // From the lock on: while the engine locks, its bar grid may settle on another beat,
    // which the session takes over at once.
    for (const auto &[at, by] : wentBack(lines))
        if (at > start + 7.0)
            ADD_FAILURE() << "the session's beat time went back by " << by << " beats at " << at - start << " s";

    double stoppedAt = NAN, playingAgainAt = NAN;
    for (const auto &[at, playing] : playChanges(lines)) {
        if (at > start + stopAt - 0.1 && !playing && std::isnan(stoppedAt))
            stoppedAt = at;
        if (std::isfinite(stoppedAt) && playing && std::isnan(playingAgainAt))
            playingAgainAt = at;
    }
    ASSERT_FALSE(std::isnan(stoppedAt)) << "the peer's stop was never seen";
    ASSERT_FALSE(std::isnan(playingAgainAt)) << "the session stayed stopped while the clock ran";
    EXPECT_LT(playingAgainAt - stoppedAt, 2.3) << "seconds until the session played again (a bar is 2 s)";
}

}  // namespace
