/*
 * Splits the command line into a multimap of option names and text, then reads values back from it
 * on request. The constructor settles only which names are known and which take a value; numbers
 * are parsed and range-checked in number(), so a bad number surfaces when a caller asks for it.
 * signalSpec() finds only what the constructor accepted, so a program includes signalOptionNames()
 * in its valued set. Bad input ends in a UsageError.
 */
#include "rig_cli.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace rig::cli {

Options::Options(int argc, char** argv, const std::set<std::string>& flags,
                 const std::set<std::string>& valued)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0)
            throw UsageError("unexpected argument \"" + arg + "\"");
        std::string name = arg.substr(2);
        if (flags.count(name)) {
            values_.emplace(name, "");
        } else if (valued.count(name)) {
            if (i + 1 >= argc)
                throw UsageError("--" + name + " needs a value");
            // The next argument is taken as it stands, even with leading dashes: "--signal --seed"
            // stores "--seed" as the value of signal.
            values_.emplace(name, argv[++i]);
        } else {
            throw UsageError("unknown option " + arg);
        }
    }
}

std::string Options::text(const std::string& name, const std::string& fallback) const
{
    auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
}

std::vector<std::string> Options::all(const std::string& name) const
{
    std::vector<std::string> found;
    // Equal keys keep their insertion order, so repeats come back in command-line order.
    auto range = values_.equal_range(name);
    for (auto it = range.first; it != range.second; ++it)
        found.push_back(it->second);
    return found;
}

double Options::number(const std::string& name, double fallback, double min, double max) const
{
    if (!has(name))
        return fallback;
    const std::string value = text(name);
    char* end = nullptr;
    // strtod sets errno on overflow but never clears it, so an older error would otherwise count
    // against this value.
    errno = 0;
    double x = std::strtod(value.c_str(), &end);
    // Empty text leaves end on the terminator and needs its own test; "12x" stops at the x. NaN
    // would slip through both range comparisons, hence isfinite.
    if (value.empty() || *end != '\0' || errno != 0 || !std::isfinite(x) || x < min || x > max)
    {
        std::ostringstream message;
        message << "--" << name << " must be a number from " << min << " to " << max << ", not \""
                << value << "\"";
        throw UsageError(message.str());
    }
    return x;
}

const char* const kSignalOptionsHelp =
    "  --signal KIND          click (default), ramp, drums, silence or noise\n"
    "  --bpm N                tempo, or the ramp's starting tempo (default 120)\n"
    "  --end-bpm N            the ramp's final tempo (default: --bpm)\n"
    "  --seconds N            length (default 10)\n"
    "  --beats-per-bar N      beats per bar; the first is accented (default 4)\n"
    "  --amplitude A          noise level, 0 to 1 (default 0.25)\n"
    "  --seed N               noise and drum seed (default 1)\n";

std::set<std::string> signalOptionNames()
{
    return {"signal", "bpm", "end-bpm", "seconds", "beats-per-bar", "amplitude", "seed"};
}

SignalSpec signalSpec(const Options& options, int sampleRate)
{
    SignalSpec spec;
    spec.kind = options.text("signal", spec.kind);
    spec.bpm = options.number("bpm", spec.bpm, 1, 1000);
    // Falls back on the tempo just read, so "--bpm 90" alone gives 90 at both ends; the order of
    // these two lines matters.
    spec.endBpm = options.number("end-bpm", spec.bpm, 1, 1000);
    spec.seconds = options.number("seconds", spec.seconds, 0, 3600);
    // The cast drops any fraction: 3.7 becomes 3.
    spec.beatsPerBar = int(options.number("beats-per-bar", spec.beatsPerBar, 1, 64));
    spec.amplitude = float(options.number("amplitude", spec.amplitude, 0, 1));
    spec.seed = unsigned(options.number("seed", spec.seed, 0, 4294967295.0));
    spec.sampleRate = sampleRate;
    return spec;
}

}  // namespace rig::cli
