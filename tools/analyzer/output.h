// Writing the results: time lists, the JSON document, the MIDI file, the
// summary.
#ifndef KORVALA_ANALYZER_OUTPUT_H
#define KORVALA_ANALYZER_OUTPUT_H

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analysis.h"
#include "output_file.h"

namespace analyzer {

struct OutputRequest {
    std::string beatsPath, barsPath, tatumsPath, jsonPath, midiPath;
    std::string inputPath;
    double halfLife = 3.0;
    int tempoRange = 0;
    std::string source = "engine";  // "engine" or "tracker"
    double antiDelay = 0.0;
};

// The requested outputs of one run, opened before the audio is read so that
// an output that cannot be made fails at once, not after the analysis.
class OutputSet {
public:
    OutputSet() = default;
    OutputSet(const OutputSet&) = delete;  // the writers refer to this set's request
    OutputSet& operator=(const OutputSet&) = delete;

    bool open(const OutputRequest& request, std::string& error);
    // Writes every output; files to replace reach their targets only when
    // every output was written.
    bool write(const Analysis& analysis, std::string& error);

private:
    struct Entry {
        std::unique_ptr<OutputFile> file;
        std::function<void(std::FILE*, const Analysis&)> write;
    };
    bool writeEntries(bool direct, const Analysis& analysis, std::string& error);

    OutputRequest request;
    std::vector<Entry> entries;
};

void writeTimes(std::FILE* out, const std::vector<double>& times);
void writeJson(std::FILE* out, const OutputRequest& request, const Analysis& analysis);
void writeSummary(std::FILE* out, const Analysis& analysis);

}  // namespace analyzer

#endif
