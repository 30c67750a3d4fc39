// Writing the results: time lists, the JSON document, the summary. Files
// are written to a temporary name beside the target and renamed into place
// only when every output is complete.
#ifndef KORVALA_ANALYZER_OUTPUT_H
#define KORVALA_ANALYZER_OUTPUT_H

#include <cstdio>
#include <string>
#include <vector>

#include "analysis.h"

namespace analyzer {

// One output file under construction.
class PendingFile {
public:
    explicit PendingFile(std::string targetPath);
    ~PendingFile();  // removes the temporary file unless committed
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool open(std::string& error);
    std::FILE* stream() { return file; }
    bool close(std::string& error);    // flushes and checks for write errors
    bool commit(std::string& error);   // renames onto the target

private:
    std::string target;
    std::string temporary;
    std::FILE* file = nullptr;
    bool committed = false;
};

struct OutputRequest {
    std::string beatsPath, barsPath, tatumsPath, jsonPath;
    std::string inputPath;
    double halfLife = 3.0;
    int tempoRange = 0;
};

// Writes every requested file; on failure nothing reaches any target path.
bool writeOutputs(const OutputRequest& request, const Analysis& analysis, std::string& error);

void writeTimes(std::FILE* out, const std::vector<double>& times);
void writeJson(std::FILE* out, const OutputRequest& request, const Analysis& analysis);
void writeSummary(std::FILE* out, const Analysis& analysis);

}  // namespace analyzer

#endif
