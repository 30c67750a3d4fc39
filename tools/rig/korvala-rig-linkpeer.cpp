// Joins the Link session of the network it runs on and prints once a second what a peer sees:
// the number of other peers, the tempo, the beat phase, the quantum and the play state. Run it
// inside tools/rig/netns-run: on an open network it joins every session on the LAN.
#include "rig_cli.h"
#include "rig_hosts.h"

#include <ableton/Link.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

const char* const kUsage =
    "usage: korvala-rig-linkpeer [--duration SECONDS] [--quantum BEATS] [--beats] [--stop-at SECONDS]\n"
    "Joins the Link session and prints once a second\n"
    "  \"peers N tempo BPM phase P quantum Q playing 0|1\"\n"
    "(P is the beat phase in the quantum, 0 to Q). Runs until Ctrl-C/SIGTERM or --duration.\n"
    "\n"
    "  --duration SECONDS     stop after this long\n"
    "  --quantum BEATS        the quantum the phase is read in (default 4)\n"
    "  --beats                also print every whole beat the session passes,\n"
    "                         \"beat B at T phase P\", T on CLOCK_MONOTONIC in seconds, and every\n"
    "                         change of the play state, \"playing 0|1 at T\"; a beat is printed\n"
    "                         again when the session moves it after it was passed (a source\n"
    "                         re-pinning its grid), until the next beat; every change of\n"
    "                         the number of other peers, \"peers N at T\"; and\n"
    "                         \"back D at T\" when the session's beat time went back by D beats\n"
    "  --stop-at SECONDS      stop the session's play state this long after the start\n"
    "  --help                 this text\n"
    "\n"
    "example: tools/rig/netns-run korvala-rig-linkpeer --duration 10\n";

constexpr auto kPollInterval = std::chrono::milliseconds(1);
// linkToMonotonic reads the clocks anew on each call, so even an unmoved beat comes out slightly
// different; shifts up to this size print nothing.
constexpr double kMovedBeatSeconds = 0.5e-3;

std::atomic<bool> stopRequested{false};

void requestStop(int)
{
    stopRequested.store(true);
}

using rig::monotonicSeconds;

// Link's clock (its own choice of system clock) carried over to CLOCK_MONOTONIC, the clock
// tests compare with: the two read together, Link's clock in the middle.
double linkToMonotonic(const ableton::Link& link, std::chrono::microseconds linkTime)
{
    // Taking the midpoint cancels most of the time the reads themselves need. With before
    // 100.000000, linkNow 50.000010 and after 100.000020, a linkTime of 49.5 s gives 49.5 -
    // 50.000010 + 100.000010 = 99.5.
    const double before = monotonicSeconds();
    const double linkNow = link.clock().micros().count() * 1e-6;
    const double after = monotonicSeconds();
    return linkTime.count() * 1e-6 - linkNow + 0.5 * (before + after);
}

int run(const rig::cli::Options& options)
{
    const double duration = options.number("duration", 0, 0, 1e9);
    const double quantum = options.number("quantum", 4, 1, 64);
    const bool beats = options.has("beats");
    const double stopAt = options.number("stop-at", 0, 0, 1e9);
    bool stopped = false;
    ableton::Link link(120.0);
    link.enableStartStopSync(true);
    link.enable(true);
    const auto start = std::chrono::steady_clock::now();
    auto nextSummary = start + std::chrono::seconds(1);
    double lastBeat = NAN;
    double passedAt = NAN; // monotonic time of the last beat passed, as last printed
    bool lastPlaying = false;
    std::size_t lastPeers = 0;
    bool first = true;
    while (!stopRequested.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (duration > 0 && now - start >= std::chrono::duration<double>(duration))
            break;
        if (stopAt > 0 && !stopped && now - start >= std::chrono::duration<double>(stopAt)) {
            ableton::Link::SessionState stopping = link.captureAppSessionState();
            stopping.setIsPlaying(false, link.clock().micros());
            link.commitAppSessionState(stopping);
            stopped = true;
        }
        const auto linkNow = link.clock().micros();
        const ableton::Link::SessionState session = link.captureAppSessionState();
        const double beat = session.beatAtTime(linkNow, quantum);
        const double whole = std::floor(beat);
        if (beats && std::isfinite(lastBeat) && beat < lastBeat - 1e-9)
            std::printf("back %.6f at %.6f\n", lastBeat - beat, monotonicSeconds());
        if (beats && std::isfinite(lastBeat) && whole > std::floor(lastBeat)) {
            passedAt = linkToMonotonic(link, session.timeAtBeat(whole, quantum));
            std::printf("beat %.0f at %.6f phase %.3f\n", whole, passedAt,
                        session.phaseAtTime(session.timeAtBeat(whole, quantum), quantum));
        } else if (beats && std::isfinite(passedAt) && whole == std::floor(lastBeat)) {
            const double at = linkToMonotonic(link, session.timeAtBeat(whole, quantum));
            if (std::fabs(at - passedAt) > kMovedBeatSeconds) {
                passedAt = at;
                std::printf("beat %.0f at %.6f phase %.3f\n", whole, at,
                            session.phaseAtTime(session.timeAtBeat(whole, quantum), quantum));
            }
        }
        lastBeat = beat;
        if (beats && (first || session.isPlaying() != lastPlaying))
            std::printf("playing %d at %.6f\n", session.isPlaying() ? 1 : 0, monotonicSeconds());
        lastPlaying = session.isPlaying();
        const std::size_t peers = link.numPeers();
        if (beats && peers != lastPeers)
            std::printf("peers %zu at %.6f\n", peers, monotonicSeconds());
        lastPeers = peers;
        first = false;
        if (now >= nextSummary) {
            std::printf("peers %zu tempo %.2f phase %.3f quantum %g playing %d\n", link.numPeers(), session.tempo(),
                        session.phaseAtTime(linkNow, quantum), quantum, session.isPlaying() ? 1 : 0);
            nextSummary += std::chrono::seconds(1);
        }
        std::fflush(stdout);
        std::this_thread::sleep_for(kPollInterval);
    }
    link.enable(false);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace rig::cli;
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    return runMain("korvala-rig-linkpeer", [&] {
        Options options(argc, argv, {"help", "beats"}, {"duration", "quantum", "stop-at"});
        if (options.has("help")) {
            std::printf("%s", kUsage);
            return 0;
        }
        return run(options);
    });
}
