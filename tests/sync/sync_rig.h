// The engine on the JACK rig for the tempo-output tests: a private dummy server, a MIDI monitor
// as the engine's port, a stream clock on the server's cycles, audio handed to the engine at
// real-time pace, and the engine's beat and bar ticks stamped on CLOCK_MONOTONIC.
#ifndef KORVALA_SYNC_RIG_H
#define KORVALA_SYNC_RIG_H

#include "../live/engine_rig.h"
#include "rig.h"
#include "rig_hosts.h"
#include "tempocore.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace syncrig {

using rig::monotonicSeconds;
using liverig::RealTimeFeeder;
using liverig::sleepUntilStreamTime;
using liverig::uniqueName;
using liverig::useOwnShm;

// Seconds since restart on the server's cycle clock, as a device callback sees it.
using liverig::StreamClock;

// CLOCK_MONOTONIC times at which a level's full phase passed a whole number, seen from a
// phase callback on the engine's timer thread (the moment its tick row fires).
class TickStamps {
public:
    std::vector<double> times() const
    {
        std::lock_guard<std::mutex> hold(lock);
        return stamps;
    }
    static void onPhase(void *self, double phase, tc_sink *)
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

// The engine on the rig with the beat and bar ticks stamped.
class EngineOnRig : public liverig::EngineOnRig {
protected:
    EngineOnRig() : liverig::EngineOnRig("kv-sync-mon") {}
    void registerBeforeStart() override
    {
        tc_register_phase_cb(engine, METERLEVEL_BEAT, &beatTicks, TickStamps::onPhase);
        tc_register_phase_cb(engine, METERLEVEL_BAR, &barTicks, TickStamps::onPhase);
    }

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

}  // namespace syncrig

#endif
