/*
 * Turns the analysis of one input into its requested outputs. OutputSet::open makes every
 * destination ready first. While the analysis runs, estimate and midi append to temporary spools
 * and to a list of tempos, and write then builds each document around its spool. That order
 * matters, because the median tempo, the estimate count and the MIDI track length are complete
 * only once the series has ended. Most stdio calls here ignore their result and leave it to the
 * stream's error flag, which is read when a spool is copied or a file is closed.
 */
#include "output.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace analyzer {

bool writeTimes(std::FILE* out, const std::vector<double>& times)
{
    for (double t : times)
        std::fprintf(out, "%.6f\n", t);
    return true;  // write errors show when the file is closed
}

namespace {

void writeJsonString(std::FILE* out, const std::string& text)
{
    std::fputc('"', out);
    // The unsigned type matters: where char is signed, a byte of 0x80 or more would be negative
    // and be taken for a control character.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\')
            std::fprintf(out, "\\%c", c);
        else if (c < 0x20)
            std::fprintf(out, "\\u%04x", c);
        else
            std::fputc(c, out);
    }
    std::fputc('"', out);
}

void writeJsonNumber(std::FILE* out, double value)
{
    // JSON has no notation for NaN or infinity, and printing one would make the whole document
    // unreadable to a parser.
    if (std::isfinite(value))
        std::fprintf(out, "%.6f", value);
    else
        std::fputs("null", out);
}

void writeJsonTimes(std::FILE* out, const char* name, const std::vector<double>& times)
{
    std::fprintf(out, "  \"%s\": [", name);
    for (std::size_t i = 0; i < times.size(); ++i) {
        // The separator goes before each element but the first, so no comma trails and an empty
        // list gives [].
        std::fputs(i ? ", " : "", out);
        writeJsonNumber(out, times[i]);
    }
    std::fputs("]", out);
}

}  // namespace

namespace {

// Writes one element of the estimates array without anything after it. The next element brings its
// own comma, and writeJson adds the closing bracket, so the series can end after any element.
void writeJsonEstimate(std::FILE* out, const Estimate& e, bool first)
{
    std::fputs(first ? "\n    {" : ",\n    {", out);
    const std::pair<const char*, double> fields[] = {
        {"time", e.time},
        {"tatum_period", e.tatumPeriod},
        {"beat_period", e.beatPeriod},
        {"bar_period", e.barPeriod},
        {"tatum_phase", e.tatumPhase},
        {"beat_phase", e.beatPhase},
        {"bar_phase", e.barPhase},
        {"bpm", e.bpm()},
    };
    bool firstField = true;
    for (const auto& field : fields) {
        std::fprintf(out, "%s\"%s\": ", firstField ? "" : ", ", field.first);
        writeJsonNumber(out, field.second);
        firstField = false;
    }
    std::fputs("}", out);
}

void writeSummary(std::FILE* out, const Analysis& analysis, std::size_t estimateCount, double bpm)
{
    std::fprintf(out, "duration:   %.2f s\n", analysis.duration);
    std::fprintf(out, "estimates:  %zu\n", estimateCount);
    std::fprintf(out, "median BPM: %.1f\n", bpm);
    std::fprintf(out, "beats:      %zu\n", analysis.beats.size());
    std::fprintf(out, "bars:       %zu\n", analysis.bars.size());
}

}  // namespace

