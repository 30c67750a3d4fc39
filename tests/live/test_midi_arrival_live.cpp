/* When the engine's MIDI reaches a JACK port: a 120 BPM click track into the
 * engine on the rig, the rig's monitor on the engine's JACK MIDI port, at two
 * period sizes. The engine's clock is the server's frame clock read as the
 * audio layer reads it on JACK (interpolated within the cycle), so arrivals,
 * stamped by the monitor in frames, and the engine's schedule are on one
 * clock. */
#include "meterticker.h"
#include "midioutput.h"
#include "rig.h"
#include "sequencer.h"

#include <jack/jack.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes clockMsg = {0xF8}, beatNoteOn = {0x90, 65, 127};
const double bpm = 120.0;
const double clockOnAt = 4.0;
/* The tracker has locked and the grid settled well before this. */
const double measureFrom = 12.0, measureSeconds = 20.0;
const double idealClockMs = 60000.0 / bpm / 24.0;

std::string unique_name(const char *base) { return std::string(base) + "-" + std::to_string(getpid()); }

class FrameClock {
public:
    FrameClock() : client(jack_client_open(unique_name("kv-arrival-clock").c_str(), JackNoStartServer, nullptr))
    {
        if (client)
            origin = jack_frame_time(client);
    }
    ~FrameClock()
    {
        if (client)
            jack_client_close(client);
    }
    bool ok() const { return client != nullptr; }
    double seconds() const { return at(jack_frame_time(client)); }
    double at(std::uint32_t frame) const { return (double)(int32_t)(frame - origin) / rig::kSampleRate; }
    static float read(void *self) { return (float)static_cast<FrameClock *>(self)->seconds(); }

private:
    jack_client_t *client = nullptr;
    jack_nframes_t origin = 0;
};

/* The rig's clock counts as steady while it wandered less than this: beyond
 * it the server itself ran cycles late and caught up, and where frames land
 * says nothing about the engine. */
const double steadyClockRange = 0.005;

/* The tick time the engine scheduled each beat note for, taken as it leaves
 * the timer thread: the beat grid's tick just reached, less the anti-delay. */
struct Schedule {
    MeterTicker_t *ticker = nullptr;
    std::mutex lock;
    std::vector<double> beatNotes;
};

void on_send(void *udata, const unsigned char *bytes, int length, double)
{
    Schedule *s = static_cast<Schedule *>(udata);
    if (Bytes(bytes, bytes + length) != beatNoteOn)
        return;
    const double tick = (*meterticker_level_state(s->ticker, METERLEVEL_BEAT)).prevTick.load() - meterticker_get_anti_delay(s->ticker);
    std::lock_guard<std::mutex> hold(s->lock);
    s->beatNotes.push_back(tick);
}

/* Wall time the rig gets for the whole run: a server that stops running its
 * cycles (seen once on a machine under a heavy load) must not hang the test. */
const auto runLimit = std::chrono::seconds(120);

/* Sleeps until the frame clock reaches `seconds`; false when the deadline
 * came first. */
bool sleep_until_frame_time(const FrameClock &clock, double seconds, std::chrono::steady_clock::time_point deadline)
{
    while (clock.seconds() < seconds) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return true;
}

void feed(Sequencer_t *seq, const rig::Signal &signal, const FrameClock &clock,
          std::chrono::steady_clock::time_point deadline, std::atomic<bool> *stalled)
{
    const size_t block = rig::kPeriodFrames;
    for (size_t first = 0; first + block <= signal.samples.size(); first += block) {
        if (!sleep_until_frame_time(clock, (double)(first + block) / rig::kSampleRate, deadline)) {
            stalled->store(true);
            return;
        }
        sequencer_audio_cb(signal.samples.data() + first, block, seq, (double)first / rig::kSampleRate);
    }
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const size_t i = (size_t)std::ceil(p / 100.0 * v.size());
    return v[std::min(v.size() - 1, i > 0 ? i - 1 : 0)];
}

double standard_deviation(const std::vector<double> &v)
{
    double mean = 0, squares = 0;
    for (double x : v)
        mean += x / v.size();
    for (double x : v)
        squares += (x - mean) * (x - mean);
    return std::sqrt(squares / (v.size() - 1));
}

double distance_to_nearest(double t, const std::vector<double> &times)
{
    double best = INFINITY;
    for (double x : times)
        best = std::min(best, std::fabs(x - t));
    return best;
}

class MidiArrival : public ::testing::TestWithParam<int> {};

