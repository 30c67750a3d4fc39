/* The MIDI output over its recording sink: message bytes, send times, the port
 * life cycle and the names array. Port enumeration and the same calls over RtMidi
 * on a JACK server are in tests/live/test_midioutput_live.cpp. */
#include "midioutput.h"
#include "engine_test_support.h"
#include "recording_output.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Sends messages through the MIDI output's C functions and compares what its recording sink kept
// with literal times and bytes. The recorded messages are read back by index into a plain list, so
// one EXPECT_EQ checks count, order, time and content together. The fixture opens port 0 before
// each of its tests and releases the handle afterwards, while the clock test builds its own handle
// to pass a clock callback. Without a clock, the time has to be set before the send it should
// apply to.
struct Sent {
    double time;
    std::vector<unsigned char> bytes;
    // Times are compared with no tolerance, so an expected time must round to the very same double
    // as the recorded one.
    bool operator==(const Sent &o) const { return time == o.time && bytes == o.bytes; }
};

std::ostream &operator<<(std::ostream &os, const Sent &s)
{
    os << "{t=" << s.time << ":";
    // The cast makes a byte print as a number instead of a character, and std::dec stops hex from
    // leaking into later output. A note on at 2.5 reads {t=2.5: 90 41 7f}.
    for (unsigned char b : s.bytes)
        os << " " << std::hex << (int)b << std::dec;
    return os << "}";
}

std::vector<Sent> recorded(MidiOut_t *out)
{
    std::vector<Sent> all;
    MidiRecordedMsg_t msg;
    // A non-zero return marks the first index past the end, so no separate count is needed.
    for (int i = 0; midioutput_get_recorded(out, i, &msg) == 0; i++) {
        // The length is that of the message as sent and can exceed what was stored; without this
        // limit the copy would read past the bytes array.
        const int kept = msg.length < MIDIOUTPUT_RECORDED_BYTES ? msg.length : MIDIOUTPUT_RECORDED_BYTES;
        all.push_back({msg.time, std::vector<unsigned char>(msg.bytes, msg.bytes + kept)});
    }
    return all;
}

class Sink : public WithRecordingOutput<> {};

struct BuilderCase {
    const char *what;
    std::function<void(MidiOut_t *)> send;
    std::vector<unsigned char> bytes;
};

// GoogleTest finds this by argument lookup and shows the case's text in failures instead of a raw
// dump of the object.
void PrintTo(const BuilderCase &c, std::ostream *os) { *os << c.what; }

class Builders : public Sink, public ::testing::WithParamInterface<BuilderCase> {};

TEST_P(Builders, ExactBytes)
{
    midioutput_set_time(out, 2.5);
    GetParam().send(out);
    EXPECT_EQ(recorded(out), (std::vector<Sent>{{2.5, GetParam().bytes}}));
}

INSTANTIATE_TEST_SUITE_P(
    Messages, Builders,
    ::testing::Values(
        BuilderCase{"note on", [](MidiOut_t *o) { midioutput_send_note_on(o, 0, 65, 127); }, {0x90, 65, 127}},
        BuilderCase{"note on, channel 17 is channel 1", [](MidiOut_t *o) { midioutput_send_note_on(o, 17, 64, 100); },
                    {0x91, 64, 100}},
        BuilderCase{"note off is a real Note Off", [](MidiOut_t *o) { midioutput_send_note_off(o, 3, 66, 0); },
                    {0x83, 66, 0}},
        /* Channel bits above the low 4 would turn the status into another one. */
        BuilderCase{"channel 35 is channel 3", [](MidiOut_t *o) { midioutput_send_note_off(o, 35, 66, 0); },
                    {0x83, 66, 0}},
        BuilderCase{"control change", [](MidiOut_t *o) { midioutput_send_ctrl(o, 15, 64, 32); }, {0xBF, 64, 32}},
        BuilderCase{"effect uses Control Change bytes", [](MidiOut_t *o) { midioutput_send_effect(o, 2, 7, 100); },
                    {0xB2, 7, 100}},
        /* Data bytes are the low 8 bits, not clamped. */
        BuilderCase{"data bytes unchanged", [](MidiOut_t *o) { midioutput_send_ctrl(o, 0, 0x1FF, 300); },
                    {0xB0, 0xFF, 300 & 0xFF}},
        BuilderCase{"clock", [](MidiOut_t *o) { midioutput_send_clock(o); }, {0xF8}},
        BuilderCase{"start", [](MidiOut_t *o) { midioutput_send_start(o); }, {0xFA}},
        BuilderCase{"stop", [](MidiOut_t *o) { midioutput_send_stop(o); }, {0xFC}},
        BuilderCase{"raw message", [](MidiOut_t *o) {
                        const unsigned char sysex[] = {0xF0, 0x7D, 0x01, 0xF7};
                        midioutput_send_msg(o, sysex, 4);
                    },
                    {0xF0, 0x7D, 0x01, 0xF7}}),
    [](const ::testing::TestParamInfo<BuilderCase> &info) { return "case" + std::to_string(info.index); });

