// A Link session across three test hosts (tools/rig/hosts-net): Korvala's main window here on
// host a, on the JACK rig with 120 BPM drums and Link switched on, and korvala-rig-linkpeer on
// hosts b and c, each printing every beat it passes on CLOCK_MONOTONIC. The beat notes' JACK
// times at the rig's MIDI port are carried over to the same clock. The links of b and c carry
// a delay with jitter; c's link is cut and restored; b's peer is killed and started again; a
// second Korvala with a silent input joins from host b.
#include <QCheckBox>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "hosts_support.h"
#include "session.h"
#include "windowrig.h"

namespace {

using hosts::HostProgram;
using hosts::monotonicSeconds;

constexpr int beatNote = 65, barNote = 64;
constexpr double bpm = 120;
constexpr double jitterMs = 2;
// A beat at a peer against Korvala's beat note at the JACK port (p99), and the peers'
// tempo against Korvala's MIDI clock.
constexpr double beatErrorLimit = 1e-3, tempoLimit = 0.05e-2;
// Link forgets a peer it has not heard from for 5 s (its messages' time to live).
constexpr double cutSeconds = 5, forgetLimit = 8, rejoinLimit = 2;

const char *const silentKorvalaRole = "KORVALA_HOSTS_SILENT_KORVALA";

QStringList peerArguments() { return {"--beats"}; }

class LinkHosts : public apptest::WindowTest
{
protected:
    void SetUp() override
    {
        if (!hosts::inTestNetwork())
            GTEST_SKIP() << "not inside a test network: run under tools/rig/hosts-net --in a";
        WindowTest::SetUp();
        rig::JackPlayer &player = rig.makePlayer("drums");
        ASSERT_NO_FATAL_FAILURE(openWindow());
        link = child<QCheckBox>("linkEnable");
        clockSwitch = child<QCheckBox>("midiClockEnable");
        ASSERT_NE(nullptr, link);
        ASSERT_NE(nullptr, clockSwitch);
        if (clockSwitch->isChecked())
            clockSwitch->click();
        // The beat notes are what every beat at the hosts is measured against; a fresh
        // install has them off.
        ASSERT_TRUE(apptest::switchMidiEventsOn(window.get()));
        pairs = std::make_unique<hosts::JackClockPairs>();
        apptest::feedStream(player);
        player.play(rig::drumPattern(bpm, 16).samples, true);
        for (const char *host : {"b", "c"})
            ASSERT_TRUE(hosts::hostsNet({"delay", host, "0"}));
        b = startPeer("b");
        c = startPeer("c");
        link->click();
        ASSERT_TRUE(link->isChecked());
        ASSERT_TRUE(windowShows("Link: 2 peers", 10)) << "shows \"" << link->text().toStdString() << "\"";
        // The tracker locks on and the session takes Korvala's tempo.
        apptest::spin(8);
    }
    void TearDown() override
    {
        b.reset();
        c.reset();
        pairs.reset();
        WindowTest::TearDown();
    }

