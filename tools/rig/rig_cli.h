// Command-line parsing shared by the rig's programs: "--name value" options and "--flag"s.
#ifndef KORVALA_RIG_CLI_H
#define KORVALA_RIG_CLI_H

#include "rig.h"

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace rig::cli {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Options {
public:
    // Throws UsageError on an unknown option, a missing value or a stray argument.
    Options(int argc, char** argv, const std::set<std::string>& flags,
            const std::set<std::string>& valued);

    bool has(const std::string& name) const { return values_.count(name) > 0; }
    std::string text(const std::string& name, const std::string& fallback = "") const;
    std::vector<std::string> all(const std::string& name) const;   // a repeatable option
    double number(const std::string& name, double fallback, double min, double max) const;

private:
    std::multimap<std::string, std::string> values_;
};

// The options describing a generated signal.
extern const char* const kSignalOptionsHelp;
std::set<std::string> signalOptionNames();
SignalSpec signalSpec(const Options& options, int sampleRate);

}  // namespace rig::cli

#endif
