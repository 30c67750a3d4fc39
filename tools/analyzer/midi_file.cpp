/*
 * Builds the bytes of a MIDI file in memory, in pieces that the caller puts together. The encoder
 * turns send times into tick differences from the event before, so one encoder has to see all
 * messages of a track.
 */
#include "midi_file.h"

#include <algorithm>
#include <cmath>

namespace analyzer {

namespace {

void put16(std::vector<std::uint8_t>& out, unsigned value)
{
    out.push_back(std::uint8_t(value >> 8));
    out.push_back(std::uint8_t(value));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    put16(out, value >> 16);
    put16(out, value & 0xFFFF);
}

// Variable-length quantity: 7 bits a byte, most significant first, the high bit
// set on every byte but the last.
void putVarLen(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    // Five groups of 7 bits cover 32 bits. They are collected lowest first and written backwards:
    // 300 gives 0x2C and 0x02, written as 0x82 0x2C. Zero still yields one byte.
    std::uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = value & 0x7F;
        value >>= 7;
    } while (value);
    while (n-- > 0)
        out.push_back(std::uint8_t(groups[n] | (n ? 0x80 : 0)));
}

// Reads the first byte unchecked, so length must be at least 1, which add() ensures. The length
// written after F0 leaves out the F0 itself, while an F7 escape counts every byte: a clock byte F8
// becomes F7 01 F8.
void putEvent(std::vector<std::uint8_t>& track, const std::uint8_t* bytes, std::size_t length)
{
    const std::uint8_t status = bytes[0];
    if (status >= 0x80 && status < 0xF0) {
        track.insert(track.end(), bytes, bytes + length);
    } else if (status == 0xF0) {
        track.push_back(0xF0);
        putVarLen(track, std::uint32_t(length - 1));
        track.insert(track.end(), bytes + 1, bytes + length);
    } else {
        track.push_back(0xF7);
        putVarLen(track, std::uint32_t(length));
        track.insert(track.end(), bytes, bytes + length);
    }
}

std::uint32_t ticksAt(double seconds)
{
    // Zero, negative times and values that are not a number give tick 0; 1.25 s gives 2500.
    if (!(seconds > 0.0))
        return 0;
    return std::uint32_t(std::llround(seconds * midiFileTicksPerSecond));
}

}  // namespace

std::vector<std::uint8_t> midiTrackStart(const std::string& trackName)
{
    std::vector<std::uint8_t> track;
    track.push_back(0);
    track.insert(track.end(), {0xFF, 0x03});
    putVarLen(track, std::uint32_t(trackName.size()));
    track.insert(track.end(), trackName.begin(), trackName.end());
    track.push_back(0);
    // Tempo event, with the 0 before it as its time difference. The three bytes hold 500000, most
    // significant first: 07 A1 20.
    track.insert(track.end(), {0xFF, 0x51, 0x03});
    track.push_back(std::uint8_t(midiFileMicrosecondsPerQuarter >> 16));
    track.push_back(std::uint8_t(midiFileMicrosecondsPerQuarter >> 8));
    track.push_back(std::uint8_t(midiFileMicrosecondsPerQuarter));
    return track;
}

std::vector<std::uint8_t> midiTrackEnd()
{
    return {0x00, 0xFF, 0x2F, 0x00};
}

std::vector<std::uint8_t> midiFileHeader(std::uint32_t trackLength)
{
    std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd'};
    put32(file, 6);
    put16(file, 0);  // format 0: a single track
    put16(file, 1);
    put16(file, midiFileTicksPerQuarter);
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    // Counts the bytes of start, events and end, but not the chunk's own tag and length field.
    put32(file, trackLength);
    return file;
}

void MidiTrackEncoder::add(double seconds, const std::uint8_t* bytes, std::size_t length,
                           std::vector<std::uint8_t>& out)
{
    if (length == 0)
        return;
    // The absolute time is rounded, not the difference, so rounding errors do not add up over a
    // long track. The maximum keeps the unsigned subtraction from wrapping.
    const std::uint32_t at = std::max(now, ticksAt(seconds));
    putVarLen(out, at - now);
    now = at;
    putEvent(out, bytes, length);
}

}  // namespace analyzer
