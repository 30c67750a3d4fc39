// The whole engine on the JACK rig: a private dummy server, the rig's MIDI
// monitor as the engine's MIDI port, and audio handed to tc_process_audio
// at real-time pace with a stream clock.
#include "engine_rig.h"
#include "rig.h"
#include "rig_hosts.h"
#include "tempocore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes startMsg = {0xFA}, clockMsg = {0xF8}, stopMsg = {0xFC};
const Bytes beatNoteOn = {0x90, 65, 127}, beatNoteOff = {0x80, 65, 0};

using rig::nearestDistance;
using liverig::EngineOnRig;
using liverig::RealTimeFeeder;
using liverig::sleepUntilStreamTime;
using liverig::StreamClock;
using liverig::uniqueName;
using liverig::useOwnShm;

// No MIDI port anywhere: the engine runs with MIDI off and says so with status 3; a port
// that appears later is listed and can be opened, and its receiver hears Start first.
TEST(EngineLive, WithoutAnyMidiPortRunsWithMidiOffAndTakesAPortThatAppears)
{
    rig::silenceAudioLibraryNoise();
    useOwnShm();
    rig::JackServer server;
    TempoCore_t *engine = nullptr;
    const int status = tc_init(-1, &engine);
    ASSERT_NE(nullptr, engine);
    EXPECT_EQ(3, status);
    EXPECT_EQ(-1, tc_get_current_mididev(engine));
    char **none = tc_get_mididev_list(engine);
    ASSERT_NE(nullptr, none);
    EXPECT_EQ(nullptr, none[0]);
    EXPECT_EQ(1, tc_jack_client_running(engine));

    rig::MidiMonitor monitor(uniqueName("kv-late-mon"));
    char **ports = tc_get_mididev_list(engine);
    ASSERT_NE(nullptr, ports);
    ASSERT_NE(nullptr, ports[0]);
    EXPECT_EQ(monitor.portName(), std::string(ports[0]));
    EXPECT_EQ(0, tc_set_mididev(engine, 0));
    EXPECT_EQ(0, tc_get_current_mididev(engine));
    tc_send_midi_message(engine, 1, 0, 7, 100);
    EXPECT_TRUE(rig::waitUntil(2, [&] { return !monitor.messages().empty(); }));
    tc_close(engine);
}

// The index of a port in a list from tc_get_mididev_list, or -1.
int portIndex(char **names, const std::string &port)
{
    for (int i = 0; names && names[i]; i++)
        if (port == names[i])
            return i;
    return -1;
}

// How far a beat note may be from its click.  The tracker itself puts a
// click's beat 24 to 31 ms before the click's onset (its spectral frames are
// 23 ms long; the same offline), the live grid adds its phase corrections of
// a few ms, and a loaded machine a few more.
const double beatToClick = 0.050;

