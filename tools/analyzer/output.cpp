#include "output.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace analyzer {

void writeTimes(std::FILE* out, const std::vector<double>& times)
{
    for (double t : times)
        std::fprintf(out, "%.6f\n", t);
}

namespace {

void writeJsonString(std::FILE* out, const std::string& text)
{
    std::fputc('"', out);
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
    if (std::isfinite(value))
        std::fprintf(out, "%.6f", value);
    else
        std::fputs("null", out);
}

void writeJsonTimes(std::FILE* out, const char* name, const std::vector<double>& times)
{
    std::fprintf(out, "  \"%s\": [", name);
    for (std::size_t i = 0; i < times.size(); ++i) {
        std::fputs(i ? ", " : "", out);
        writeJsonNumber(out, times[i]);
    }
    std::fputs("]", out);
}

}  // namespace

void writeJson(std::FILE* out, const OutputRequest& request, const Analysis& analysis)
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
    writeJsonNumber(out, medianBpm(analysis.estimates));
    std::fputs(",\n  \"estimates\": [", out);
    for (std::size_t i = 0; i < analysis.estimates.size(); ++i) {
        const Estimate& e = analysis.estimates[i];
        std::fputs(i ? ",\n    {" : "\n    {", out);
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
        bool first = true;
        for (const auto& field : fields) {
            std::fprintf(out, "%s\"%s\": ", first ? "" : ", ", field.first);
            writeJsonNumber(out, field.second);
            first = false;
        }
        std::fputs("}", out);
    }
    std::fputs(analysis.estimates.empty() ? "],\n" : "\n  ],\n", out);
    writeJsonTimes(out, "beats", analysis.beats);
    std::fputs(",\n", out);
    writeJsonTimes(out, "bars", analysis.bars);
    std::fputs(",\n", out);
    writeJsonTimes(out, "tatums", analysis.tatums);
    std::fputs("\n}\n", out);
}

void writeSummary(std::FILE* out, const Analysis& analysis)
{
    std::fprintf(out, "duration:   %.2f s\n", analysis.duration);
    std::fprintf(out, "estimates:  %zu\n", analysis.estimates.size());
    std::fprintf(out, "median BPM: %.1f\n", medianBpm(analysis.estimates));
    std::fprintf(out, "beats:      %zu\n", analysis.beats.size());
    std::fprintf(out, "bars:       %zu\n", analysis.bars.size());
}

bool OutputSet::open(const OutputRequest& wanted, std::string& error)
{
    request = wanted;
    const std::pair<const std::string&, std::function<void(std::FILE*, const Analysis&)>> kinds[] = {
        {request.beatsPath, [](std::FILE* f, const Analysis& a) { writeTimes(f, a.beats); }},
        {request.barsPath, [](std::FILE* f, const Analysis& a) { writeTimes(f, a.bars); }},
        {request.tatumsPath, [](std::FILE* f, const Analysis& a) { writeTimes(f, a.tatums); }},
        {request.jsonPath, [this](std::FILE* f, const Analysis& a) { writeJson(f, request, a); }},
        {request.midiPath, [this](std::FILE* f, const Analysis& a) {
             const std::vector<std::uint8_t> bytes =
                 midiFileBytes(a.midi, "Korvala engine: " + request.inputPath);
             std::fwrite(bytes.data(), 1, bytes.size(), f);
         }},
    };
    for (const auto& kind : kinds) {
        if (kind.first.empty())
            continue;
        entries.push_back({std::make_unique<OutputFile>(kind.first), kind.second});
        if (!entries.back().file->open(error))
            return false;
    }
    return true;
}

bool OutputSet::writeEntries(bool direct, const Analysis& analysis, std::string& error)
{
    for (Entry& entry : entries) {
        if (entry.file->direct() != direct)
            continue;
        entry.write(entry.file->stream(), analysis);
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
    for (Entry& entry : entries)
        if (!entry.file->commit(error))
            return false;
    return true;
}

}  // namespace analyzer
