// For programs that follow korvala-rig-linkpeer on test hosts (tools/rig/hosts-net): what the
// peer prints with --beats, read back, and JACK's clock carried over to CLOCK_MONOTONIC (the
// peer's) by pairs of readings. Free of Qt.
#ifndef KORVALA_RIG_HOSTS_H
#define KORVALA_RIG_HOSTS_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace rig {

double monotonicSeconds();

// A whole beat the peer passed ("beat B at T phase P"); a beat printed again (the session
// moved it after it was passed) only changes lastAt.
struct PeerBeat {
    double beat;
    double firstAt; // CLOCK_MONOTONIC, where the session had the beat when the peer passed it
    double lastAt;  // the same after the session moved it for the last time
    double phase;   // in the peer's quantum
};
std::vector<PeerBeat> peerBeats(const std::vector<std::string>& lines);
// When the bar grid settles the session's count moves on by a beat: two numbers at one place,
// and the second is no beat anybody plays. True for such a beat, given the one before it.
bool renumberedBeat(const PeerBeat& beat, const PeerBeat* before);
// (time, value) of every line "WHAT VALUE at TIME" (what: "peers", "playing").
std::vector<std::pair<double, int>> peerChanges(const std::vector<std::string>& lines, const char* what);
// The session tempo of every once-a-second summary line from line `from` on.
std::vector<double> peerTempos(const std::vector<std::string>& lines, std::size_t from = 0);

// Pairs of (jack_get_time, CLOCK_MONOTONIC) readings taken every 50 ms on a thread of its own
// while it lives (jackd's clock is CLOCK_MONOTONIC_RAW, which runs apart from it).
class JackClockPairs {
public:
    JackClockPairs();
    ~JackClockPairs();
    JackClockPairs(const JackClockPairs&) = delete;
    JackClockPairs& operator=(const JackClockPairs&) = delete;
    void stop();
    // A JACK time (seconds) on CLOCK_MONOTONIC, by the nearest pair; NaN before any.
    double toMonotonic(double jackSeconds) const;

private:
    struct Pair {
        double jack, monotonic;
    };
    mutable std::mutex lock_;
    std::vector<Pair> pairs_;
    std::atomic<bool> done_{false};
    std::thread worker_;
};

// The p-th percentile (0..100) by rank; NaN for none.
double percentile(std::vector<double> values, double p);
// Distance from t to the nearest of `times`; infinite for none.
double nearestDistance(double t, const std::vector<double>& times);

}  // namespace rig

#endif
