// Standard MIDI Files of what the engine sends: one track (format 0) on a fixed
// time base in which every message keeps its send time to half a millisecond.
#ifndef KORVALA_ANALYZER_MIDI_FILE_H
#define KORVALA_ANALYZER_MIDI_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace analyzer {

// The file's clock: a tempo of 120 quarter notes per minute at this many ticks per
// quarter note, so one tick is exactly 0.5 ms.
constexpr int midiFileTicksPerQuarter = 1000;
constexpr int midiFileMicrosecondsPerQuarter = 500000;
constexpr double midiFileTicksPerSecond =
    1e6 * midiFileTicksPerQuarter / midiFileMicrosecondsPerQuarter;

// A file's track is made in pieces so that a long run can write its events
// as they come and learn the track's length only at the end: the track's
// start (name and tempo), then every event, then its end, and the file's
// header, which holds the track's length in bytes, goes before all of them.
std::vector<std::uint8_t> midiTrackStart(const std::string& trackName);
std::vector<std::uint8_t> midiTrackEnd();
std::vector<std::uint8_t> midiFileHeader(std::uint32_t trackLength);

// Turns messages into track events. Channel messages are stored as they are;
// System Exclusive as an F0 event; everything else (clock, Start, Stop and
// other system messages, which a file cannot hold as plain events) as an F7
// escape carrying the bytes unchanged. Messages must come in time order; a
// time before the last one is moved up to it.
class MidiTrackEncoder {
public:
    // Appends the event for the message to out; an empty message adds nothing.
    void add(double seconds, const std::uint8_t* bytes, std::size_t length,
             std::vector<std::uint8_t>& out);

private:
    std::uint32_t now = 0;  // ticks of the last event
};

}  // namespace analyzer

#endif