double fakeNow;
double fake_clock(void *udata)
{
    // Adding the value behind udata shows that the caller's pointer comes back: 0.25 + 100.0 gives
    // 100.25.
    return fakeNow + *static_cast<double *>(udata);
}

TEST(SinkTime, ClockGivesTheTimeOfEachMessage)
{
    // The clock reads this through a pointer, so it must outlive the sends.
    double offset = 100.0;
    MidiOut_t *out = midioutput_init_recording(fake_clock, &offset);
    ASSERT_EQ(midioutput_open(out, 0), 0);
    fakeNow = 0.25;
    midioutput_send_start(out);
    fakeNow = 0.26;
    midioutput_send_clock(out);
    /* A clock wins over a time given by the caller. */
    midioutput_set_time(out, 7.0);
    // fakeNow is still 0.26, so 100.26 is expected again.
    midioutput_send_clock(out);
    EXPECT_EQ(recorded(out), (std::vector<Sent>{{100.25, {0xFA}}, {100.26, {0xF8}}, {100.26, {0xF8}}}));
    midioutput_release(out);
}

TEST_F(Sink, MessagesOnlyWhileAPortIsOpen)
{
    midioutput_set_time(out, 1.0);
    midioutput_send_clock(out);
    midioutput_close(out);
    EXPECT_EQ(midioutput_get_port(out), -1);
    midioutput_set_time(out, 2.0);
    midioutput_send_clock(out);
    midioutput_send_note_on(out, 0, 64, 127);
    ASSERT_EQ(midioutput_open(out, -5), 0) << "a negative index opens port 0";
    EXPECT_EQ(midioutput_get_port(out), 0);
    midioutput_set_time(out, 3.0);
    midioutput_send_stop(out);
    // The three messages sent while closed leave nothing, and the one recorded before closing
    // survives the reopening.
    EXPECT_EQ(recorded(out), (std::vector<Sent>{{1.0, {0xF8}}, {3.0, {0xFC}}}));

    midioutput_clear_recorded(out);
    EXPECT_EQ(midioutput_recorded_count(out), 0);
}

void observe(void *udata, const unsigned char *bytes, int length, double)
{
    static_cast<std::vector<std::vector<unsigned char>> *>(udata)->emplace_back(bytes, bytes + length);
}

TEST_F(Sink, ObserverSeesEachMessageThatWasSent)
{
    std::vector<std::vector<unsigned char>> seen;
    midioutput_set_send_observer(out, observe, &seen);
    midioutput_send_start(out);
    midioutput_close(out);
    midioutput_send_clock(out);
    ASSERT_EQ(midioutput_open(out, 0), 0);
    midioutput_send_note_on(out, 1, 2, 3);
    midioutput_set_send_observer(out, nullptr, nullptr);
    midioutput_send_stop(out);
    EXPECT_EQ(seen, (std::vector<std::vector<unsigned char>>{{0xFA}, {0x91, 2, 3}}));
}

TEST_F(Sink, LongMessageKeepsItsLength)
{
    std::vector<unsigned char> sysex(40, 0x11);
    midioutput_send_msg(out, sysex.data(), (int)sysex.size());
    midioutput_send_msg(out, sysex.data(), 0);
    MidiRecordedMsg_t msg;
    ASSERT_EQ(midioutput_get_recorded(out, 0, &msg), 0);
    EXPECT_EQ(msg.length, 40);
    EXPECT_EQ(msg.bytes[MIDIOUTPUT_RECORDED_BYTES - 1], 0x11);
    EXPECT_EQ(midioutput_get_recorded(out, 1, &msg), 1) << "an empty message is not sent";
    // A negative index is refused like one past the end.
    EXPECT_EQ(midioutput_get_recorded(out, -1, &msg), 1);
}

TEST_F(Sink, IndexBeyondThePortsFailsAndKeepsThePort)
{
    LogCapture log;
    ::testing::internal::CaptureStdout();
    const int result = midioutput_open(out, 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "the console is the log's";
    EXPECT_EQ(result, 1);
    bool reported = false;
    for (const LoggedLine &line : log.lines())
        reported |= line.level == 3 && line.text.rfind("Could not open midi output: ", 0) == 0;
    EXPECT_TRUE(reported) << "an error in the log";
    EXPECT_EQ(midioutput_get_port(out), 0);
}

} // namespace