    std::unique_ptr<HostProgram> startPeer(const char *host)
    {
        auto peer = std::make_unique<HostProgram>(host, QStringLiteral(KORVALA_LINKPEER), peerArguments());
        EXPECT_TRUE(peer->started()) << "the peer on host " << host;
        return peer;
    }
    bool windowShows(const char *text, double seconds)
    {
        const QString wanted = QString::fromLatin1(text);
        return apptest::waitFor([&] { return link->text() == wanted; }, seconds);
    }
    // The window's Link switch text, watched on the event loop: the moment it first reads
    // `text`, or NaN.
    double windowShowsAt(const char *text, double seconds)
    {
        return windowShows(text, seconds) ? monotonicSeconds() : NAN;
    }
    // Note On times of `note` at the rig's MIDI port, on CLOCK_MONOTONIC.
    std::vector<double> noteTimes(int note)
    {
        std::vector<double> out;
        for (const rig::MidiMessage &m : rig.midi().messages())
            if (m.bytes.size() == 3 && m.bytes[0] == 0x90 && m.bytes[1] == note && m.bytes[2] > 0)
                out.push_back(pairs->toMonotonic(m.jackSeconds));
        return out;
    }
    // Korvala's MIDI clock tempo at the port over [from, to] (CLOCK_MONOTONIC), in beats per
    // minute of the stream's frames (the clock Korvala counts its tempo in; the rig's dummy
    // driver runs its frames slower than the machine's clock on a loaded machine) and of the
    // machine's clock.
    struct ClockTempo {
        double frames, machine;
    };
    ClockTempo clockTempo(double from, double to)
    {
        std::vector<double> frames, machine;
        for (const rig::MidiMessage &m : rig.midi().messages())
            if (m.bytes.size() == 1 && m.bytes[0] == apptest::midiClock) {
                const double at = pairs->toMonotonic(m.jackSeconds);
                if (at >= from && at <= to) {
                    frames.push_back(m.seconds);
                    machine.push_back(at);
                }
            }
        return {rig::tempoFromClockTimes(frames), rig::tempoFromClockTimes(machine)};
    }

    static std::string intervalsAround(const std::vector<double> &notes, double t)
    {
        std::string out;
        for (size_t i = 1; i < notes.size(); i++)
            if (std::fabs(notes[i] - t) < 1.2)
                out += std::to_string((notes[i] - notes[i - 1]) * 1e3) + " ";
        return out;
    }
    struct BeatErrors {
        std::vector<double> ms;
        double p50() const { return hosts::percentile(ms, 50); }
        double p99() const { return hosts::percentile(ms, 99); }
    };
    // The peer's whole beats passed within [from, to] against the nearest beat note.
    BeatErrors beatErrors(HostProgram &peer, double from, double to)
    {
        BeatErrors errors;
        const std::vector<double> notes = noteTimes(beatNote);
        const std::vector<hosts::PeerBeat> beats = hosts::peerBeats(peer.lines());
        for (size_t i = 0; i < beats.size(); i++) {
            const hosts::PeerBeat &beat = beats[i];
            if (hosts::renumberedBeat(beat, i > 0 ? &beats[i - 1] : nullptr) || beat.firstAt < from || beat.firstAt > to)
                continue;
            errors.ms.push_back(hosts::nearestDistance(beat.firstAt, notes) * 1e3);
            if (errors.ms.back() > beatErrorLimit * 1e3)
                std::printf("hosts: beat %.0f at %.3f s: %.3f ms from the nearest beat note (moved later by %.3f ms;"
                            " the notes' intervals around it: %s)\n",
                            beat.beat, beat.firstAt - from, errors.ms.back(), (beat.lastAt - beat.firstAt) * 1e3,
                            intervalsAround(notes, beat.firstAt).c_str());
        }
        return errors;
    }
    void expectBeatsOnTheNotes(const char *name, HostProgram &peer, double from, double to, const char *what)
    {
        const BeatErrors errors = beatErrors(peer, from, to);
        std::printf("hosts: %s: beats at host %s against Korvala's beat notes (%zu): p50 %.3f ms, p99 %.3f ms\n",
                    what, name, errors.ms.size(), errors.p50(), errors.p99());
        EXPECT_GE(errors.ms.size(), (size_t)((to - from) * bpm / 60 * 0.8)) << what << ", host " << name;
        EXPECT_LE(errors.p99(), beatErrorLimit * 1e3) << what << ", host " << name;
        if (errors.p99() > beatErrorLimit * 1e3)
            printPeerLines(name, peer, from, to);
    }
    // What the peer printed over [from, to], its times from `from`.
    static void printPeerLines(const char *name, HostProgram &peer, double from, double to)
    {
        for (const std::string &line : peer.lines()) {
            double a, at;
            char word[16];
            if ((sscanf(line.c_str(), "%15s %lf at %lf", word, &a, &at) == 3) && at >= from - 1 && at <= to)
                std::printf("hosts:   host %s at %+.3f s: %s\n", name, at - from, line.c_str());
        }
    }

