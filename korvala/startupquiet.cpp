/*
 * Settles two things around startup: which runtime directory the process announces in its
 * environment, and what reaches std::cerr while the filter lives. The filter swaps in its own
 * string buffer when constructed; its destructor puts the old one back and prints the lines worth
 * keeping.
 */
#include "startupquiet.h"

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isPrivateDirOfUser(const std::string &path)
{
    // lstat looks at the link itself, so a symlink to a suitable directory still fails the S_ISDIR
    // test.
    struct stat info = {};
    if (::lstat(path.c_str(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 0777) == 0700;
}

} // namespace

void useOwnRuntimeDirWhenUnset()
{
    const char *set = std::getenv("XDG_RUNTIME_DIR");
    if (set && *set)
        return;
    const char *tmp = std::getenv("TMPDIR");
    const std::string base = tmp && *tmp ? tmp : "/tmp";
    // One directory per user, reused across starts. Someone else's directory or a
    // symlink under that name is never used: then a fresh one is made instead.
    std::string dir = base + "/korvala-runtime-" + std::to_string(::getuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return;
    if (!isPrivateDirOfUser(dir)) {
        // mkdtemp replaces the X's in place, so afterwards pattern holds the real path.
        std::string pattern = base + "/korvala-runtime-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return;
        dir = pattern;
    }
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
}

// captured is declared before previous, so its buffer exists by the time it is installed here.
MidiProbeNoiseFilter::MidiProbeNoiseFilter() : previous(std::cerr.rdbuf(captured.rdbuf())) {}

MidiProbeNoiseFilter::~MidiProbeNoiseFilter()
{
    // Must come before the output below, which would otherwise land in captured and vanish with
    // it.
    std::cerr.rdbuf(previous);
    std::cerr << withoutProbeNoise(captured.str()) << std::flush;
}

std::string MidiProbeNoiseFilter::withoutProbeNoise(const std::string &text)
{
    static const std::string noSequencer = "error creating ALSA sequencer client object";
    std::istringstream lines(text);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        if (line.find_first_not_of(" \t") == std::string::npos || line.find(noSequencer) != std::string::npos)
            continue;
        kept += line + '\n';
    }
    return kept;
}
