// Pieces of the tests across test hosts (tools/rig/hosts-net): programs started inside a host
// with their output read as it comes, what korvala-rig-linkpeer --beats prints, JACK's clock
// carried over to CLOCK_MONOTONIC, and small statistics.
#ifndef KORVALA_TESTS_HOSTS_SUPPORT_H
#define KORVALA_TESTS_HOSTS_SUPPORT_H

#include <QProcess>
#include <QStringList>

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace hosts {

inline double monotonicSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Whether this process runs inside a network made by tools/rig/hosts-net.
inline bool inTestNetwork() { return !qEnvironmentVariableIsEmpty("KORVALA_HOSTS_DIR"); }

// hosts-net's calls for the running network (delay, cut, restore); true when it succeeded.
inline bool hostsNet(const QStringList &arguments)
{
    QProcess call;
    call.setProcessChannelMode(QProcess::ForwardedChannels);
    call.start(QStringLiteral(KORVALA_HOSTS_NET), arguments);
    return call.waitForFinished(10000) && call.exitStatus() == QProcess::NormalExit && call.exitCode() == 0;
}

// A program inside a test host; the kernel stops it should the test process die first.
class HostProgram
{
public:
    HostProgram(const QString &host, const QString &program, const QStringList &arguments,
                const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        const pid_t testProcess = getpid();
        process.setChildProcessModifier([testProcess] {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != testProcess)
                _exit(127);
        });
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(KORVALA_HOSTS_NET), QStringList{"exec", host, program} + arguments);
    }
    ~HostProgram() { kill(); }
    bool started() { return process.waitForStarted(5000); }
    void kill()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished(5000);
    }
    // Every line printed so far (the event loop must have run for new ones to be read).
    const std::vector<std::string> &lines()
    {
        pending += process.readAllStandardOutput().toStdString();
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            got.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
        return got;
    }
    std::string errors() { return process.readAllStandardError().toStdString(); }

    QProcess process;

private:
    std::string pending;
    std::vector<std::string> got;
};

// ---- what korvala-rig-linkpeer --beats prints ----

struct PeerBeat {
    double beat;
    double firstAt; // CLOCK_MONOTONIC, where the session had the beat when the peer passed it
    double lastAt;  // the same after the session moved it for the last time
    double phase;   // in the peer's quantum
};

inline std::vector<PeerBeat> peerBeats(const std::vector<std::string> &lines)
{
    std::vector<PeerBeat> out;
    for (const std::string &l : lines) {
        double beat, at, phase;
        if (sscanf(l.c_str(), "beat %lf at %lf phase %lf", &beat, &at, &phase) != 3)
            continue;
        if (!out.empty() && out.back().beat == beat)
            out.back().lastAt = at;
        else
            out.push_back({beat, at, at, phase});
    }
    return out;
}

// (time, value) of the lines "WHAT VALUE at TIME" (peers, playing).
inline std::vector<std::pair<double, int>> peerChanges(const std::vector<std::string> &lines, const char *what)
{
    std::vector<std::pair<double, int>> out;
    const std::string pattern = std::string(what) + " %d at %lf";
    for (const std::string &l : lines) {
        int value;
        double at;
        if (sscanf(l.c_str(), pattern.c_str(), &value, &at) == 2)
            out.push_back({at, value});
    }
    return out;
}

// The session tempo of each once-a-second summary, with the line's position.
inline std::vector<double> peerTempos(const std::vector<std::string> &lines, size_t from = 0)
{
    std::vector<double> out;
    for (size_t i = from; i < lines.size(); i++) {
        int peers, playing;
        double tempo, phase, quantum;
        if (sscanf(lines[i].c_str(), "peers %d tempo %lf phase %lf quantum %lf playing %d", &peers, &tempo, &phase,
                   &quantum, &playing) == 5)
            out.push_back(tempo);
    }
    return out;
}

// ---- JACK's clock (jackd's is CLOCK_MONOTONIC_RAW) on CLOCK_MONOTONIC, by pairs of readings ----

class JackClockPairs
{
public:
    JackClockPairs()
        : worker([this] {
              while (!done.load()) {
                  take();
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          })
    {
    }
    ~JackClockPairs()
    {
        done.store(true);
        worker.join();
    }
    // A JACK time (seconds of jack_get_time) on CLOCK_MONOTONIC, by the nearest pair.
    double toMonotonic(double jackSeconds) const
    {
        std::lock_guard<std::mutex> hold(lock);
        const Pair *nearest = nullptr;
        for (const Pair &p : pairs)
            if (!nearest || std::fabs(p.jack - jackSeconds) < std::fabs(nearest->jack - jackSeconds))
                nearest = &p;
        return nearest ? nearest->monotonic + (jackSeconds - nearest->jack) : NAN;
    }

private:
    struct Pair {
        double jack, monotonic;
    };
    void take()
    {
        const double before = monotonicSeconds();
        const double jack = jack_get_time() * 1e-6;
        const double after = monotonicSeconds();
        if (after - before > 50e-6)
            return;
        std::lock_guard<std::mutex> hold(lock);
        pairs.push_back({jack, 0.5 * (before + after)});
    }
    mutable std::mutex lock;
    std::vector<Pair> pairs;
    std::atomic<bool> done{false};
    std::thread worker;
};

// ---- statistics ----

inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const size_t i = (size_t)std::ceil(p / 100.0 * v.size());
    return v[std::min(v.size() - 1, i > 0 ? i - 1 : 0)];
}

inline double nearestDistance(double t, const std::vector<double> &times)
{
    double best = INFINITY;
    for (double x : times)
        best = std::min(best, std::fabs(x - t));
    return best;
}

} // namespace hosts

#endif