// 120 BPM clicks: after the clock is switched on, one Start at a beat, 24
// Clocks per beat at 48 Hz, beat notes at the clicks; Stop and Note Off when
// switched off.
TEST_F(EngineOnRig, FollowsAClickTrackWithClockAndNotes)
{
    const double bpm = 120, clockOnAt = 4.0, notesOffAt = 16.0, length = 18.0;
    rig::Signal clicks = rig::clickTrack(bpm, length);
    clock->restart();
    double offTime = 0;
    {
        RealTimeFeeder feeder(engine, clicks, *clock);
        sleepUntilStreamTime(*clock, clockOnAt);
        ASSERT_EQ(0, tc_enable_midiclock(engine, 1));
        ASSERT_EQ(0, tc_enable_midinote(engine, 1));
        sleepUntilStreamTime(*clock, notesOffAt);
        // Switch off while the beat note sounds (it sounds for 0.1 s).
        for (;;) {
            double fraction = std::fmod(tc_get_beat_phase(engine), 1.0);
            if (fraction > 0.02 && fraction < 0.08)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        offTime = clock->seconds();
        ASSERT_EQ(0, tc_enable_midinote(engine, 0));
        ASSERT_EQ(0, tc_enable_midiclock(engine, 0));
        EXPECT_NEAR(bpm, tc_get_bpm(engine), bpm * 0.02);
        feeder.join();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<rig::MidiMessage> got = monitor->messages();

    std::vector<size_t> starts, beatOns;
    std::vector<double> clockTimes;
    for (size_t i = 0; i < got.size(); i++) {
        if (got[i].bytes == startMsg)
            starts.push_back(i);
        if (got[i].bytes == beatNoteOn)
            beatOns.push_back(i);
        if (got[i].bytes == clockMsg && streamTime(got[i]) > clockOnAt + 6 && streamTime(got[i]) < offTime)
            clockTimes.push_back(streamTime(got[i]));
    }
    ASSERT_EQ(1u, starts.size());
    const double startTime = streamTime(got[starts[0]]);
    EXPECT_GT(startTime, clockOnAt);
    EXPECT_LT(nearestDistance(startTime, clicks.beatTimes), beatToClick) << "Start at " << startTime;
    for (size_t i = 0; i < starts[0]; i++)
        EXPECT_NE(clockMsg, got[i].bytes) << "a Clock before the Start";

    ASSERT_GE(beatOns.size(), 20u);
    for (size_t k = 0; k < beatOns.size(); k++) {
        double t = streamTime(got[beatOns[k]]);
        EXPECT_LT(nearestDistance(t, clicks.beatTimes), beatToClick) << "beat note at " << t;
        if (k == 0 || beatOns[k - 1] < starts[0])
            continue;
        int clocks = 0;
        for (size_t i = beatOns[k - 1] + 1; i < beatOns[k]; i++)
            clocks += got[i].bytes == clockMsg;
        EXPECT_EQ(24, clocks) << "Clocks in the beat ending at " << t;
    }
    ASSERT_GE(clockTimes.size(), 200u);
    EXPECT_NEAR(bpm, rig::tempoFromClockTimes(clockTimes), bpm * 0.01) << "clock rate, in BPM";

    // A switch takes effect after what the engine had already handed to the port: one
    // period and 10 ms of lead, and up to 10 ms of timer rounds run ahead of their time;
    // the switch's own time is read as the start of its cycle, up to a period earlier.
    const double period = (double)rig::kPeriodFrames / rig::kSampleRate;
    const double handedOverAhead = 2 * period + 0.020 + 0.002;
    bool stopSeen = false, noteOffAtSwitch = false;
    for (const rig::MidiMessage &m : got) {
        double t = streamTime(m);
        if (stopSeen) {
            EXPECT_NE(clockMsg, m.bytes) << "a Clock after the Stop, at " << t;
        }
        stopSeen = stopSeen || (m.bytes == stopMsg && t >= offTime);
        noteOffAtSwitch = noteOffAtSwitch || (m.bytes == beatNoteOff && t >= offTime && t < offTime + 0.03);
        if (t > offTime + handedOverAhead) {
            EXPECT_NE(clockMsg, m.bytes) << "a Clock after the switch-off at " << t;
            EXPECT_NE(0x90, m.bytes[0]) << "a Note On after the switch-off at " << t;
        }
    }
    EXPECT_TRUE(stopSeen);
    EXPECT_TRUE(noteOffAtSwitch);
    EXPECT_EQ(0u, monitor->lostMessages());
}

TEST_F(EngineOnRig, HandleFunctionsReachThePortAndSurviveStopAndRun)
{
    char **names = tc_get_mididev_list(engine);
    ASSERT_NE(nullptr, names);
    ASSERT_NE(nullptr, names[0]);
    EXPECT_EQ(monitor->portName(), names[0]);
    EXPECT_EQ(0, tc_get_current_mididev(engine));

    const auto noteStart = std::chrono::steady_clock::now();
    ASSERT_EQ(0, tc_send_test_midinote(engine, METERLEVEL_BEAT));
    const double noteCall = std::chrono::duration<double>(std::chrono::steady_clock::now() - noteStart).count();
    tc_send_midi_message(engine, 5, 0, 64, 1);
    ASSERT_TRUE(monitor->waitForMessages(3, 5));
    std::vector<rig::MidiMessage> got = monitor->takeNew();
    EXPECT_EQ(beatNoteOn, got[0].bytes);
    EXPECT_EQ(beatNoteOff, got[1].bytes);
    // The note's length is measured where it is made: the call sleeps between On and Off,
    // and a sleep never ends early. The arrivals are on the dummy driver's frame clock, which
    // on a loaded machine loses the time its late cycles overrun (measured: a 50 ms sleep
    // advanced it by 11.6 ms at a load of 49 on 15 cores), so their gap has no lower bound;
    // it can exceed the call's wall time only by the period each of the two deliveries waits.
    const double period = double(rig::kPeriodFrames) / rig::kSampleRate;
    EXPECT_GE(noteCall, 0.050);
    EXPECT_LE(got[1].seconds - got[0].seconds, noteCall + 2 * period);
    EXPECT_EQ(Bytes({0xB0, 64, 1}), got[2].bytes);

    EXPECT_EQ(1, tc_set_mididev(engine, 99));
    EXPECT_EQ(-1, tc_get_current_mididev(engine));
    EXPECT_EQ(0, tc_set_mididev(engine, 0));
    EXPECT_EQ(0, tc_get_current_mididev(engine));

    // What the handle was told holds through tc_stop, tc_run and tc_reinit: the port
    // (a second one, so that falling back to port 0 shows), the switches, the anti-delay.
    rig::MidiMonitor second(uniqueName("kv-engine-mon2"));
    const int secondPort = portIndex(tc_get_mididev_list(engine), second.portName());
    ASSERT_GT(secondPort, 0);
    ASSERT_EQ(0, tc_set_mididev(engine, secondPort));
    ASSERT_TRUE(second.waitForConnection(5));
    tc_set_anti_delay(engine, 0.02);
    ASSERT_EQ(0, tc_enable_midinote(engine, 1));

    tc_stop(engine);
    std::vector<float> block(128, 0.5f);
    tc_process_audio(block.data(), block.size(), engine, 0.0);
    EXPECT_EQ(-100.0, tc_get_input_level(engine));
    EXPECT_EQ(secondPort, tc_get_current_mididev(engine)) << "the port stays open while stopped";
    EXPECT_EQ(0, tc_enable_midiclock(engine, 1)) << "a switch while stopped holds for the next run";

    ASSERT_EQ(0, tc_run(engine));
    clock->restart();
    tc_register_gettime_cb(engine, clock.get(), StreamClock::read);
    EXPECT_EQ(secondPort, tc_get_current_mididev(engine));
    EXPECT_EQ(1, tc_get_midiclock_enabled(engine));
    EXPECT_EQ(1, tc_get_midinote_enabled(engine));
    EXPECT_DOUBLE_EQ(0.02, tc_get_anti_delay(engine));
    ASSERT_EQ(0, tc_set_mididev(engine, 0));
    ASSERT_TRUE(monitor->waitForConnection(5));
    tc_process_audio(block.data(), block.size(), engine, 0.0);
    for (int i = 0; i < 500 && tc_get_input_level(engine) == -100.0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_NEAR(10 * std::log10(0.5), tc_get_input_level(engine), 1e-4);

    ASSERT_EQ(0, tc_set_mididev(engine, secondPort));
    EXPECT_EQ(0, tc_reinit(engine));
    EXPECT_EQ(secondPort, tc_get_current_mididev(engine)) << "a new ticker keeps the port";
    EXPECT_EQ(1, tc_get_midiclock_enabled(engine));
    EXPECT_DOUBLE_EQ(0.02, tc_get_anti_delay(engine));
    EXPECT_EQ(-100.0, tc_get_input_level(engine)) << "a new ticker has heard nothing yet";
    std::vector<float> quieter(128, 0.25f);
    tc_process_audio(quieter.data(), quieter.size(), engine, 128 / 44100.0);
    for (int i = 0; i < 500 && tc_get_input_level(engine) == -100.0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_NEAR(10 * std::log10(0.25), tc_get_input_level(engine), 1e-4);
}

}  // namespace