    std::unique_ptr<hosts::JackClockPairs> pairs;
    std::unique_ptr<HostProgram> b, c;
    QCheckBox *link = nullptr;
    QCheckBox *clockSwitch = nullptr;
};

// The bar notes from 3 s before `at` to 1 s after, in seconds from `from`, for a failure's text.
std::string barsAround(const std::vector<double> &bars, double at, double from)
{
    std::string text;
    for (double bar : bars)
        if (bar > at - 3 && bar < at + 1)
            text += " " + std::to_string(bar - from);
    return text;
}

// The peer's beats from 3 s before `at` to 1 s after: number, first and last time from `from`,
// phase; for a failure's text.
std::string peerBeatsAround(const std::vector<std::string> &lines, double at, double from)
{
    std::string text;
    for (const hosts::PeerBeat &beat : hosts::peerBeats(lines))
        if (beat.lastAt > at - 3 && beat.lastAt < at + 1)
            text += " [" + std::to_string((long long)beat.beat) + " " + std::to_string(beat.firstAt - from) + " " +
                    std::to_string(beat.lastAt - from) + " " + std::to_string(beat.phase) + "]";
    return text;
}

// For each delay of b's and c's links (2 ms jitter): the peers' beats on Korvala's beat notes,
// their tempo that of Korvala's MIDI clock, their bars (quantum 4) on Korvala's bars, and
// their play state following the clock switch.
TEST_F(LinkHosts, PeersFollowAcrossDelays)
{
    for (const int delayMs : {0, 5, 20}) {
        const std::string what = "delay " + std::to_string(delayMs) + " ms +- " + std::to_string((int)jitterMs) + " ms";
        SCOPED_TRACE(what);
        for (const char *host : {"b", "c"})
            ASSERT_TRUE(hosts::hostsNet({"delay", host, QString::number(delayMs), QString::number(jitterMs)}));
        const size_t bLinesBefore = b->lines().size(), cLinesBefore = c->lines().size();
        const double onAt = monotonicSeconds();
        clockSwitch->click();
        apptest::spin(4);
        const double from = monotonicSeconds();
        apptest::spin(10);
        const double to = monotonicSeconds();
        const double offAt = monotonicSeconds();
        clockSwitch->click();
        apptest::spin(1);

        expectBeatsOnTheNotes("b", *b, from, to, what.c_str());
        expectBeatsOnTheNotes("c", *c, from, to, what.c_str());
        EXPECT_EQ(4, tc_get_link_quantum(session->getEngine()));

        const ClockTempo clock = clockTempo(from, to);
        const double delay = delayMs * 1e-3 + jitterMs * 1e-3;
        const std::vector<double> bars = noteTimes(barNote);
        for (auto [name, peer, linesBefore] :
             {std::tuple{"b", b.get(), bLinesBefore}, std::tuple{"c", c.get(), cLinesBefore}}) {
            const std::vector<std::string> &lines = peer->lines();
            const std::vector<double> tempos = hosts::peerTempos(lines, linesBefore);
            ASSERT_FALSE(tempos.empty()) << name;
            const double tempo = hosts::percentile(tempos, 50);
            std::printf("hosts: %s: host %s tempo %.3f BPM, Korvala's MIDI clock %.3f BPM (%+.3f %%; on the machine's"
                        " clock %.3f BPM)\n",
                        what.c_str(), name, tempo, clock.frames, 100 * (tempo - clock.frames) / clock.frames,
                        clock.machine);
            EXPECT_NEAR(clock.frames, tempo, clock.frames * tempoLimit)
                << name << ": the session's tempo against the clock's";

            // Quantum 4: the peer's phase 0 falls on Korvala's bars, the other beats do not.
            int downbeats = 0;
            for (const hosts::PeerBeat &beat : hosts::peerBeats(lines)) {
                if (beat.firstAt < from || beat.firstAt > to)
                    continue;
                const bool downbeat = std::fabs(beat.phase) < 0.01 || std::fabs(beat.phase - 4) < 0.01;
                const double toBar = hosts::nearestDistance(beat.lastAt, bars);
                if (downbeat) {
                    EXPECT_LT(toBar, 0.040) << name << ": phase 0 at " << beat.lastAt - from << " s";
                    downbeats++;
                } else {
                    EXPECT_GT(toBar, 0.2) << name << ": phase " << beat.phase << " on a bar at "
                                          << beat.lastAt - from << " s; bar notes from 3 s before:"
                                          << barsAround(bars, beat.lastAt, from) << "; the peer's beats then:"
                                          << peerBeatsAround(lines, beat.lastAt, from);
                }
            }
            EXPECT_GE(downbeats, 3) << name;

            // Start at the first beat after the switch, Stop with the switch; each over the link.
            bool started = false, stopped = false;
            for (const auto &[at, playing] : hosts::peerChanges(lines, "playing")) {
                started = started || (playing == 1 && at > onAt && at < onAt + 0.5 + 0.1 + delay);
                stopped = stopped || (playing == 0 && at > offAt && at < offAt + 0.1 + delay);
            }
            EXPECT_TRUE(started) << name << ": no Start within a beat and the link's delay of the switch";
            EXPECT_TRUE(stopped) << name << ": no Stop within the link's delay of the switch";
        }
    }
}

// c's link cut and restored, b's peer killed and started again, and a second Korvala on b
// with a silent input: the session stays Korvala's throughout.
TEST_F(LinkHosts, SessionSurvivesACutARestartAndASilentKorvala)
{
    for (const char *host : {"b", "c"})
        ASSERT_TRUE(hosts::hostsNet({"delay", host, "5", QString::number(jitterMs)}));
    apptest::spin(2);

    // The cut: Link keeps a silent peer for 5 s, so the cut lasts 5 s and, should c still be
    // counted then, until it is gone.
    const double cutAt = monotonicSeconds();
    ASSERT_TRUE(hosts::hostsNet({"cut", "c"}));
    const double leftAt = windowShowsAt("Link: 1 peer", forgetLimit);
    apptest::waitFor([&] { return monotonicSeconds() >= cutAt + cutSeconds; }, cutSeconds);
    const double restoredAt = monotonicSeconds();
    ASSERT_TRUE(hosts::hostsNet({"restore", "c"}));
    EXPECT_TRUE(std::isfinite(leftAt)) << "c was not dropped from the window's count";
    const double backAt = windowShowsAt("Link: 2 peers", 10);
    ASSERT_TRUE(std::isfinite(backAt)) << "c did not come back";
    double cBackAt = NAN;
    apptest::waitFor([&] {
        for (const auto &[at, peers] : hosts::peerChanges(c->lines(), "peers"))
            if (at > restoredAt && peers == 2)
                cBackAt = at;
        return std::isfinite(cBackAt);
    }, 5);
    std::printf("hosts: cut at host c: the window counted it out %.2f s after the cut (restored at %.2f s), back %.2f s"
                " after the restore; c counted both others again %.2f s after it\n",
                leftAt - cutAt, restoredAt - cutAt, backAt - restoredAt, cBackAt - restoredAt);
    EXPECT_LE(backAt - restoredAt, rejoinLimit) << "the window";
    EXPECT_LE(cBackAt - restoredAt, rejoinLimit) << "host c";
    apptest::spin(6);
    expectBeatsOnTheNotes("c", *c, backAt + 1, monotonicSeconds(), "after the cut");
    // Korvala's grid did not jump as c came back: b, which was never cut, saw its beats on
    // the notes throughout.
    expectBeatsOnTheNotes("b", *b, restoredAt - 1, monotonicSeconds(), "while c came back");

    // b's peer killed (it says no goodbye) and started again.
    b->kill();
    b = startPeer("b");
    const double restartedAt = monotonicSeconds();
    double bBackAt = NAN;
    apptest::waitFor([&] {
        for (const auto &[at, peers] : hosts::peerChanges(b->lines(), "peers"))
            if (peers == 2)
                bBackAt = at;
        return std::isfinite(bBackAt);
    }, 5);
    ASSERT_TRUE(std::isfinite(bBackAt)) << "the restarted peer on b did not find both others";
    std::printf("hosts: the peer on b killed and started again: it counted both others %.2f s after the start\n",
                bBackAt - restartedAt);
    EXPECT_TRUE(windowShows("Link: 2 peers", forgetLimit)) << "shows \"" << link->text().toStdString() << "\"";
    apptest::spin(5);
    expectBeatsOnTheNotes("b", *b, bBackAt + 1, monotonicSeconds(), "after the restart");

    // A second Korvala on b, its own rig, nothing at its input.
    b.reset();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(silentKorvalaRole, "1");
    HostProgram second("b", QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--gtest_filter=SilentKorvala.ShowsItsLinkSwitch")}, env);
    ASSERT_TRUE(second.started());
    const double secondFrom = monotonicSeconds();
    const size_t cLinesBefore = c->lines().size();
    EXPECT_TRUE(windowShows("Link: 2 peers", 20)) << "shows \"" << link->text().toStdString() << "\"";
    const bool secondCounts = apptest::waitFor([&] {
        for (const std::string &line : second.lines())
            if (line == "window: Link: 2 peers")
                return true;
        return false;
    }, 20);
    EXPECT_TRUE(secondCounts) << "the second Korvala's window never showed \"Link: 2 peers\"; it said: "
                              << second.errors();
    apptest::spin(8);
    const double secondTo = monotonicSeconds();
    // The one that hears music sets the session: c's beats stay on this window's notes, the
    // tempo on its clock.
    expectBeatsOnTheNotes("c", *c, secondFrom + 4, secondTo, "with a silent Korvala on b");
    const std::vector<double> tempos = hosts::peerTempos(c->lines(), cLinesBefore);
    ASSERT_FALSE(tempos.empty());
    EXPECT_NEAR(bpm, hosts::percentile(tempos, 50), 0.5) << "the silent Korvala moved the session's tempo";
    for (const std::string &line : second.lines())
        if (line.rfind("engine:", 0) == 0)
            std::printf("hosts: the silent Korvala on b: %s\n", line.c_str());
}

// The second Korvala of the test above, started by it inside host b: a main window over its
// own rig with nothing at its input, Link switched on; prints its Link switch's text as it
// changes. Skips when run on its own.
class SilentKorvala : public apptest::WindowTest
{
};

TEST_F(SilentKorvala, ShowsItsLinkSwitch)
{
    if (qEnvironmentVariableIsEmpty(silentKorvalaRole))
        GTEST_SKIP() << "started by LinkHosts.SessionSurvivesACutARestartAndASilentKorvala only";
    ASSERT_NO_FATAL_FAILURE(openWindow());
    QCheckBox *link = child<QCheckBox>("linkEnable");
    ASSERT_NE(nullptr, link);
    link->click();
    QString shown;
    const double until = monotonicSeconds() + 60;
    double nextEngineLine = 0;
    while (monotonicSeconds() < until) {
        if (link->text() != shown) {
            shown = link->text();
            std::printf("window: %s\n", qPrintable(shown));
        }
        if (monotonicSeconds() >= nextEngineLine) {
            std::printf("engine: tempo %.2f BPM, Link quantum %d\n", tc_get_bpm(session->getEngine()),
                        tc_get_link_quantum(session->getEngine()));
            nextEngineLine = monotonicSeconds() + 1;
        }
        std::fflush(stdout);
        apptest::spin(0.02);
    }
}

} // namespace
