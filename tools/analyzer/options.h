// Command line of korvala-analyze.
#ifndef KORVALA_ANALYZER_OPTIONS_H
#define KORVALA_ANALYZER_OPTIONS_H

#include <string>
#include <vector>

namespace analyzer {

struct Options {
    std::vector<std::string> inputPaths;
    std::string beatsPath;
    std::string barsPath;
    std::string tatumsPath;
    std::string jsonPath;
    std::string midiPath;
    bool engineSource = true;  // --source engine (default) or tracker
    double antiDelay = 0.0;    // seconds, engine source only
    double halfLife = 3.0;  // seconds
    int tempoRange = 0;     // preset 0, 1 or 2
    int jobs = 0;           // files analysed at once; 0: one per core
    bool quiet = false;
    bool showHelp = false;
    bool showVersion = false;

    bool wantsFiles() const
    {
        return !beatsPath.empty() || !barsPath.empty() || !tatumsPath.empty() ||
               !jsonPath.empty() || !midiPath.empty();
    }
};

// Parses argv; on a usage error returns false and sets error to a one-line
// reason. Help and version requests succeed without an input file.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);

// Marks where an output path takes the input file's name.
extern const char* const namePlaceholder;  // "{name}"

// The output path for one input: every {name} replaced by the input's file
// name without folder and extension.
std::string outputPathFor(const std::string& pattern, const std::string& inputPath);

// The text of --help.
std::string usageText();

}  // namespace analyzer

#endif
