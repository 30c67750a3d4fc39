// Plays a WAV file or a generated signal from a JACK output port into input ports.
#include "rig_cli.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <set>
#include <thread>

namespace {

const char* const kUsage =
    "usage: korvala-rig-player (--wav FILE | [signal options]) (--to PORT | --to-match REGEX)...\n"
    "                          [--loop] [--wait SECONDS] [--name CLIENT]\n"
    "Plays mono audio from the JACK port CLIENT:out into the given input ports, on the server\n"
    "JACK_DEFAULT_SERVER names. Ends when the audio has played, or on Ctrl-C/SIGTERM.\n"
    "\n"
    "  --wav FILE             play this file (mixed to mono, resampled to the server's rate)\n"
    "%s"
    "  --to PORT              connect to this input port, e.g. PortAudio:in_0 (repeatable)\n"
    "  --to-match REGEX       connect to every input port matching REGEX, also ones that\n"
    "                         appear later, e.g. '^PortAudio:in_' (repeatable)\n"
    "  --loop                 play again from the start at the end, until stopped\n"
    "  --wait SECONDS         wait this long for a destination to appear (default 0)\n"
    "  --name CLIENT          JACK client name (default korvala-rig-player)\n"
    "  --help                 this text\n"
    "\n"
    "example: korvala-rig-player --signal click --bpm 120 --seconds 60 --to-match '^PortAudio:in_'\n";

std::atomic<bool> stopRequested{false};

void requestStop(int)
{
    stopRequested.store(true);
}

// Connects to every destination not connected yet; returns how many are connected.
std::size_t connectDestinations(rig::JackPlayer& player, const rig::cli::Options& options,
                                std::set<std::string>& connected)
{
    std::vector<std::string> wanted = options.all("to");
    for (const std::string& pattern : options.all("to-match"))
        for (const std::string& port : rig::findPorts(pattern, true))
            wanted.push_back(port);
    for (const std::string& port : wanted) {
        if (connected.count(port))
            continue;
        try {
            player.connectTo(port);
            connected.insert(port);
            std::fprintf(stderr, "korvala-rig-player: %s -> %s\n", player.portName().c_str(), port.c_str());
        } catch (const std::exception&) {
            // Not there (yet): retried while waiting or following.
        }
    }
    return connected.size();
}

int play(const rig::cli::Options& options)
{
    if (!options.has("to") && !options.has("to-match"))
        throw rig::cli::UsageError("give a destination with --to or --to-match");
    rig::JackPlayer player(options.text("name", "korvala-rig-player"));
    const rig::Signal signal = options.has("wav")
                                   ? rig::readWav(options.text("wav"), player.sampleRate())
                                   : rig::makeSignal(rig::cli::signalSpec(options, player.sampleRate()));
    const double waitSeconds = options.number("wait", 0, 0, 86400);
    const bool follow = options.has("to-match");

    std::set<std::string> connected;
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
    while (connectDestinations(player, options, connected) == 0) {
        if (stopRequested.load())
            return 0;
        if (std::chrono::steady_clock::now() >= giveUp)
            throw std::runtime_error("no destination port to play into");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    player.play(signal.samples, options.has("loop"));
    auto nextScan = std::chrono::steady_clock::now();
    while (!player.finished() && !stopRequested.load()) {
        if (player.serverGone())
            throw std::runtime_error("the JACK server went away");
        if (follow && std::chrono::steady_clock::now() >= nextScan) {
            connectDestinations(player, options, connected);
            nextScan += std::chrono::milliseconds(500);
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
    try {
        std::set<std::string> valued = signalOptionNames();
        valued.insert({"wav", "to", "to-match", "wait", "name"});
        Options options(argc, argv, {"help", "loop"}, valued);
        if (options.has("help")) {
            std::printf(kUsage, kSignalOptionsHelp);
            return 0;
        }
        rig::setJackMessagesQuiet(true);
        return play(options);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "korvala-rig-player: %s (see --help)\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvala-rig-player: %s\n", e.what());
        return 1;
    }
}
