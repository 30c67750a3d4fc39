// Standard MIDI Files of what the engine sends: one track (format 0) on a fixed
// time base in which every message keeps its send time to half a millisecond.
#ifndef KORVALA_ANALYZER_MIDI_FILE_H
#define KORVALA_ANALYZER_MIDI_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace analyzer {

struct TimedMidiMessage {
    double time;  // seconds from the start of the file
    std::vector<std::uint8_t> bytes;
};

// The file's clock: a tempo of 120 quarter notes per minute at this many ticks per
// quarter note, so one tick is exactly 0.5 ms.
constexpr int midiFileTicksPerQuarter = 1000;
constexpr int midiFileMicrosecondsPerQuarter = 500000;
constexpr double midiFileTicksPerSecond =
    1e6 * midiFileTicksPerQuarter / midiFileMicrosecondsPerQuarter;

// The complete file. Channel messages are stored as they are; System Exclusive
// as an F0 event; everything else (clock, Start, Stop and other system
// messages, which a file cannot hold as plain events) as an F7 escape carrying
// the bytes unchanged. Messages must be in time order; a time before the last
// one is moved up to it.
std::vector<std::uint8_t> midiFileBytes(const std::vector<TimedMidiMessage>& messages,
                                        const std::string& trackName);

}  // namespace analyzer

#endif
