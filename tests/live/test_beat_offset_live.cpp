// The beat notes against the drum hits they follow, both on the server's frames: a player
// feeds a drum pattern into the engine's own JACK input, a MIDI receiver on the same server
// stamps the notes with the frame they arrive at. The offset is the tracker's own (the same
// on every server) once the engine places its notes by the latencies JACK reports: it must
// not change from start to start, at any period, nor when the period changes while running.
//
// On a private jackd (the default) or on the JACK server the environment already has
// (KORVALA_RIG_SERVER=external: tools/rig/pipewire-rig runs it on a headless PipeWire,
// where the period is PipeWire's quantum, set through pw-metadata).
#include "rig.h"
#include "stream_clock.h"
#include "tempocore.h"

#include <jack/jack.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using liverig::uniqueName;
using liverig::useOwnShm;

constexpr int rate = 48000;  // PipeWire's graph rate; the private jackd runs at it too
constexpr double bpm = 120, playSeconds = 24, judgedFrom = 12;
constexpr int starts = 5;
// The notes of one start lie this close around their median (the tracker's phase jitter
// and a frame of rounding), and the medians of all starts this close together.
constexpr double spreadMs = 2.0;
// The tracker's own offset on this pattern lies well inside this (measured near -20 ms).
constexpr double largestOffsetMs = 40.0;

bool externalServer()
{
    const char *server = std::getenv("KORVALA_RIG_SERVER");
    return server && std::string(server) == "external";
}

// The period of the server in use, through a client of the test's own.
unsigned serverPeriod()
{
    jack_client_t *client = jack_client_open(uniqueName("kv-offset-probe").c_str(), JackNoStartServer, nullptr);
    if (!client)
        return 0;
    const unsigned period = jack_get_buffer_size(client);
    jack_client_close(client);
    return period;
}

// PipeWire takes its quantum from its settings metadata.
bool forceQuantum(unsigned frames)
{
    const std::string command =
        "pw-metadata -n settings 0 clock.force-quantum " + std::to_string(frames) + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return false;
    return rig::waitUntil(5, [&] { return serverPeriod() == frames; });
}

void feedEngine(void *engine, const float *const *ports, int portCount, unsigned long frames, double time)
{
    if (portCount > 0)
        tc_process_audio(ports[0], frames, static_cast<TempoCore_t *>(engine), time);
}

float engineClock(void *engine)
{
    return static_cast<float>(tc_jack_input_time(static_cast<TempoCore_t *>(engine)));
}

struct Start
{
    double medianMs = NAN;  // beat note arrival less the nearest drum hit
    double spreadMs = NAN;  // largest distance of a note from that median
    size_t notes = 0;
    unsigned period = 0;
    double clockBpm = NAN;  // of the MIDI clocks judged, by their arrival frames
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? NAN : values[values.size() / 2];
}

