// Running korvala-analyze as a program from the tests, and the files around it.
#ifndef KORVALA_TESTS_ANALYZER_RUN_H
#define KORVALA_TESTS_ANALYZER_RUN_H

#include <gtest/gtest.h>
#include <dirent.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace analyzerrun {

// Runs the analyzer through the shell and hands its exit code and captured streams back to a test
// as a Result. The analyze helper quotes the arguments, sends both streams to files in the running
// test's directory and reads them back once the command has ended. That directory comes from
// workDir, which needs a current test, so both must be called from SetUp or a test body. A later
// run in the same test overwrites the captured files, but a Result keeps its own copy of the text.
struct Result {
    int exitCode;
    std::string out, err;
};

// One directory per test: ctest runs the tests of a file in parallel. A parameterised
// test's names hold a '/' ("Inputs/AnalyzerGate", "Case/zeros"), which would be a folder.
inline std::string workDir()
{
    const std::string base = std::string(KORVALA_BINARY_DIR) + "/analyzer_test_files";
    mkdir(base.c_str(), 0777);
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string dir = base + "/" + name;
    mkdir(dir.c_str(), 0777);
    return dir;
}

inline std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    // readdir gives no fixed order, so sorting lets callers compare against a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The numbers of a text file, one after the other (a times file as --beats writes it).
inline std::vector<double> timesIn(const std::string& path)
{
    std::vector<double> times;
    std::ifstream in(path);
    for (double t; in >> t;)
        times.push_back(t);
    return times;
}

inline std::string quote(const std::string& arg)
{
    // A quote inside the argument closes the string, adds an escaped quote and reopens it: it's
    // becomes 'it'\''s'.
    std::string q = "'";
    for (char c : arg)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the analyzer with its standard output and error captured; in
// directory cwd when one is given.
inline Result analyze(const std::vector<std::string>& args, const std::string& cwd = "")
{
    const std::string out = workDir() + "/stdout.txt", err = workDir() + "/stderr.txt";
    std::string command = cwd.empty() ? "" : "cd " + quote(cwd) + " && ";
    command += quote(KORVALA_ANALYZE);
    for (const std::string& a : args)
        command += " " + quote(a);
    command += " >" + quote(out) + " 2>" + quote(err) + " </dev/null";
    const int status = std::system(command.c_str());
    Result r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readFile(out);
    r.err = readFile(err);
    return r;
}

// Writes interleaved float frames as a WAV file.
inline void writeWav(const std::string& path, const std::vector<float>& interleaved, int channels,
                     int rate)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // A failed assertion returns from this function only; the calling test runs on unless it
    // checks for the failure.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_writef_float(file, interleaved.data(), interleaved.size() / channels);
    sf_close(file);
}

inline bool isOneErrorLine(const std::string& err)
{
    // The first newline must also be the last character, so a second line or a missing line end
    // fails.
    return err.rfind("korvala-analyze: ", 0) == 0 && err.find('\n') == err.size() - 1;
}

}  // namespace analyzerrun

#endif
