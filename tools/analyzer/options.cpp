/*
 * Turns the command line into Options in one pass, then checks the combinations that can be judged
 * only when all arguments are known. An argument with a dash is split at its equals sign and
 * looked up among the flags, then the output paths, then a chain of options whose values need
 * checks of their own. The first problem ends the parsing with a message in error and may leave
 * the options partly filled. Output paths are made from a pattern and the input's name, and the
 * same function serves the final check for two outputs on one path.
 */
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

namespace analyzer {

namespace {

// The whole text has to be a finite number: "3s" stops at the s, "1e999" sets errno, and "inf"
// parses but is not finite. Empty text is refused first, since strtod would stop at its terminator
// and it would pass as 0. On failure value may already have been overwritten.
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
    // Only arguments with two dashes are split, so "-h=1" stays whole and ends as an unknown
    // option. The first equals sign counts: "--beats=a=b" has the value "a=b".
    hasValue = arg.rfind("--", 0) == 0 && eq != std::string::npos;
    name = hasValue ? arg.substr(0, eq) : arg;
    value = hasValue ? arg.substr(eq + 1) : std::string();
}

const long maxJobs = 1024;

// Drops the folder and the last extension: "music/song.live.wav" gives "song.live". A dot at the
// very start is no extension, so ".wav" stays as it is.
std::string fileNameStem(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

// With several input files each output path must name a file of its own.
bool checkOutputPatterns(const Options& options, std::string& error)
{
    // A single input needs no placeholder, so its paths are taken as given.
    if (options.inputPaths.size() < 2)
        return true;
    const std::pair<const char*, const std::string*> outputs[] = {
        {"--beats", &options.beatsPath}, {"--bars", &options.barsPath}, {"--tatums", &options.tatumsPath},
        {"--json", &options.jsonPath},   {"--midi", &options.midiPath},
    };
    // One set serves all output options, so a clash is found between two options as well as
    // between two inputs. With the pattern "{name}.txt", a/song.wav and b/song.mp3 both make
    // song.txt, and the second insert fails.
    std::set<std::string> made;
    for (const auto& output : outputs) {
        const std::string& pattern = *output.second;
        if (pattern.empty())
            continue;
        // This also refuses "-" with several files, as it has no placeholder.
        if (pattern.find(namePlaceholder) == std::string::npos) {
            error = std::string("with several input files ") + output.first + " needs " + namePlaceholder +
                    " in its path: " + pattern;
            return false;
        }
        for (const std::string& input : options.inputPaths) {
            const std::string path = outputPathFor(pattern, input);
            if (!made.insert(path).second) {
                error = "two outputs would be " + path + " (input files of the same name?)";
                return false;
            }
        }
    }
    return true;
}

}  // namespace

const char* const namePlaceholder = "{name}";

// Replaces every placeholder: "{name}/{name}.json" with in/song.wav gives "song/song.json". The
// search goes on in the pattern behind the last match, so a file name that itself contains the
// placeholder is not expanded again.
std::string outputPathFor(const std::string& pattern, const std::string& inputPath)
{
    const std::string placeholder = namePlaceholder;
    const std::string name = fileNameStem(inputPath);
    std::string path;
    std::size_t from = 0;
    for (std::size_t at; (at = pattern.find(placeholder, from)) != std::string::npos; from = at + placeholder.size())
        path += pattern.substr(from, at - from) + name;
    return path + pattern.substr(from);
}

// Defaults and value ranges are plain text here, so a change to them elsewhere has to be repeated
// in this text.
std::string usageText()
{
    return "Usage: korvala-analyze [options] FILE...\n"
           "Tracks tatum, beat and bar of music files.\n"
           "\n"
           "  --beats PATH      beat times in seconds, one per line\n"
           "  --bars PATH       bar (downbeat) times, one per line\n"
           "  --tatums PATH     tatum times, one per line\n"
           "  --json PATH       all of it, plus the estimate series\n"
           "  --midi PATH       the MIDI clock, Start, notes and phase controllers the\n"
           "                    engine sends, as a Standard MIDI File (engine source)\n"
           "  --source S        engine (default): the engine's ticks, from its meter\n"
           "                    ticker run in simulated time; tracker: the tracker's\n"
           "                    own pulse lists\n"
           "  --anti-delay S    the engine's anti-delay in seconds (default 0)\n"
           "  --half-life S     the tracker's half time in seconds (default 3)\n"
           "  --tempo-range N   tempo preset: 0 normal, 1 fast, 2 slow (default 0)\n"
           "  --jobs N          files analysed at once (default: one per core)\n"
           "  --quiet           no progress display\n"
           "  -h, --help        this text\n"
           "  --version         the program version\n"
           "\n"
           "Without --beats, --bars, --tatums, --json or --midi a short summary is printed.\n"
           "PATH - is standard output. In a PATH, {name} stands for the input file's name\n"
           "without folder and extension; with several files every PATH needs it\n"
           "(--beats out/{name}.beats). A file that fails is reported and the others go on.\n";
}

bool parseOptions(int argc, char** argv, Options& options, std::string& error)
{
    bool endOfOptions = false;
    // Remembers that the option was named, because its value alone cannot tell: "--anti-delay 0"
    // equals the documented default.
    bool antiDelayGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" and an empty argument count as inputs. After "--" everything does, which lets
        // a file name start with a dash.
        if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            options.inputPaths.push_back(arg);
            continue;
        }
        if (arg == "--") {
            endOfOptions = true;
            continue;
        }
        std::string name, value;
        bool hasValue = false;
        splitOption(arg, name, value, hasValue);

