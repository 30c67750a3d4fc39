// The rig's player program on a private server: it follows its destinations when their
// ports go away and come back under the same names, as Korvala's stream ports do when it
// restarts or reopens its input.
#include "rig.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kPlayerProgram = KORVALA_BINARY_DIR "/tools/rig/korvala-rig-player";
const char* const kTargetClient = "follow-target";
// Noise at the player's default amplitude peaks near 0.25; anything clearly above the
// silence the port reads while unconnected (exact zeros) shows the player reached it.
constexpr float kHeardPeak = 0.05f;
// The player looks again at least every 250 ms, and a connection settles within a few
// periods; a busy two-core machine gets a generous margin on top.
constexpr double kReconnectSeconds = 8.0;

// A client with one audio input port "in_0", like Korvala's stream, that remembers the
// loudest sample it received since the last reset.
class Destination {
public:
    Destination() { open(); }
    ~Destination() { close(); }

    void open()
    {
        client_ = jack_client_open(kTargetClient, JackNoStartServer, nullptr);
        ASSERT_NE(client_, nullptr);
        jack_set_process_callback(client_, processThunk, this);
        ASSERT_EQ(jack_activate(client_), 0);
        addPort();
    }
    void close()
    {
        if (!client_)
            return;
        jack_deactivate(client_);
        jack_client_close(client_);
        client_ = nullptr;
        port_.store(nullptr);
    }
    void addPort()
    {
        jack_port_t* port = jack_port_register(client_, "in_0", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        ASSERT_NE(port, nullptr);
        port_.store(port);
    }
    void dropPort()
    {
        jack_port_t* port = port_.exchange(nullptr);
        // The callback reads the pointer once per cycle: let a cycle pass before the port goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        jack_port_unregister(client_, port);
    }
    bool hears(double seconds)
    {
        peak_.store(0.0f);
        return rig::waitUntil(seconds, [&] { return peak_.load() > kHeardPeak; });
    }

private:
    static int processThunk(jack_nframes_t frames, void* self)
    {
        auto* me = static_cast<Destination*>(self);
        jack_port_t* port = me->port_.load();
        if (!port)
            return 0;
        const float* in = static_cast<const float*>(jack_port_get_buffer(port, frames));
        float peak = me->peak_.load();
        for (jack_nframes_t i = 0; i < frames; ++i)
            peak = std::max(peak, std::fabs(in[i]));
        me->peak_.store(peak);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    std::atomic<jack_port_t*> port_{nullptr};
    std::atomic<float> peak_{0.0f};
};

// The player program as a child process, stopped with SIGTERM (its own way to end) when the
// test ends, and by the kernel should the test process die first.
class PlayerProcess {
public:
    explicit PlayerProcess(std::vector<std::string> args)
    {
        args.insert(args.begin(), kPlayerProgram);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            execv(kPlayerProgram, argv.data());
            _exit(127);
        }
    }
    ~PlayerProcess()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        if (!rig::waitUntil(5, [&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; })) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

struct ComebackCase {
    const char* what;
    std::function<void(Destination&)> goAway, comeBack;
};
std::ostream& operator<<(std::ostream& os, const ComebackCase& c)
{
    return os << c.what;
}

class PlayerFollows : public ::testing::TestWithParam<ComebackCase> {};

TEST_P(PlayerFollows, DestinationThatComesBackUnderItsName)
{
    rig::silenceAudioLibraryNoise();
    rig::JackServer server;
    Destination destination;
    PlayerProcess player({"--signal", "noise", "--seconds", "5", "--loop", "--to-match",
                          std::string("^") + kTargetClient + ":in_", "--wait", "10", "--name", "follow-player"});
    ASSERT_TRUE(destination.hears(kReconnectSeconds)) << "the player never reached the port at all";

    GetParam().goAway(destination);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    GetParam().comeBack(destination);
    EXPECT_TRUE(destination.hears(kReconnectSeconds)) << "the player did not connect again";
    EXPECT_TRUE(player.running());
}

INSTANTIATE_TEST_SUITE_P(
    Comebacks, PlayerFollows,
    ::testing::Values(ComebackCase{"port unregistered and registered again",
                                   [](Destination& d) { d.dropPort(); }, [](Destination& d) { d.addPort(); }},
                      ComebackCase{"client closed and opened again, as after a restart",
                                   [](Destination& d) { d.close(); }, [](Destination& d) { d.open(); }}),
    [](const ::testing::TestParamInfo<ComebackCase>& info) { return info.index == 0 ? "SamePort" : "RestartedClient"; });

}  // namespace
