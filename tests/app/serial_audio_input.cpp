// The audio input at the JACK server's own rate and with a driver that delivers broken
// samples: PortAudio on a private server, the engine and the rig's MIDI monitor, all real.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "apprig.h"
#include "audiointerface.h"
#include "session.h"

using apptest::EngineRig;

namespace {

double distanceToNearest(double t, const std::vector<double> &times)
{
    double best = INFINITY;
    for (double x : times)
        best = std::min(best, std::fabs(x - t));
    return best;
}

// Seconds since the first sample the player played, on the JACK frame clock that the
// stream, the engine's clock and the monitor's stamps all follow.
double sinceFirstSample(const rig::MidiMessage &m, const rig::JackPlayer &player, int rate)
{
    return double(static_cast<std::int32_t>(m.frame - player.startFrame())) / rate;
}

// Opens the default input ("system") on the rig with the player feeding it.
void openDefaultInput(EngineRig &rig, rig::JackPlayer &player)
{
    ASSERT_TRUE(rig.start());
    rig.session().changeAudioDevice(-1);
    ASSERT_TRUE(rig.session().getAudioInterface()->hasRunningStream());
    ASSERT_TRUE(rig.midi().waitForConnection(5));
    apptest::feedStream(player);
}

// Keeps the engine's warnings; installed before the engine starts, as the engine wants.
class EngineWarnings
{
public:
    EngineWarnings()
    {
        tc_logmsg_handler = &EngineWarnings::handler;
        tc_logmsg_handler_udata = this;
    }
    ~EngineWarnings()
    {
        tc_logmsg_handler = nullptr;
        tc_logmsg_handler_udata = nullptr;
    }
    int containing(const std::string &text)
    {
        std::lock_guard<std::mutex> hold(lock);
        int found = 0;
        for (const std::string &line : lines)
            found += line.find(text) != std::string::npos;
        return found;
    }

private:
    static void handler(int level, void *self, const char *fmt, va_list args)
    {
        if (level != 2)
            return;
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, args);
        auto *me = static_cast<EngineWarnings *>(self);
        std::lock_guard<std::mutex> hold(me->lock);
        me->lines.push_back(text);
    }
    std::mutex lock;
    std::vector<std::string> lines;
};

struct RateCase
{
    int rate;          // Hz
    int periodFrames;  // of the JACK server
};
std::ostream &operator<<(std::ostream &os, const RateCase &c)
{
    return os << c.rate << " Hz, " << c.periodFrames << "-frame periods";
}

class ServerRate : public ::testing::TestWithParam<RateCase> {};

// 120 BPM clicks at the server's rate. From 10 s on, the MIDI clock's mean interval over
// ten seconds (the tempo a receiver follows) is within 1 % of the clicks', and every beat
// note lies near a click, within the same bound at every rate as at 44100 Hz.
TEST_P(ServerRate, ClockAndBeatNotesFollowAClickTrack)
{
    const int rate = GetParam().rate;
    const double bpm = 120, settled = 10, measured = 10, length = settled + measured + 1;
    // Measured on this path at 44100 Hz: beat notes 10 to 66 ms before their click (the
    // tracker's phase moves between estimates), plus one JACK period of MIDI delivery.
    const double noteTolerance = 0.080;
    EngineRig rig(rate, GetParam().periodFrames);
    rig::JackPlayer &clicks = rig.makePlayer("clicks");
    openDefaultInput(rig, clicks);
    EXPECT_EQ(rig.session().getAudioInterface()->getStreamRate(), rate);
    rig.session().enableMidiClockOutput(1);
    rig.session().enableMidiNoteOutput(1);
    const rig::Signal signal = rig::clickTrack(bpm, length, 4, rate);
    clicks.play(signal.samples);
    ASSERT_TRUE(apptest::waitFor([&] { return clicks.finished(); }, length + 30));

    std::vector<double> clockTimes;
    int beatNotes = 0;
    for (const rig::MidiMessage &m : rig.midi().messages()) {
        const double t = sinceFirstSample(m, clicks, rate);
        if (t < settled || t > settled + measured)
            continue;
        if (m.bytes == std::vector<std::uint8_t>{apptest::midiClock})
            clockTimes.push_back(t);
        if (m.bytes == std::vector<std::uint8_t>{0x90, 65, 127}) {
            ++beatNotes;
            EXPECT_LT(distanceToNearest(t, signal.beatTimes), noteTolerance) << "beat note at " << t << " s";
        }
    }
    EXPECT_GE(beatNotes, 18);
    ASSERT_GE(clockTimes.size(), 400u);
    const double meanInterval = (clockTimes.back() - clockTimes.front()) / double(clockTimes.size() - 1);
    EXPECT_NEAR(60.0 / (24 * meanInterval), bpm, bpm * 0.01) << "clock tempo, in BPM";
}

// At 96 kHz the dummy driver cannot keep 750 cycles a second of 128 frames on a loaded
// machine: its clock then stalls and jumps by up to 60 ms (measured), and the engine's
// 1 ms timer sends one MIDI clock for a jump that should carry several. 512-frame periods,
// usual at that rate, keep the cycle rate below that of 44100 Hz with 128 frames.
INSTANTIATE_TEST_SUITE_P(Rates, ServerRate,
                         ::testing::Values(RateCase{44100, 128}, RateCase{48000, 128}, RateCase{96000, 512}));

// A driver that now and then delivers NaN or Inf: the tracker still follows the clicks,
// the level stays a number, the engine warns once and so does the window.
TEST(BrokenDriver, NonFiniteSamplesCountAsSilence)
{
    EngineWarnings warnings;
    const double bpm = 120, length = 14;
    EngineRig rig;
    rig::JackPlayer &player = rig.makePlayer("broken");
    openDefaultInput(rig, player);
    rig::Signal signal = rig::clickTrack(bpm, length);
    int planted = 0;
    for (std::size_t i = 3; i < signal.samples.size(); i += rig::kSampleRate / 3, ++planted)
        signal.samples[i] = planted % 2 ? INFINITY : NAN;
    player.play(signal.samples);
    ASSERT_TRUE(apptest::waitFor([&] { return player.finished(); }, length + 30));

    TempoCore_t *engine = rig.session().getEngine();
    EXPECT_NEAR(tc_get_bpm(engine), bpm, bpm * 0.01);
    EXPECT_TRUE(std::isfinite(tc_get_input_level(engine)));
    // Blocks the engine drops while it is behind take their broken samples with them.
    EXPECT_GT(tc_get_nonfinite_samples(engine), 0u);
    EXPECT_LE(tc_get_nonfinite_samples(engine), static_cast<unsigned long long>(planted));
    EXPECT_EQ(warnings.containing("non-finite"), 1);

    QSignalSpy problems(&rig.session(), &Session::audioProblem);
    rig.session().updateOutputs();
    rig.session().updateOutputs();
    ASSERT_EQ(problems.count(), 1);
    EXPECT_TRUE(problems.at(0).at(0).toString().contains("broken samples"));
}

} // namespace
