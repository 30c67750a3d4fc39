// The rig's stream clock and a private /dev/shm, shared by the engine's tests on the
// JACK rig.
#ifndef LIVE_STREAM_CLOCK_H
#define LIVE_STREAM_CLOCK_H

#include "rig.h"

#include <jack/jack.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace liverig {

// JACK keeps its server registry in /dev/shm; servers left behind by other
// processes on a shared machine can fill it ("Too many servers already
// active").  A private /dev/shm in a mount namespace of this process keeps
// this test's server and clients apart; where that is not permitted the
// shared one is used.
inline void useOwnShm()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    if (unshare(CLONE_NEWNS) != 0)
        return;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return;
    mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=256m");
}

inline std::string uniqueName(const char *base) { return std::string(base) + "-" + std::to_string(getpid()); }

// The stream clock the audio layer would register: seconds since start on
// the JACK server's frame clock, read as the start of the current cycle, as
// a device callback sees it.  The dummy driver's clock drifts from wall time
// on a loaded machine, and the MIDI monitor stamps arrivals in frames, so
// audio pace, engine clock and arrivals all follow the same clock.  (The
// interpolated jack_frame_time runs ahead of late cycles and steps back.)
class StreamClock {
public:
    StreamClock()
    {
        client = jack_client_open(uniqueName("kv-stream-clock").c_str(), JackNoStartServer, nullptr);
        if (client) {
            jack_set_process_callback(client, [](jack_nframes_t, void *) { return 0; }, nullptr);
            jack_activate(client);
        }
        restart();
    }
    ~StreamClock()
    {
        if (client)
            jack_client_close(client);
    }
    bool ok() const { return client != nullptr; }
    // The test thread restarts the clock while the engine's timer thread reads it.
    void restart() { origin.store(client ? jack_last_frame_time(client) : 0); }
    double seconds() const
    {
        return (double)(jack_nframes_t)(jack_last_frame_time(client) - origin.load()) / rig::kSampleRate;
    }
    // Stream time of something stamped with a JACK frame time.
    double at(std::uint32_t frame) const { return (double)(int32_t)(frame - origin.load()) / rig::kSampleRate; }
    static float read(void *self) { return (float)static_cast<StreamClock *>(self)->seconds(); }

private:
    jack_client_t *client = nullptr;
    std::atomic<jack_nframes_t> origin{0};
};

inline void sleepUntilStreamTime(const StreamClock &clock, double seconds)
{
    while (clock.seconds() < seconds)
        std::this_thread::sleep_for(std::chrono::microseconds(300));
}

} // namespace liverig

#endif
