// Writes a generated test signal to a WAV file.
#include "rig_cli.h"

#include <cstdio>

namespace {

// Turns the command line into a signal description, generates the signal and writes it as a WAV
// file, optionally with its beat and bar times as text, without needing a JACK server.
const char* const kUsage =
    "usage: korvala-siggen [signal options] [--rate HZ] [--times FILE] --output FILE.wav\n"
    "Writes a mono 32-bit float WAV file of a generated test signal.\n"
    "\n"
    "%s"
    "  --rate HZ              sample rate (default 44100)\n"
    "  --times FILE           also write the beat and bar times, one \"beat S\"/\"bar S\" a line\n"
    "  --output FILE          the WAV file to write\n"
    "  --help                 this text\n"
    "\n"
    "example: korvala-siggen --signal drums --bpm 128 --seconds 30 --output drums.wav\n";

}  // namespace

int main(int argc, char** argv)
{
    using namespace rig::cli;
    try {
        // The shared signal options come from one place; this program adds its own to the set that
        // takes a value.
        std::set<std::string> valued = signalOptionNames();
        valued.insert({"rate", "times", "output"});
        Options options(argc, argv, {"help"}, valued);
        if (options.has("help")) {
            std::printf(kUsage, kSignalOptionsHelp);
            return 0;
        }
        // Tested before generating, so a forgotten file name fails at once.
        if (!options.has("output"))
            throw UsageError("--output is required");
        const int rate = int(options.number("rate", rig::kSampleRate, 8000, 192000));
        const rig::Signal signal = rig::makeSignal(signalSpec(options, rate));
        rig::writeWav(options.text("output"), signal);
        // The times come from the same signal object as the samples, so both files describe the
        // same beats.
        if (options.has("times"))
            rig::writeBeatTimes(options.text("times"), signal);
        return 0;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "korvala-siggen: %s (see --help)\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvala-siggen: %s\n", e.what());
        return 1;
    }
}
