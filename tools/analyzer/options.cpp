#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace analyzer {

namespace {

bool parseDouble(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && *end == '\0' && std::isfinite(value);
}

// Splits "--name=value" into name and value; plain arguments keep no value.
void splitOption(const std::string& arg, std::string& name, std::string& value,
                 bool& hasValue)
{
    const std::size_t eq = arg.find('=');
    hasValue = arg.rfind("--", 0) == 0 && eq != std::string::npos;
    name = hasValue ? arg.substr(0, eq) : arg;
    value = hasValue ? arg.substr(eq + 1) : std::string();
}

}  // namespace

std::string usageText()
{
    return "Usage: korvala-analyze [options] FILE\n"
           "Tracks tatum, beat and bar of a music file.\n"
           "\n"
           "  --beats PATH      beat times in seconds, one per line\n"
           "  --bars PATH       bar (downbeat) times, one per line\n"
           "  --tatums PATH     tatum times, one per line\n"
           "  --json PATH       all of it, plus the estimate series\n"
           "  --half-life S     the tracker's half time in seconds (default 3)\n"
           "  --tempo-range N   tempo preset: 0 normal, 1 fast, 2 slow (default 0)\n"
           "  --quiet           no progress display\n"
           "  -h, --help        this text\n"
           "  --version         the program version\n"
           "\n"
           "Without --beats, --bars, --tatums or --json a short summary is printed.\n";
}

bool parseOptions(int argc, char** argv, Options& options, std::string& error)
{
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            if (!options.inputPath.empty()) {
                error = "more than one input file given: " + arg;
                return false;
            }
            options.inputPath = arg;
            continue;
        }
        if (arg == "--") {
            endOfOptions = true;
            continue;
        }
        std::string name, value;
        bool hasValue = false;
        splitOption(arg, name, value, hasValue);

        auto takeValue = [&](std::string& out) {
            if (!hasValue) {
                if (i + 1 >= argc) {
                    error = "option " + name + " needs a value";
                    return false;
                }
                value = argv[++i];
            }
            if (value.empty()) {
                error = "option " + name + " needs a value";
                return false;
            }
            out = value;
            return true;
        };
        auto noValue = [&]() {
            if (hasValue) {
                error = "option " + name + " takes no value";
                return false;
            }
            return true;
        };

        const std::pair<const char*, bool*> flags[] = {
            {"-h", &options.showHelp},
            {"--help", &options.showHelp},
            {"--version", &options.showVersion},
            {"--quiet", &options.quiet},
        };
        const std::pair<const char*, std::string*> paths[] = {
            {"--beats", &options.beatsPath},
            {"--bars", &options.barsPath},
            {"--tatums", &options.tatumsPath},
            {"--json", &options.jsonPath},
        };
        bool known = false;
        for (const auto& flag : flags)
            if (name == flag.first) {
                if (!noValue())
                    return false;
                *flag.second = known = true;
            }
        for (const auto& path : paths)
            if (name == path.first) {
                if (!takeValue(*path.second))
                    return false;
                known = true;
            }
        if (known)
            continue;

        std::string text;
        if (name == "--half-life") {
            if (!takeValue(text))
                return false;
            if (!parseDouble(text, options.halfLife) || options.halfLife <= 0.0) {
                error = "bad value for --half-life: " + text + " (a positive number of seconds)";
                return false;
            }
        } else if (name == "--tempo-range") {
            if (!takeValue(text))
                return false;
            if (text != "0" && text != "1" && text != "2") {
                error = "bad value for --tempo-range: " + text + " (0, 1 or 2)";
                return false;
            }
            options.tempoRange = text[0] - '0';
        } else {
            error = "unknown option: " + arg;
            return false;
        }
    }
    if (options.showHelp || options.showVersion)
        return true;
    if (options.inputPath.empty()) {
        error = "no input file given";
        return false;
    }
    return true;
}

}  // namespace analyzer
