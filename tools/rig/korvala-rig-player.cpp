// Plays a WAV file or a generated signal from a JACK output port into input ports.
#include "rig_cli.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <set>
#include <thread>

namespace {

// Loads or generates a signal, connects a JACK output port to the requested inputs and plays the
// signal from the start. At least one destination must be connected before playback begins; after
// that the main loop keeps looking for destinations that appear late or return. The player's
// process callback does the audio work, while the main loop watches for the end, a stop signal or
// a lost server.
const char* const kUsage =
    "usage: korvala-rig-player (--wav FILE | [signal options]) (--to PORT | --to-match REGEX)...\n"
    "                          [--loop] [--wait SECONDS] [--name CLIENT]\n"
    "Plays mono audio from the JACK port CLIENT:out into the given input ports, on the server\n"
    "JACK_DEFAULT_SERVER names. Ends when the audio has played, or on Ctrl-C/SIGTERM.\n"
    "\n"
    "  --wav FILE             play this file (mixed to mono, resampled to the server's rate)\n"
    "%s"
    "  --to PORT              connect to this input port, e.g. Korvala:in_0, and again\n"
    "                         whenever it comes back (repeatable)\n"
    "  --to-match REGEX       connect to every input port matching REGEX, also ones that\n"
    "                         appear later or come back under their old name, e.g.\n"
    "                         '^Korvala:in_' (repeatable)\n"
    "  --loop                 play again from the start at the end, until stopped\n"
    "  --wait SECONDS         wait this long for a destination to appear (default 0)\n"
    "  --name CLIENT          JACK client name (default korvala-rig-player)\n"
    "  --help                 this text\n"
    "\n"
    "example: korvala-rig-player --signal click --bpm 120 --seconds 60 --to-match '^Korvala:in_'\n";

std::atomic<bool> stopRequested{false};

void requestStop(int)
{
    stopRequested.store(true);
}

// How often destinations are looked for again without a port registration. A port can be
// registered before its client is activated, and JACK refuses connections until then.
constexpr auto kRescanInterval = std::chrono::milliseconds(250);

// Connects to every destination that exists and is not connected now, also one that went
// away and came back under its old name (a restarted Korvala, a reopened stream); returns how
// many destinations are connected.
std::size_t connectDestinations(rig::JackPlayer& player, const rig::cli::Options& options)
{
    // A port named by --to that also matches a --to-match pattern is listed twice and counted
    // twice. The caller that uses the result just compares it with 0, so this does no harm there.
    std::vector<std::string> wanted = options.all("to");
    for (const std::string& pattern : options.all("to-match"))
        for (const std::string& port : rig::findPorts(pattern, true))
            wanted.push_back(port);
    std::size_t connected = 0;
    for (const std::string& port : wanted) {
        // Checked first so that repeated scans neither reconnect a working connection nor print
        // its line again.
        if (player.isConnectedTo(port)) {
            ++connected;
            continue;
        }
        try {
            player.connectTo(port);
            ++connected;
            std::fprintf(stderr, "korvala-rig-player: %s -> %s\n", player.portName().c_str(), port.c_str());
        } catch (const std::exception&) {
            // Not there (yet), or its client not active yet: retried while waiting or following.
        }
    }
    return connected;
}

int play(const rig::cli::Options& options)
{
    if (!options.has("to") && !options.has("to-match"))
        throw rig::cli::UsageError("give a destination with --to or --to-match");
    // The client is opened before the signal is prepared because the signal has to be made or
    // resampled at the server's rate.
    rig::JackPlayer player(options.text("name", "korvala-rig-player"));
    const rig::Signal signal = options.has("wav")
                                   ? rig::readWav(options.text("wav"), player.sampleRate())
                                   : rig::makeSignal(rig::cli::signalRequest(options, player.sampleRate()));
    const double waitSeconds = options.number("wait", 0, 0, 86400);

    auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
    // A connection attempt comes before the deadline test, so the default wait of 0 still gets one
    // try. A stop signal while waiting counts as a normal end.
    while (connectDestinations(player, options) == 0) {
        if (stopRequested.load())
            return 0;
        if (std::chrono::steady_clock::now() >= giveUp)
            throw std::runtime_error("no destination port to play into");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    // Started after the first connection, so the beginning of the signal is not played into
    // nothing.
    player.play(signal.samples, options.has("loop"));
    // A port registered between the last connection attempt and this read looks already seen; the
    // timed rescan picks it up.
    std::uint64_t registrationsSeen = player.portRegistrations();
    auto nextScan = std::chrono::steady_clock::now() + kRescanInterval;
    // finished() stays false with --loop, so a looping run ends by signal or when the server goes
    // away.
    while (!player.finished() && !stopRequested.load()) {
        if (player.serverGone())
            throw std::runtime_error("the JACK server went away");
        const std::uint64_t registrations = player.portRegistrations();
        const auto now = std::chrono::steady_clock::now();
        if (registrations != registrationsSeen || now >= nextScan) {
            // Stores the count read before the scan: a port registered during the scan makes the
            // next pass differ and scan again.
            registrationsSeen = registrations;
            nextScan = now + kRescanInterval;
            connectDestinations(player, options);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    player.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace rig::cli;
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    return runMain("korvala-rig-player", [&] {
        std::set<std::string> valued = signalOptionNames();
        valued.insert({"wav", "to", "to-match", "wait", "name"});
        Options options(argc, argv, {"help", "loop"}, valued);
        if (options.has("help")) {
            // The usage text is a format string whose %s takes the shared signal options, so a
            // literal percent sign in it must be doubled.
            std::printf(kUsage, kSignalOptionsHelp);
            return 0;
        }
        rig::setJackMessagesQuiet(true);
        return play(options);
    });
}
