// Command line of korvala-analyze.
#ifndef KORVALA_ANALYZER_OPTIONS_H
#define KORVALA_ANALYZER_OPTIONS_H

#include <string>

namespace analyzer {

struct Options {
    std::string inputPath;
    std::string beatsPath;
    std::string barsPath;
    std::string tatumsPath;
    std::string jsonPath;
    double halfLife = 3.0;  // seconds
    int tempoRange = 0;     // preset 0, 1 or 2
    bool quiet = false;
    bool showHelp = false;
    bool showVersion = false;

    bool wantsFiles() const
    {
        return !beatsPath.empty() || !barsPath.empty() || !tatumsPath.empty() ||
               !jsonPath.empty();
    }
};

// Parses argv; on a usage error returns false and sets error to a one-line
// reason. Help and version requests succeed without an input file.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);

// The text of --help.
std::string usageText();

}  // namespace analyzer

#endif