        // Takes the text after the equals sign or, without one, the next argument, moving i past
        // it so that the loop does not see it again. That argument may start with a dash, so
        // "--anti-delay -0.02" and "--beats -" work. The target is written only when the value is
        // not empty.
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
        // Refuses forms such as "--quiet=1" instead of ignoring the value.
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
        // Each name points to the field it fills, so a new output path needs only a row here to be
        // parsed, and a repeated option replaces the earlier value. checkOutputPatterns has its
        // own table of the same options.
        const std::pair<const char*, std::string*> paths[] = {
            {"--beats", &options.beatsPath},
            {"--bars", &options.barsPath},
            {"--tatums", &options.tatumsPath},
            {"--json", &options.jsonPath},
            {"--midi", &options.midiPath},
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

        // Holds a value until it has been checked or converted.
        std::string text;
        if (name == "--source") {
            if (!takeValue(text))
                return false;
            if (text != "engine" && text != "tracker") {
                error = "bad value for --source: " + text + " (engine or tracker)";
                return false;
            }
            options.engineSource = text == "engine";
        } else if (name == "--anti-delay") {
            if (!takeValue(text))
                return false;
            if (!parseDouble(text, options.antiDelay)) {
                error = "bad value for --anti-delay: " + text + " (seconds)";
                return false;
            }
            antiDelayGiven = true;
        } else if (name == "--half-life") {
            if (!takeValue(text))
                return false;
            if (!parseDouble(text, options.halfLife) || options.halfLife <= 0.0) {
                error = "bad value for --half-life: " + text + " (a positive number of seconds)";
                return false;
            }
        } else if (name == "--jobs") {
            if (!takeValue(text))
                return false;
            char* end = nullptr;
            errno = 0;
            const long jobs = std::strtol(text.c_str(), &end, 10);
            // Anything behind the digits, as in "4x", leaves end short of the terminator. The
            // upper limit also ensures that the value fits the int it is cast to.
            if (errno != 0 || *end != '\0' || jobs < 1 || jobs > maxJobs) {
                error = "bad value for --jobs: " + text + " (1 to " + std::to_string(maxJobs) + ")";
                return false;
            }
            options.jobs = static_cast<int>(jobs);
        } else if (name == "--tempo-range") {
            if (!takeValue(text))
                return false;
            if (text != "0" && text != "1" && text != "2") {
                error = "bad value for --tempo-range: " + text + " (0, 1 or 2)";
                return false;
            }
            // The text is known to be a single digit from 0 to 2 here, so the subtraction gives
            // the preset number.
            options.tempoRange = text[0] - '0';
        } else {
            error = "unknown option: " + arg;
            return false;
        }
    }
    // Help and version need no input file, so they leave before the checks below. A bad option
    // anywhere on the line has still failed by now.
    if (options.showHelp || options.showVersion)
        return true;
    // Checked after the loop because --source may come after the options that depend on it.
    if (!options.engineSource && !options.midiPath.empty()) {
        error = "--midi needs --source engine";
        return false;
    }
    if (!options.engineSource && antiDelayGiven) {
        error = "--anti-delay needs --source engine";
        return false;
    }
    if (options.inputPaths.empty()) {
        error = "no input file given";
        return false;
    }
    // Compares the paths as text, so a.wav and ./a.wav count as two files here. If an output
    // pattern is given, checkOutputPatterns still refuses them, since both make the same output
    // path.
    const std::set<std::string> distinct(options.inputPaths.begin(), options.inputPaths.end());
    if (distinct.size() != options.inputPaths.size()) {
        error = "an input file is given more than once";
        return false;
    }
    return checkOutputPatterns(options, error);
}

}  // namespace analyzer
