// Keeps a normal start's terminal output to Korvala's own lines: the libraries below us
// report harmless conditions of the machine (no ALSA sequencer, no session runtime
// directory) that the user can do nothing about.
#ifndef STARTUPQUIET_H
#define STARTUPQUIET_H

#include <sstream>
#include <streambuf>
#include <string>

// Qt warns on every start when XDG_RUNTIME_DIR is unset (a login without a session, a
// container, sudo). Points it at a directory of our own, owned by this user and closed to
// others, as the session manager would. Must run before the QApplication is created;
// leaves a set variable alone.
void useOwnRuntimeDirWhenUnset();

// While alive, RtMidi's report that this machine has no ALSA sequencer, which it writes to
// std::cerr for every API probe at engine start, is dropped; anything else written to
// std::cerr meanwhile is passed on when the filter ends, without RtMidi's blank lines.
// Only the constructing thread may write to std::cerr while it lives.
class MidiProbeNoiseFilter
{
public:
    MidiProbeNoiseFilter();
    ~MidiProbeNoiseFilter();
    MidiProbeNoiseFilter(const MidiProbeNoiseFilter &) = delete;
    MidiProbeNoiseFilter &operator=(const MidiProbeNoiseFilter &) = delete;

    // The lines of `text` that are neither blank nor the missing-sequencer report.
    static std::string withoutProbeNoise(const std::string &text);

private:
    std::ostringstream captured;
    std::streambuf *previous;
};

#endif