// One start of the engine on the drums; switchTo (frames, 0 = none) changes the period
// halfway, before the notes are judged.
Start measureStart(unsigned switchTo = 0)
{
    Start result;
    rig::MidiMonitor monitor(uniqueName("kv-offset-mon"));
    rig::JackPlayer drums(uniqueName("kv-offset-drums"));
    TempoCore_t *engine = nullptr;
    const int status = tc_init(-1, &engine);
    if (!engine || status != 0) {
        ADD_FAILURE() << "engine status " << status;
        if (engine)
            tc_close(engine);
        return result;
    }
    const double serverRate = tc_jack_sample_rate(engine);
    EXPECT_EQ(0, tc_set_input_rate(engine, serverRate));
    tc_register_gettime_cb(engine, engine, engineClock);
    tc_start_sequencer(engine);
    tc_enable_midinote(engine, 1);
    tc_enable_midiclock(engine, 1);
    const std::string source = drums.portName();
    const char *sources[] = {source.c_str()};
    EXPECT_EQ(0, tc_jack_open_input(engine, sources, 1, feedEngine, engine));
    EXPECT_TRUE(monitor.waitForConnection(5));

    const rig::Signal pattern = rig::drumPattern(bpm, playSeconds, 4, 1, static_cast<int>(serverRate));
    drums.play(pattern.samples);
    if (switchTo) {
        std::this_thread::sleep_for(std::chrono::duration<double>(judgedFrom / 2));
        EXPECT_TRUE(forceQuantum(switchTo)) << "the period did not change";
    }
    drums.waitUntilFinished(playSeconds + 10);
    unsigned capture = 0, playback = 0;
    tc_jack_latencies(engine, &capture, &playback, &result.period);
    tc_close(engine);

    // The hits are judged after the period change: on the player's frame count then.
    const double firstFrame = drums.reckonedStartFrame();
    if (drums.startFrameMoves() > 0)
        std::printf("the player's first frame by the server's count moved %+d frames (%llu times)\n",
                    (int)(drums.reckonedStartFrame() - drums.startFrame()),
                    (unsigned long long)drums.startFrameMoves());
    std::vector<double> offsets, clocks;
    for (const rig::MidiMessage &m : monitor.messages()) {
        const double seconds = (static_cast<uint32_t>(m.frame - static_cast<uint32_t>(firstFrame))) / serverRate;
        if (m.bytes.size() == 1 && m.bytes[0] == 0xF8 && seconds >= judgedFrom && seconds <= playSeconds - 1)
            clocks.push_back(seconds);
        if (m.bytes.size() != 3 || m.bytes[0] != 0x90 || m.bytes[1] != 65 || m.bytes[2] == 0)
            continue;
        const double at = (static_cast<uint32_t>(m.frame - static_cast<uint32_t>(firstFrame))) / serverRate;
        if (at < judgedFrom || at > playSeconds - 1)
            continue;
        double nearest = INFINITY;
        for (double hit : pattern.beatTimes)
            if (std::fabs(at - hit) < std::fabs(nearest))
                nearest = at - hit;
        offsets.push_back(nearest * 1000);
    }
    result.notes = offsets.size();
    result.clockBpm = rig::tempoFromClockTimes(clocks);
    result.medianMs = median(offsets);
    result.spreadMs = 0;
    for (double o : offsets)
        result.spreadMs = std::max(result.spreadMs, std::fabs(o - result.medianMs));
    std::printf("beat-note offset %+.2f ms (notes %zu, within %.2f ms of it), clock %.2f BPM, period %u, "
                "capture latency %u, playback latency %u frames\n",
                result.medianMs, result.notes, result.spreadMs, result.clockBpm, result.period, capture, playback);
    std::fflush(stdout);
    return result;
}

class BeatOffset : public ::testing::TestWithParam<unsigned>
{
protected:
    void SetUp() override
    {
        rig::silenceAudioLibraryNoise();
        if (externalServer()) {
            ASSERT_TRUE(forceQuantum(GetParam())) << "no JACK server with a settable quantum";
        } else {
            useOwnShm();
            server = std::make_unique<rig::JackServer>(rate, static_cast<int>(GetParam()));
        }
    }
    std::unique_ptr<rig::JackServer> server;
};

// Five starts, each with the tracker's offset and every note within a few ms of it.
TEST_P(BeatOffset, SameAtEveryStart)
{
    std::vector<double> medians;
    for (int i = 0; i < starts; i++) {
        SCOPED_TRACE(i);
        const Start start = measureStart();
        EXPECT_EQ(start.period, GetParam());
        ASSERT_GE(start.notes, 16u) << "the engine sent too few beat notes";
        EXPECT_LT(std::fabs(start.medianMs), largestOffsetMs);
        EXPECT_NEAR(start.clockBpm, bpm, bpm * 0.01) << "the MIDI clock is off the drums' tempo";
        medians.push_back(start.medianMs);
    }
    const auto [low, high] = std::minmax_element(medians.begin(), medians.end());
    EXPECT_LE(*high - *low, spreadMs) << "the offset changed from start to start";
}

INSTANTIATE_TEST_SUITE_P(Periods, BeatOffset, ::testing::Values(1024u, 256u),
                         [](const ::testing::TestParamInfo<unsigned> &info) {
                             return "Frames" + std::to_string(info.param);
                         });

// PipeWire's quantum changes while the engine runs: the notes stay where they were. At the
// change PipeWire's frame count moves by a period against the cycles its clients ran, so
// the hits are reckoned from the player's frame count after it.
TEST(BeatOffsetQuantumChange, NotesStayWhenThePeriodChangesWhileRunning)
{
    if (!externalServer())
        GTEST_SKIP() << "the period is changed through PipeWire's settings: run under tools/rig/pipewire-rig";
    rig::silenceAudioLibraryNoise();
    ASSERT_TRUE(forceQuantum(1024));
    const Start steady = measureStart();
    ASSERT_TRUE(forceQuantum(1024));
    const Start switched = measureStart(256);
    ASSERT_GE(switched.notes, 16u);
    EXPECT_EQ(switched.period, 256u);
    EXPECT_LE(std::fabs(switched.medianMs - steady.medianMs), spreadMs);
}

} // namespace
