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
#include "midi_file.h"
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

// An anonymous temporary file that holds a series until the run's end.
class Spool {
public:
    Spool() = default;
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    bool open(std::string& error);
    std::FILE* stream() { return file; }
    void write(const std::uint8_t* bytes, std::size_t length);
    std::size_t size() const { return bytesWritten; }  // of write() calls only
    bool copyTo(std::FILE* out, std::string& error);

private:
    std::FILE* file = nullptr;
    std::size_t bytesWritten = 0;
};

// The requested outputs of one file, opened before the audio is read so that
// an output that cannot be made fails at once, not after the analysis. While
// the analysis runs it takes the estimate and MIDI series: what only the
// JSON document and the MIDI file need goes to temporary files, since their
// headers (duration, median, track length) are known only at the end.
class OutputSet : public ResultSink {
public:
    OutputSet() = default;
    OutputSet(const OutputSet&) = delete;  // the writers refer to this set's request
    OutputSet& operator=(const OutputSet&) = delete;

    bool open(const OutputRequest& request, std::string& error);
    void estimate(const Estimate& e) override;
    void midi(double seconds, const std::uint8_t* bytes, std::size_t length) override;

    // Writes every output; files to replace reach their targets only when
    // every output was written.
    bool write(const Analysis& analysis, std::string& error);
    void writeSummaryTo(std::FILE* out, const Analysis& analysis) const;

private:
    struct Entry {
        std::unique_ptr<OutputFile> file;
        std::function<bool(std::FILE*, const Analysis&, std::string&)> write;
    };
    bool writeEntries(bool direct, const Analysis& analysis, std::string& error);
    bool writeJson(std::FILE* out, const Analysis& analysis, std::string& error);
    bool writeMidi(std::FILE* out, std::string& error);

    OutputRequest request;
    std::vector<Entry> entries;
    std::size_t estimates = 0;
    std::vector<double> bpms;  // of the estimates with a beat period, for the median
    std::unique_ptr<Spool> jsonEstimates;
    std::unique_ptr<Spool> midiEvents;
    std::vector<std::uint8_t> midiStart, midiEvent;
    MidiTrackEncoder midiEncoder;
};

bool writeTimes(std::FILE* out, const std::vector<double>& times);

}  // namespace analyzer

#endif
