// One grid at the port, read at the rig's MIDI monitor: on a 128 BPM band the bar note
// arrives in the same frame as a beat note, and each beat note in the same frame as a
// tatum note (the tracker's three grids lie milliseconds apart; gear on two notes must
// not flam).
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "windowrig.h"

namespace {

using apptest::WindowTest;

std::set<std::uint32_t> noteOnFrames(const std::vector<rig::MidiMessage> &messages, int note)
{
    std::set<std::uint32_t> frames;
    for (const rig::MidiMessage &m : messages)
        if (m.bytes.size() == 3 && m.bytes[0] == 0x90 && m.bytes[1] == note && m.bytes[2] > 0)
            frames.insert(m.frame);
    return frames;
}

TEST_F(WindowTest, BarBeatAndTatumNotesArriveInTheSameFrame)
{
    apptest::korvalaSettings().setValue("Korvala/MidiNoteEnabled", true);
    rig::JackPlayer &band = rig.makePlayer("band");
    ASSERT_NO_FATAL_FAILURE(openWindow());
    apptest::feedStream(band);
    band.play(rig::drumPattern(128, 40).samples);
    constexpr int barsWanted = 8;
    ASSERT_TRUE(apptest::waitFor(
        [&] { return apptest::countNoteOn(rig.midi().messages(), 64) >= barsWanted + 2; }, 30))
        << "too few bar notes";
    const std::vector<rig::MidiMessage> sent = rig.midi().messages();
    const std::set<std::uint32_t> bars = noteOnFrames(sent, 64), beats = noteOnFrames(sent, 65),
                                  tatums = noteOnFrames(sent, 66);
    ASSERT_GE(beats.size(), 4u * barsWanted);
    for (std::uint32_t frame : bars)
        EXPECT_EQ(beats.count(frame), 1u) << "bar note at frame " << frame << " without a beat note";
    for (std::uint32_t frame : beats)
        EXPECT_EQ(tatums.count(frame), 1u) << "beat note at frame " << frame << " without a tatum note";
}

} // namespace
