#include "output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace analyzer {

PendingFile::PendingFile(std::string targetPath) : target(std::move(targetPath)) {}

PendingFile::~PendingFile()
{
    if (file)
        std::fclose(file);
    if (!temporary.empty() && !committed)
        std::remove(temporary.c_str());
}

bool PendingFile::open(std::string& error)
{
    std::string name = target + ".XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        error = target + ": cannot create (" + std::strerror(errno) + ")";
        return false;
    }
    temporary = name;
    file = fdopen(fd, "w");
    if (!file) {
        error = target + ": cannot write (" + std::strerror(errno) + ")";
        ::close(fd);
        return false;
    }
    return true;
}

bool PendingFile::close(std::string& error)
{
    const bool failed = std::ferror(file) != 0;
    const int closed = std::fclose(file);
    file = nullptr;
    if (failed || closed != 0) {
        error = target + ": write failed (" + std::strerror(errno) + ")";
        return false;
    }
    // mkstemp creates the file private; outputs get the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    chmod(temporary.c_str(), 0666 & ~mask);
    return true;
}

bool PendingFile::commit(std::string& error)
{
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        error = target + ": cannot rename into place (" + std::strerror(errno) + ")";
        return false;
    }
    committed = true;
    return true;
}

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

bool writeOutputs(const OutputRequest& request, const Analysis& analysis, std::string& error)
{
    struct Job {
        const std::string& path;
        std::function<void(std::FILE*)> write;
    };
    const Job jobs[] = {
        {request.beatsPath, [&](std::FILE* f) { writeTimes(f, analysis.beats); }},
        {request.barsPath, [&](std::FILE* f) { writeTimes(f, analysis.bars); }},
        {request.tatumsPath, [&](std::FILE* f) { writeTimes(f, analysis.tatums); }},
        {request.jsonPath, [&](std::FILE* f) { writeJson(f, request, analysis); }},
    };
    std::vector<std::unique_ptr<PendingFile>> pending;
    for (const Job& job : jobs) {
        if (job.path.empty())
            continue;
        pending.push_back(std::make_unique<PendingFile>(job.path));
        PendingFile& file = *pending.back();
        if (!file.open(error))
            return false;
        job.write(file.stream());
        if (!file.close(error))
            return false;
    }
    for (auto& file : pending)
        if (!file->commit(error))
            return false;
    return true;
}

}  // namespace analyzer
