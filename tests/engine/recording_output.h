// A test fixture with a MIDI output that records what is sent to it, open on its one
// port: the tests read every message back with the time it was meant for.
#ifndef RECORDING_OUTPUT_H
#define RECORDING_OUTPUT_H

#include "midioutput.h"

#include <gtest/gtest.h>

template <class Base = ::testing::Test>
class WithRecordingOutput : public Base {
protected:
    void SetUp() override
    {
        out = midioutput_init_recording(nullptr, nullptr);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(midioutput_open(out, 0), 0);
    }
    void TearDown() override { midioutput_release(out); }
    MidiOut_t *out = nullptr;
};

#endif
