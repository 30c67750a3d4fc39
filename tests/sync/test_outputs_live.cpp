// JACK transport and OSC from the engine following a click track on the rig: a JACK client on
// the rig's server reads the transport, a liblo server on 127.0.0.1 receives the messages.
#include "sync_rig.h"

#include <jack/transport.h>
#include <lo/lo.h>


#include <cstring>
#include <map>

namespace {


// Drives the engine with clicks at real-time pace and checks what it sends out against the tempo
// of those clicks. Two collectors, one polling JACK's transport and one called by liblo, work on
// threads of their own, stamp each record with the stream clock and append it under a mutex. The
// rig tests restart that clock, feed the clicks while the main thread flips switches at set stream
// times, join the feeder, then judge a copy of the records, mostly over a late stretch where the
// tracker has settled. Two plain tests need no rig: the probe for a JACK server and the check of
// OSC target strings.
struct TransportSample {
    double stream;  // the engine's stream clock
    bool rolling;
    bool bbt;
    int bar, beat, tick;
    float beatsPerBar;
    double bpm;
};

// Reads jack_transport_query every few milliseconds from a client of its own.
class TransportReader {
public:
    // Keeps a reference to the clock, so the clock must outlive the reader.
    explicit TransportReader(const syncrig::StreamClock &clock) : clock(clock)
    {
        // JackNoStartServer makes the open fail when no server runs, instead of launching one;
        // ok() then reports false and no thread is started.
        client = jack_client_open(syncrig::uniqueName("kv-sync-transport-reader").c_str(), JackNoStartServer,
                                  nullptr);
        if (client)
            worker = std::thread([this] { run(); });
    }
    ~TransportReader()
    {
        // The thread must have ended before the client is closed, because run() queries through
        // that client.
        stop.store(true);
        if (worker.joinable())
            worker.join();
        if (client)
            jack_client_close(client);
    }
    bool ok() const { return client != nullptr; }
    std::vector<TransportSample> samples() const
    {
        std::lock_guard<std::mutex> hold(lock);
        return taken;
    }

private:
    void run()
    {
        while (!stop.load()) {
            jack_position_t pos;
            const jack_transport_state_t state = jack_transport_query(client, &pos);
            // The position's bar, beat and tick mean something only when the server sets the BBT
            // bit in pos.valid, so the bit is kept with them and the test asserts it before
            // reading them.
            TransportSample s{clock.seconds(), state == JackTransportRolling,
                              (pos.valid & JackPositionBBT) != 0, pos.bar, pos.beat, pos.tick,
                              pos.beats_per_bar, pos.beats_per_minute};
            {
                // Held for the append alone, so samples() does not wait out the sleep below.
                std::lock_guard<std::mutex> hold(lock);
                taken.push_back(s);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    const syncrig::StreamClock &clock;
    jack_client_t *client = nullptr;
    std::atomic<bool> stop{false};
    mutable std::mutex lock;
    std::vector<TransportSample> taken;
    std::thread worker;
};

class SyncOutputsOnRig : public syncrig::EngineOnRig {};

// 120 BPM clicks, the clock switched on at 3 s and off at 15 s: the transport rolls between,
// with BBT whose beat advances every half second and whose bar advances after beat 4 (from
// 9 s on, once the tracker has settled on the bar).
TEST_F(SyncOutputsOnRig, JackTransportFollowsTheTrackerAndTheClockSwitch)
{
    const double clockOnAt = 3.0, clockOffAt = 15.0, length = 17.0, settledAt = 9.0;
    ASSERT_EQ(0, tc_enable_jack_transport(engine, 1));
    EXPECT_EQ(1, tc_get_jack_transport_enabled(engine));
    rig::Signal clicks = rig::clickTrack(120, length);
    clock->restart();
    TransportReader reader(*clock);
    ASSERT_TRUE(reader.ok());
    {
        syncrig::RealTimeFeeder feeder(engine, clicks, *clock);
        syncrig::sleepUntilStreamTime(*clock, clockOnAt);
        ASSERT_EQ(0, tc_enable_midiclock(engine, 1));
        syncrig::sleepUntilStreamTime(*clock, clockOffAt);
        ASSERT_EQ(0, tc_enable_midiclock(engine, 0));
        feeder.join();
    }
    const std::vector<TransportSample> got = reader.samples();
    ASSERT_FALSE(got.empty());

    std::vector<double> beatChanges;
    int barAdvances = 0, beatsChecked = 0;
    const TransportSample *previous = nullptr;
    for (const TransportSample &s : got) {
        if (s.stream < clockOnAt) {
            EXPECT_FALSE(s.rolling) << "rolling before the clock was switched on, at " << s.stream;
        }
        if (s.stream > clockOffAt + 0.1) {
            EXPECT_FALSE(s.rolling) << "still rolling after the clock was switched off, at " << s.stream;
        }
        if (s.stream < settledAt || s.stream > clockOffAt - 0.1) {
            previous = nullptr;
            continue;
        }
        EXPECT_TRUE(s.rolling) << "not rolling at " << s.stream;
        ASSERT_TRUE(s.bbt) << "no BBT at " << s.stream;
        EXPECT_NEAR(120.0, s.bpm, 1.0) << "at " << s.stream;
        EXPECT_FLOAT_EQ(4.0f, s.beatsPerBar);
        EXPECT_GE(s.bar, 1);
        EXPECT_GE(s.beat, 1);
        EXPECT_LE(s.beat, 4);
        EXPECT_GE(s.tick, 0);
        EXPECT_LT(s.tick, 1920);
        if (previous && previous->beat != s.beat) {
            beatChanges.push_back(s.stream);
            beatsChecked++;
            if (s.beat == 1) {
                EXPECT_EQ(4, previous->beat) << "bar entered from beat " << previous->beat;
                EXPECT_EQ(previous->bar + 1, s.bar);
                barAdvances++;
            } else {
                EXPECT_EQ(previous->beat + 1, s.beat) << "at " << s.stream;
                EXPECT_EQ(previous->bar, s.bar);
            }
        }
        previous = &s;
    }
    ASSERT_GE(beatsChecked, 10);
    EXPECT_GE(barAdvances, 2);
    EXPECT_NEAR(0.5, syncrig::median(syncrig::differences(beatChanges)), 0.02) << "seconds per beat";

    // Within each beat the tick runs at the tempo: 1920 a beat, 3840 a second at 120 BPM.
    std::vector<double> tickRates;
    for (size_t i = 1; i < got.size(); i++) {
        const TransportSample &a = got[i - 1], &b = got[i];
        if (a.stream < settledAt || b.stream > clockOffAt - 0.1 || !a.bbt || !b.bbt || a.bar != b.bar ||
            a.beat != b.beat || b.stream - a.stream < 0.004)
            continue;
        tickRates.push_back((b.tick - a.tick) / (b.stream - a.stream));
    }
    ASSERT_GE(tickRates.size(), 100u);
    EXPECT_NEAR(3840.0, syncrig::median(tickRates), 3840.0 * 0.05) << "ticks per second inside a beat";
    int backwards = 0;
    for (double rate : tickRates)
        backwards += rate < 0;
    EXPECT_EQ(0, backwards) << "ticks that went back inside a beat";
}

// Another client takes the timebase (as `jack_transport`'s "master" does) and gives it back
// ("release"): the transport has Korvala's BBT again within a second.
TEST_F(SyncOutputsOnRig, JackTransportTakesTheTimebaseBackWhenAnotherMasterReleasesIt)
{
    const double length = 14.0, takenAt = 5.0, releasedAt = 8.0;
    ASSERT_EQ(0, tc_enable_jack_transport(engine, 1));
    rig::Signal clicks = rig::clickTrack(120, length);
    clock->restart();
    TransportReader reader(*clock);
    ASSERT_TRUE(reader.ok());
    jack_client_t *other = jack_client_open(syncrig::uniqueName("kv-sync-other-master").c_str(), JackNoStartServer,
                                            nullptr);
    ASSERT_NE(nullptr, other);
    ASSERT_EQ(0, jack_activate(other));
    auto otherBbt = [](jack_transport_state_t, jack_nframes_t, jack_position_t *pos, int, void *) {
        pos->valid = JackPositionBBT;
        pos->bar = 99;
        pos->beat = 1;
        pos->tick = 0;
        pos->beats_per_bar = 3;
        pos->beat_type = 4;
        pos->ticks_per_beat = 1920;
        pos->beats_per_minute = 90;
    };
    {
        syncrig::RealTimeFeeder feeder(engine, clicks, *clock);
        ASSERT_EQ(0, tc_enable_midiclock(engine, 1));
        syncrig::sleepUntilStreamTime(*clock, takenAt);
        ASSERT_EQ(0, jack_set_timebase_callback(other, 0, otherBbt, nullptr));
        syncrig::sleepUntilStreamTime(*clock, releasedAt);
        ASSERT_EQ(0, jack_release_timebase(other));
        feeder.join();
    }
    jack_deactivate(other);
    jack_client_close(other);
    bool otherSeen = false;
    double ours = NAN; // the first reading of Korvala's BBT after the release
    for (const TransportSample &s : reader.samples()) {
        otherSeen = otherSeen || (s.bbt && s.bar == 99);
        if (s.stream > releasedAt && s.bbt && s.bar != 99 && std::isnan(ours))
            ours = s.stream;
        if (s.stream > releasedAt + 1.0 && s.stream < length - 0.1) {
            ASSERT_TRUE(s.bbt) << "no BBT at " << s.stream;
            ASSERT_NE(99, s.bar) << "the other master's BBT at " << s.stream;
            EXPECT_NEAR(120.0, s.bpm, 1.0) << "at " << s.stream;
        }
    }
    EXPECT_TRUE(otherSeen) << "the other client never was the master";
    ASSERT_FALSE(std::isnan(ours)) << "Korvala's BBT never came back";
    EXPECT_LT(ours - releasedAt, 1.0) << "seconds until Korvala's BBT came back";
}

TEST(JackTransportWithoutServer, IsRefusedAndReportedAsUnavailable)
{
    rig::silenceAudioLibraryNoise();
    // The first variable keeps libjack from starting a server, the second points it at a fresh
    // name under which none runs.
    setenv("JACK_NO_START_SERVER", "1", 1);
    setenv("JACK_DEFAULT_SERVER", syncrig::uniqueName("kv-sync-no-server").c_str(), 1);
    EXPECT_EQ(0, tc_jack_server_running());
}

// Times are on the stream clock: the rig's dummy driver sets the pace of the audio, and on a
// loaded machine it runs slower than the wall clock.
struct Received {
    double at;
    std::string path;
    // One number per OSC argument, floats and 32-bit integers widened to double; an argument of
    // another type becomes NaN, which fails the range and equality checks.
    std::vector<double> values;
};

// A liblo server thread on 127.0.0.1, on a port the system picks.
class OscListener {
public:
    explicit OscListener(const syncrig::StreamClock &clock) : clock(clock)
    {
        server = lo_server_thread_new_with_proto(nullptr, LO_UDP, nullptr);
        if (!server)
            return;
        // A null path and null type string match every message. The handler is in place before the
        // thread starts, so no early message goes unseen.
        lo_server_thread_add_method(server, nullptr, nullptr, &OscListener::handle, this);
        lo_server_thread_start(server);
    }
    ~OscListener()
    {
        // Freeing the server thread also stops it, so handle() cannot run once the members it
        // writes to are gone.
        if (server)
            lo_server_thread_free(server);
    }
    bool ok() const { return server != nullptr; }
    std::string target() const { return "127.0.0.1:" + std::to_string(lo_server_thread_get_port(server)); }
    std::vector<Received> messages() const
    {
        std::lock_guard<std::mutex> hold(lock);
        return got;
    }

private:
    // liblo hands its arguments out where they lie in the packet, not always aligned.
    template <class T> static double argumentOf(const lo_arg *arg)
    {
        T value;
        std::memcpy(&value, arg, sizeof value);
        return value;
    }
    static int handle(const char *path, const char *types, lo_arg **argv, int argc, lo_message, void *self)
    {
        OscListener *me = static_cast<OscListener *>(self);
        // Stamped first, before decoding and before any wait for the lock, to stay close to the
        // arrival.
        Received r{me->clock.seconds(), path, {}};
        for (int i = 0; i < argc; i++)
            r.values.push_back(types[i] == 'f' ? argumentOf<float>(argv[i]) : types[i] == 'i' ? argumentOf<int32_t>(argv[i]) : NAN);
        std::lock_guard<std::mutex> hold(me->lock);
        me->got.push_back(r);
        // Zero tells liblo that the message has been dealt with.
        return 0;
    }
    const syncrig::StreamClock &clock;
    lo_server_thread server = nullptr;
    mutable std::mutex lock;
    std::vector<Received> got;
};

TEST_F(SyncOutputsOnRig, OscCarriesTempoTicksAndPhases)
{
    OscListener listener(*clock);
    ASSERT_TRUE(listener.ok());
    ASSERT_EQ(0, tc_set_osc_target(engine, listener.target().c_str()));
    EXPECT_EQ(listener.target(), tc_get_osc_target(engine));
    // A port that is no number is refused with 1.
    EXPECT_EQ(1, tc_set_osc_target(engine, "127.0.0.1:port"));
    EXPECT_EQ(listener.target(), tc_get_osc_target(engine)) << "a refused target replaced the one in use";
    rig::Signal clicks = rig::clickTrack(120, 12);
    clock->restart();
    double from = 0;
    {
        syncrig::RealTimeFeeder feeder(engine, clicks, *clock);
        syncrig::sleepUntilStreamTime(*clock, 6);
        // Read back after the sleep, which may end a little past 6 s, so that the message rate
        // below is divided by the true span.
        from = clock->seconds();
        feeder.join();
    }
    const double to = clock->seconds();
    std::map<std::string, std::vector<Received>> byPath;
    for (const Received &r : listener.messages())
        if (r.at >= from && r.at <= to)
            byPath[r.path].push_back(r);

    // A path that never arrived yields an empty list here and fails the size check. Later lookups
    // may insert into the map, yet std::map keeps this reference valid.
    const std::vector<Received> &beats = byPath["/korvala/beat"];
    ASSERT_GE(beats.size(), 8u);
    std::vector<double> beatTimes;
    for (size_t i = 0; i < beats.size(); i++) {
        beatTimes.push_back(beats[i].at);
        ASSERT_EQ(1u, beats[i].values.size());
        if (i > 0) {
            // A lost or doubled message shows up as a step other than one.
            EXPECT_EQ(beats[i - 1].values[0] + 1, beats[i].values[0]) << "the running beat count";
        }
    }
    EXPECT_NEAR(0.5, syncrig::median(syncrig::differences(beatTimes)), 0.02) << "seconds per /korvala/beat";

    const std::vector<Received> &tempos = byPath["/korvala/tempo"];
    ASSERT_GE(tempos.size(), 8u);
    for (const Received &r : tempos)
        EXPECT_NEAR(120.0, r.values.at(0), 1.2) << "/korvala/tempo";

    ASSERT_GE(byPath["/korvala/bar"].size(), 2u);
    // Four beats of 0.5 s make a bar of 2 s. Two bars are the least that give a difference; with
    // none the median would be NaN.
    EXPECT_NEAR(2.0, syncrig::median(syncrig::differences([&] {
                    std::vector<double> t;
                    for (const Received &r : byPath["/korvala/bar"])
                        t.push_back(r.at);
                    return t;
                }())),
                0.05)
        << "seconds per /korvala/bar";
    EXPECT_GE(byPath["/korvala/tatum"].size(), beats.size());

    const std::vector<Received> &phases = byPath["/korvala/phase"];
    const double seconds = to - from;
    // Allows 60.8 to 67.2 messages a second.
    EXPECT_NEAR(64.0, phases.size() / seconds, 64.0 * 0.05) << "/korvala/phase per second";
    for (const Received &r : phases) {
        ASSERT_EQ(3u, r.values.size());
        for (double v : r.values) {
            EXPECT_GE(v, 0.0);
            // Phases wrap before reaching 1, so exactly 1.0 counts as a failure.
            EXPECT_LT(v, 1.0);
        }
    }
}

// Sends that nobody receives (the kernel answers with "connection refused") are dropped at
// once: the MIDI clock keeps its 24 per beat at the tracked tempo.
TEST_F(SyncOutputsOnRig, OscToAPortNobodyListensOnLeavesTheMidiClockAlone)
{
    const std::string target = "127.0.0.1:" + std::to_string(rig::unusedLoopbackUdpPort());
    ASSERT_EQ(0, tc_set_osc_target(engine, target.c_str()));
    rig::Signal clicks = rig::clickTrack(120, 12);
    clock->restart();
    {
        syncrig::RealTimeFeeder feeder(engine, clicks, *clock);
        syncrig::sleepUntilStreamTime(*clock, 3);
        ASSERT_EQ(0, tc_enable_midiclock(engine, 1));
        feeder.join();
    }
    std::vector<double> clockTimes;
    for (const rig::MidiMessage &m : monitor->messages())
        if (m.bytes == std::vector<std::uint8_t>{0xF8} && m.seconds > 0)
            clockTimes.push_back(m.seconds);
    // The clock runs for about 9 s at 48 ticks a second, some 430 in all; 300 allows for a late
    // start and also makes stepping back 200 from the end valid.
    ASSERT_GE(clockTimes.size(), 300u);
    // The last 200 ticks span a little over 4 s, well after the tracker's first estimates.
    std::vector<double> late(clockTimes.end() - 200, clockTimes.end());
    EXPECT_NEAR(120.0, rig::tempoFromClockTimes(late), 1.2) << "MIDI clock, in BPM";
}

TEST(OscTarget, HostAndPortAreCheckedBeforeUse)
{
    struct Case {
        const char *target;
        bool usable;
        const char *reason; // a part of the message for a refused one
    };
    // 65536 lies one above the highest port. An IPv6 address without brackets is refused because
    // its own colons hide where the port begins.
    const Case cases[] = {
        {"127.0.0.1:9000", true, ""},
        {"localhost:57120", true, ""},
        {"[::1]:9000", true, ""},
        {"", false, "port is missing"},
        {"127.0.0.1", false, "port is missing"},
        {"127.0.0.1:", false, "port must be"},
        {":9000", false, "host is missing"},
        {"127.0.0.1:0", false, "port must be"},
        {"127.0.0.1:65536", false, "port must be"},
        {"127.0.0.1:90a", false, "port must be"},
        {"127.0.0.1:-5", false, "port must be"},
        {"::1:9000", false, "brackets"},
        {"[::1:9000", false, "[host]:port"},
    };
    for (const Case &c : cases) {
        // Filled beforehand, so the empty string expected for a usable target proves that the call
        // cleared the buffer.
        char message[256] = "untouched";
        const int result = tc_check_osc_target(c.target, message, sizeof message);
        EXPECT_EQ(c.usable ? 0 : 1, result) << c.target << ": " << message;
        if (c.usable) {
            EXPECT_STREQ("", message) << c.target;
        }
        else
            EXPECT_NE(nullptr, strstr(message, c.reason)) << c.target << ": " << message;
    }
    // A null target is refused like a bad one, even with no buffer to take the reason.
    EXPECT_EQ(1, tc_check_osc_target(nullptr, nullptr, 0));
}

}  // namespace
