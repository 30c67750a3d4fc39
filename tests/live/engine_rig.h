// The whole engine on the JACK rig, shared by the live and the tempo-output tests: a private
// dummy server, the rig's MIDI monitor as the engine's MIDI port, a stream clock on the
// server's cycles, and audio handed to tc_process_audio at real-time pace.
#ifndef LIVE_ENGINE_RIG_H
#define LIVE_ENGINE_RIG_H

#include "rig.h"
#include "stream_clock.h"
#include "tempocore.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace liverig {

// Hands a signal to the engine block by block, each when the stream clock
// reaches its end, with the stream time of its first sample.
class RealTimeFeeder {
public:
    RealTimeFeeder(TempoCore_t *engine, const rig::Signal &signal, const StreamClock &clock)
        : worker([this, engine, &signal, &clock] { run(engine, signal, clock); })
    {
    }
    ~RealTimeFeeder() { join(); }
    void join()
    {
        if (worker.joinable())
            worker.join();
    }

private:
    void run(TempoCore_t *engine, const rig::Signal &signal, const StreamClock &clock)
    {
        const size_t block = rig::kPeriodFrames;
        for (size_t first = 0; first + block <= signal.samples.size(); first += block) {
            sleepUntilStreamTime(clock, (double)(first + block) / rig::kSampleRate);
            tc_process_audio(signal.samples.data() + first, block, engine, (double)first / rig::kSampleRate);
        }
    }
    std::thread worker;
};

// A server, a MIDI monitor the engine takes as its port, the engine on them with the
// stream clock registered and its sequencer started.
class EngineOnRig : public ::testing::Test {
protected:
    explicit EngineOnRig(std::string monitorName = "kv-engine-mon") : monitorName(std::move(monitorName)) {}

    void SetUp() override
    {
        rig::silenceAudioLibraryNoise();
        useOwnShm();
        server = std::make_unique<rig::JackServer>();
        monitor = std::make_unique<rig::MidiMonitor>(uniqueName(monitorName.c_str()));
        const int status = tc_init(-1, &engine);
        ASSERT_NE(nullptr, engine) << "status " << status;
        ASSERT_TRUE(monitor->waitForConnection(5));
        clock = std::make_unique<StreamClock>();
        ASSERT_TRUE(clock->ok());
        tc_register_gettime_cb(engine, clock.get(), StreamClock::read);
        registerBeforeStart();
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
    // Stream time of a message's arrival.
    double streamTime(const rig::MidiMessage &m) const { return clock->at(m.frame); }
    // What a fixture registers on the engine before its sequencer starts.
    virtual void registerBeforeStart() {}

    std::unique_ptr<rig::JackServer> server;
    std::unique_ptr<rig::MidiMonitor> monitor;
    TempoCore_t *engine = nullptr;
    std::unique_ptr<StreamClock> clock;

private:
    std::string monitorName;
};

} // namespace liverig

#endif