// The file from tmpfile has no lasting name and disappears when it is closed, so the destructor
// has nothing to remove.
bool Spool::open(std::string& error)
{
    file = std::tmpfile();
    if (!file) {
        error = std::string("cannot make a temporary file (") + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

Spool::~Spool()
{
    if (file)
        std::fclose(file);
}

void Spool::write(const std::uint8_t* bytes, std::size_t length)
{
    // Counts what fwrite accepted, not what was asked for. A short write also sets the stream's
    // error flag, which copyTo tests before the bytes are used.
    bytesWritten += std::fwrite(bytes, 1, length, file);
}

bool Spool::copyTo(std::FILE* out, std::string& error)
{
    // The flush pushes buffered bytes out, so that a full disk shows here. Both tests must come
    // before rewind, which clears the error flag.
    if (std::fflush(file) != 0 || std::ferror(file)) {
        error = std::string("temporary file: write failed (") + std::strerror(errno) + ")";
        return false;
    }
    std::rewind(file);
    std::vector<char> buffer(64 * 1024);
    // fread returns 0 at the end of the file and on an error alike; the ferror test after the loop
    // tells them apart. Failures on the receiving stream are left to whoever closes it.
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;)
        std::fwrite(buffer.data(), 1, got, out);
    if (std::ferror(file)) {
        error = std::string("temporary file: read failed (") + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

bool OutputSet::open(const OutputRequest& wanted, std::string& error)
{
    // The copy comes first because the table below refers to the member's strings, and the JSON
    // and MIDI writers read the request again at the end of the run.
    request = wanted;
    const std::pair<const std::string&, std::function<bool(std::FILE*, const Analysis&, std::string&)>> kinds[] = {
        {request.beatsPath, [](std::FILE* f, const Analysis& a, std::string&) { return writeTimes(f, a.beats); }},
        {request.barsPath, [](std::FILE* f, const Analysis& a, std::string&) { return writeTimes(f, a.bars); }},
        {request.tatumsPath, [](std::FILE* f, const Analysis& a, std::string&) { return writeTimes(f, a.tatums); }},
        {request.jsonPath, [this](std::FILE* f, const Analysis& a, std::string& e) { return writeJson(f, a, e); }},
        {request.midiPath, [this](std::FILE* f, const Analysis&, std::string& e) { return writeMidi(f, e); }},
    };
    for (const auto& kind : kinds) {
        if (kind.first.empty())
            continue;
        // The entry is stored before its file is opened, so that after a failure the set still
        // owns it and the files opened earlier, and their destructors clean up.
        entries.push_back({std::make_unique<OutputFile>(kind.first), kind.second});
        if (!entries.back().file->open(error))
            return false;
    }
    // A spool exists only if its output was asked for; estimate and midi take a null pointer to
    // mean that there is nothing to store.
    if (!request.jsonPath.empty() && !(jsonEstimates = std::make_unique<Spool>())->open(error))
        return false;
    if (!request.midiPath.empty()) {
        midiEvents = std::make_unique<Spool>();
        if (!midiEvents->open(error))
            return false;
        // Kept in memory because its size is part of the track length, which the file header needs
        // before any of the track is written.
        midiStart = midiTrackStart("Korvala engine: " + request.inputPath);
    }
    return true;
}

void OutputSet::estimate(const Estimate& e)
{
    // An estimate without a beat period has no usable tempo and stays out of the median, but it
    // still counts and still goes into the JSON document.
    if (e.beatPeriod > 0.0)
        bpms.push_back(e.bpm());
    // The count is compared before it is incremented: only the first estimate sees 0 and leaves
    // out the leading comma.
    if (jsonEstimates)
        writeJsonEstimate(jsonEstimates->stream(), e, estimates == 0);
    ++estimates;
}

void OutputSet::midi(double seconds, const std::uint8_t* bytes, std::size_t length)
{
    if (!midiEvents)
        return;
    // The buffer is a member so that its storage can serve one event after another.
    midiEvent.clear();
    midiEncoder.add(seconds, bytes, length, midiEvent);
    midiEvents->write(midiEvent.data(), midiEvent.size());
}

bool OutputSet::writeJson(std::FILE* out, const Analysis& analysis, std::string& error)
{
    std::fputs("{\n  \"file\": ", out);
    writeJsonString(out, request.inputPath);
    std::fputs(",\n  \"duration\": ", out);
    writeJsonNumber(out, analysis.duration);
    std::fputs(",\n  \"half_life\": ", out);
    writeJsonNumber(out, request.halfLife);
    std::fprintf(out, ",\n  \"tempo_range\": %d", request.tempoRange);
    std::fputs(",\n  \"source\": ", out);
    writeJsonString(out, request.source);
    std::fputs(",\n  \"anti_delay\": ", out);
    writeJsonNumber(out, request.antiDelay);
    std::fputs(",\n  \"median_bpm\": ", out);
    writeJsonNumber(out, medianBpm(bpms));
    std::fputs(",\n  \"estimates\": [", out);
    // The spooled elements are already valid JSON text and go between the brackets as they are.
    if (!jsonEstimates->copyTo(out, error))
        return false;
    // Without estimates the array closes on the same line, as []; otherwise the bracket gets a
    // line of its own after the last element.
    std::fputs(estimates == 0 ? "],\n" : "\n  ],\n", out);
    writeJsonTimes(out, "beats", analysis.beats);
    std::fputs(",\n", out);
    writeJsonTimes(out, "bars", analysis.bars);
    std::fputs(",\n", out);
    writeJsonTimes(out, "tatums", analysis.tatums);
    std::fputs("\n}\n", out);
    return true;
}

bool OutputSet::writeMidi(std::FILE* out, std::string& error)
{
    const std::vector<std::uint8_t> end = midiTrackEnd();
    // The length covers everything after the file header. With a start of 40 bytes, 1000 bytes of
    // events and an end of 4, the header is given 1044. The spool's size is right here because
    // MIDI events reach it only through write, which counts them; text sent to stream() would be
    // missed.
    const std::size_t trackLength = midiStart.size() + midiEvents->size() + end.size();
    const std::vector<std::uint8_t> header = midiFileHeader(static_cast<std::uint32_t>(trackLength));
    std::fwrite(header.data(), 1, header.size(), out);
    std::fwrite(midiStart.data(), 1, midiStart.size(), out);
    if (!midiEvents->copyTo(out, error))
        return false;
    std::fwrite(end.data(), 1, end.size(), out);
    return true;
}

void OutputSet::writeSummaryTo(std::FILE* out, const Analysis& analysis) const
{
    // medianBpm sorts its own copy, so the stored tempos keep their order. With no usable tempo it
    // returns 0, and the summary shows 0.0.
    writeSummary(out, analysis, estimates, medianBpm(bpms));
}

// Writes and closes the entries of one sort, direct or to be replaced, and stops at the first
// failure. Files left open by an early return are closed by their destructors.
bool OutputSet::writeEntries(bool direct, const Analysis& analysis, std::string& error)
{
    for (Entry& entry : entries) {
        if (entry.file->direct() != direct)
            continue;
        if (!entry.write(entry.file->stream(), analysis, error))
            return false;
        // Closing is part of writing: buffered data may fail only now, and that must be known
        // before anything is renamed.
        if (!entry.file->close(error))
            return false;
    }
    return true;
}

bool OutputSet::write(const Analysis& analysis, std::string& error)
{
    // Files first: a full disk stops the run before anything reaches a
    // reader on a FIFO or standard output.
    if (!writeEntries(false, analysis, error) || !writeEntries(true, analysis, error))
        return false;
    // Renaming waits until all entries are closed without error, so a failed write leaves every
    // file to be replaced as it was. For direct outputs commit does nothing.
    for (Entry& entry : entries)
        if (!entry.file->commit(error))
            return false;
    return true;
}

}  // namespace analyzer