TEST_P(MidiArrival, ClockAndBeatNotesArriveOnTheEnginesSchedule)
{
    rig::silenceAudioLibraryNoise();
    rig::JackServer server(rig::kSampleRate, GetParam());
    rig::MidiMonitor monitor(unique_name("kv-arrival-mon"));
    FrameClock clock;
    ASSERT_TRUE(clock.ok());
    Sequencer_t *seq = sequencer_init();
    ASSERT_NE(nullptr, seq);
    MeterTicker_t *ticker = nullptr;
    ASSERT_EQ(0, meterticker_init(seq, 0, &ticker));
    ASSERT_TRUE(monitor.waitForConnection(5));
    Schedule schedule;
    schedule.ticker = ticker;
    midioutput_set_send_observer(meterticker_midi_output(ticker), on_send, &schedule);
    sequencer_register_gettime_cb(seq, &clock, FrameClock::read);
    sequencer_start(seq);

    const double measureTo = measureFrom + measureSeconds;
    const rig::Signal clicks = rig::clickTrack(bpm, measureTo + 0.5);
    rig::ClockWander wander([&clock] { return clock.seconds(); }, measureFrom, measureTo);
    const auto deadline = std::chrono::steady_clock::now() + runLimit;
    std::atomic<bool> stalled{false};
    std::thread feeder(feed, seq, std::cref(clicks), std::cref(clock), deadline, &stalled);
    sleep_until_frame_time(clock, clockOnAt, deadline);
    meterticker_midiclock_out(ticker, 1);
    meterticker_midinote_out(ticker, 1);
    feeder.join();
    wander.stop();
    const double reached = clock.seconds();
    EXPECT_NEAR(bpm, meterticker_get_bpm(ticker), bpm * 0.01);
    meterticker_close(ticker);
    sequencer_close(seq);
    std::printf("period %d: the server's frame clock wandered %.2f ms from the monotonic clock\n", GetParam(),
                wander.range() * 1e3);
    if (stalled.load())
        GTEST_SKIP() << "the rig's server stopped running its cycles: its frame clock was at " << reached
                     << " s of the run's " << measureTo + 0.5 << " s when the run's time was up";
    if (wander.range() > steadyClockRange)
        GTEST_SKIP() << "the rig's dummy driver did not keep its cycles on time (its clock wandered "
                     << wander.range() * 1e3 << " ms): the machine is too busy to judge arrival times";

    std::vector<double> clockTimes, beatTimes;
    for (const rig::MidiMessage &m : monitor.messages()) {
        const double t = clock.at(m.frame);
        if (t < measureFrom || t > measureTo)
            continue;
        if (m.bytes == clockMsg)
            clockTimes.push_back(t);
        if (m.bytes == beatNoteOn)
            beatTimes.push_back(t);
    }
    ASSERT_GE(clockTimes.size(), (size_t)(measureSeconds * bpm / 60 * 24 * 0.95));
    ASSERT_GE(beatTimes.size(), (size_t)(measureSeconds * bpm / 60 * 0.95));
    std::vector<double> intervalsMs, beatOffsetsMs;
    for (size_t i = 1; i < clockTimes.size(); i++)
        intervalsMs.push_back((clockTimes[i] - clockTimes[i - 1]) * 1e3);
    std::vector<double> scheduled;
    {
        std::lock_guard<std::mutex> hold(schedule.lock);
        scheduled = schedule.beatNotes;
    }
    for (double t : beatTimes)
        beatOffsetsMs.push_back(distance_to_nearest(t, scheduled) * 1e3);

    const double sd = standard_deviation(intervalsMs), p1 = percentile(intervalsMs, 1),
                 p99 = percentile(intervalsMs, 99), worstBeat = percentile(beatOffsetsMs, 100);
    std::printf("period %d: %zu clock intervals: sd %.4f ms, p1 %.4f ms, p99 %.4f ms (ideal %.4f); %zu beat notes: "
                "offset from the scheduled tick p50 %.4f ms, max %.4f ms\n",
                GetParam(), intervalsMs.size(), sd, p1, p99, idealClockMs, beatOffsetsMs.size(),
                percentile(beatOffsetsMs, 50), worstBeat);
    EXPECT_LE(sd, 0.1);
    EXPECT_NEAR(idealClockMs, p1, 0.25);
    EXPECT_NEAR(idealClockMs, p99, 0.25);
    EXPECT_LE(worstBeat, 0.5);
    EXPECT_EQ(0u, monitor.lostMessages());
}

std::string period_name(const ::testing::TestParamInfo<int> &info) { return "Frames" + std::to_string(info.param); }

INSTANTIATE_TEST_SUITE_P(Periods, MidiArrival, ::testing::Values(64, 128, 256), period_name);

} // namespace
