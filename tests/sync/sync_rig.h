// The engine on the JACK rig for the tempo-output tests: a private dummy server, a MIDI monitor
// as the engine's port, a stream clock on the server's cycles, audio handed to the engine at
// real-time pace, and the engine's beat and bar ticks stamped on CLOCK_MONOTONIC.
#ifndef KORVALA_SYNC_RIG_H
#define KORVALA_SYNC_RIG_H

#include "rig.h"
#include "../live/stream_clock.h"
#include "tempocore.h"

#include <jack/jack.h>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace syncrig {

inline double monotonicSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

using liverig::sleepUntilStreamTime;
using liverig::uniqueName;
using liverig::useOwnShm;

// Seconds since restart on the server's cycle clock, as a device callback sees it.
using liverig::StreamClock;

// Hands a signal to the engine block by block, each when the stream clock reaches its end.
class RealTimeFeeder {
public:
    RealTimeFeeder(TempoCore_t *engine, const rig::Signal &signal, const StreamClock &clock)
        : worker([engine, &signal, &clock] {
              const size_t block = rig::kPeriodFrames;
              for (size_t first = 0; first + block <= signal.samples.size(); first += block) {
                  sleepUntilStreamTime(clock, (double)(first + block) / rig::kSampleRate);
                  tc_process_audio(signal.samples.data() + first, block, engine, (double)first / rig::kSampleRate);
              }
          })
    {
    }
    ~RealTimeFeeder() { join(); }
    void join()
    {
        if (worker.joinable())
            worker.join();
    }

private:
    std::thread worker;
};

// CLOCK_MONOTONIC times at which a level's full phase passed a whole number, seen from a
// phase callback on the engine's timer thread (the moment its tick row fires).
class TickStamps {
public:
    std::vector<double> times() const
    {
        std::lock_guard<std::mutex> hold(lock);
        return stamps;
    }
    static void onPhase(void *self, double phase)
    {
        TickStamps *me = static_cast<TickStamps *>(self);
        const double whole = std::floor(phase);
        std::lock_guard<std::mutex> hold(me->lock);
        if (whole > me->lastWhole && std::isfinite(me->lastWhole))
            me->stamps.push_back(monotonicSeconds());
        me->lastWhole = whole;
    }

private:
    mutable std::mutex lock;
    std::vector<double> stamps;
    double lastWhole = 0;
};

class EngineOnRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig::silenceAudioLibraryNoise();
        useOwnShm();
        server = std::make_unique<rig::JackServer>();
        monitor = std::make_unique<rig::MidiMonitor>(uniqueName("kv-sync-mon"));
        const int status = tc_init(-1, &engine);
        ASSERT_NE(nullptr, engine) << "status " << status;
        ASSERT_TRUE(monitor->waitForConnection(5));
        clock = std::make_unique<StreamClock>();
        ASSERT_TRUE(clock->ok());
        tc_register_gettime_cb(engine, clock.get(), StreamClock::read);
        tc_register_phase_cb(engine, METERLEVEL_BEAT, &beatTicks, TickStamps::onPhase);
        tc_register_phase_cb(engine, METERLEVEL_BAR, &barTicks, TickStamps::onPhase);
        tc_start_sequencer(engine);
    }
    void TearDown() override
    {
        if (engine)
            tc_close(engine);
        clock.reset();
        monitor.reset();
        server.reset();
    }

    std::unique_ptr<rig::JackServer> server;
    std::unique_ptr<rig::MidiMonitor> monitor;
    TempoCore_t *engine = nullptr;
    std::unique_ptr<StreamClock> clock;
    TickStamps beatTicks, barTicks;
};

inline double median(std::vector<double> values)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline std::vector<double> differences(const std::vector<double> &times)
{
    std::vector<double> out;
    for (size_t i = 1; i < times.size(); i++)
        out.push_back(times[i] - times[i - 1]);
    return out;
}

inline double distanceToNearest(double t, const std::vector<double> &times)
{
    double best = INFINITY;
    for (double x : times)
        best = std::min(best, std::fabs(x - t));
    return best;
}

}  // namespace syncrig

#endif
