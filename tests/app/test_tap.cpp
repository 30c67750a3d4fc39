// Taps on the rig, read at the MIDI monitor: the tracker takes a 60 BPM click at 120 and a
// 180 BPM click at 90; a performer who taps the click (the Tap button, the key B) puts the
// beat notes on the played tempo, on the clicks, with the level beside the number.
#include <QCoreApplication>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <vector>

#include "windowrig.h"

namespace {

using apptest::WindowTest;

constexpr int beatNote = 65;

// Arrival times (monitor seconds) of the beat notes.
std::vector<double> beatNoteTimes(const std::vector<rig::MidiMessage> &messages)
{
    std::vector<double> times;
    for (const rig::MidiMessage &m : messages)
        if (m.bytes.size() == 3 && m.bytes[0] == 0x90 && m.bytes[1] == beatNote && m.bytes[2] > 0)
            times.push_back(m.seconds);
    return times;
}

// Median interval of the last `count` beat notes.
double recentBeatInterval(const std::vector<double> &times, std::size_t count)
{
    if (times.size() < count + 1)
        return 0.0;
    std::vector<double> intervals;
    for (std::size_t i = times.size() - count; i < times.size(); i++)
        intervals.push_back(times[i] - times[i - 1]);
    std::sort(intervals.begin(), intervals.end());
    return intervals[intervals.size() / 2];
}

enum class TapBy { Button, KeyB };

struct TapCase {
    double clickBpm;
    double lockedBpm;  // where the tracker puts it by itself
    TapBy by;
    const char *level;
};

void PrintTo(const TapCase &c, std::ostream *os) { *os << c.clickBpm << " BPM click"; }

class TapOnAClick : public WindowTest, public testing::WithParamInterface<TapCase>
{
protected:
    // The click's beats on the monitor's clock: the player's first sample is a click.
    double clickTime(const rig::JackPlayer &band, double beat, int k) const
    {
        const std::vector<rig::MidiMessage> sent = rig.monitor->messages();
        const double origin = double(sent.front().frame) - sent.front().seconds * rig::kSampleRate;
        return (double(band.startFrame()) - origin) / rig::kSampleRate + k * beat;
    }
    void tapOnce(TapBy by)
    {
        if (by == TapBy::Button) {
            auto *button = child<QToolButton>("tapButton");
            QTest::mousePress(button, Qt::LeftButton);
            QTest::mouseRelease(button, Qt::LeftButton);
        } else {
            QTest::keyClick(window.get(), Qt::Key_B);
        }
    }
};

TEST_P(TapOnAClick, PutsTheBeatOnThePlayedTempo)
{
    const TapCase &c = GetParam();
    const double beat = 60.0 / c.clickBpm;
    apptest::korvalaSettings().setValue("Korvala/MidiNoteEnabled", true);
    rig::JackPlayer &band = rig.makePlayer("band");
    ASSERT_NO_FATAL_FAILURE(openWindow());
    window->show();
    window->activateWindow();
    if (c.by == TapBy::Button) {
        ASSERT_NE(child<QToolButton>("tapButton"), nullptr) << "no Tap button";
    }
    apptest::feedStream(band);
    band.play(rig::clickTrack(c.clickBpm, 120).samples);

    // What the tracker makes of the click by itself.
    const double locked = 60.0 / c.lockedBpm;
    ASSERT_TRUE(apptest::waitFor(
        [&] { return std::fabs(recentBeatInterval(beatNoteTimes(rig.midi().messages()), 6) - locked) < 0.03; }, 30))
        << "the tracker did not lock at " << c.lockedBpm << " BPM; beat interval "
        << recentBeatInterval(beatNoteTimes(rig.midi().messages()), 6);
    const double bpmBefore = session->getEngine() ? tc_get_bpm(session->getEngine()) : 0.0;

    // Four taps on four clicks, each when the monitor's clock reaches it.
    const double now = rig.midi().now();
    int k = int(std::ceil((now - clickTime(band, beat, 0)) / beat)) + 1;
    double lastTap = 0.0;
    for (int tap = 0; tap < 4; tap++, k++) {
        const double at = clickTime(band, beat, k);
        while (rig.midi().now() < at)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        tapOnce(c.by);
        lastTap = at;
    }
    auto *level = child<QLabel>("tapLevelLabel");
    EXPECT_NE(level, nullptr) << "no level beside the number";
    if (level) {
        EXPECT_TRUE(apptest::waitFor([&] { return level->isVisible() && level->text() == c.level; }, 2))
            << "level shown: \"" << level->text().toStdString() << "\"";
    }

    // Six beats of the played tempo after the taps.
    apptest::spin(7 * beat + 1.0);
    const std::vector<double> times = beatNoteTimes(rig.midi().messages());
    const double interval = recentBeatInterval(times, 5);
    EXPECT_NEAR(interval, beat, 0.02) << "beat notes " << interval << " s apart after the taps";
    // On the clicks, not between them.
    for (std::size_t i = times.size() - 5; i < times.size(); i++) {
        const double fromClick = std::remainder(times[i] - clickTime(band, beat, 0), beat);
        EXPECT_LT(std::fabs(fromClick), 0.06) << "beat note " << fromClick * 1000 << " ms from a click";
    }
    const double bpmAfter = tc_get_bpm(session->getEngine());
    EXPECT_NEAR(bpmAfter, c.clickBpm, c.clickBpm * 0.03);
    // The first beat note a played beat after the one before it, after the last tap.
    double firstOnGrid = NAN;
    for (std::size_t i = 1; i < times.size(); i++)
        if (times[i] > lastTap && std::fabs(times[i] - times[i - 1] - beat) < 0.02) {
            firstOnGrid = times[i];
            break;
        }
    std::printf("[ tap figures ] %g BPM click: %s, tempo %.1f -> %.1f BPM, first beat a played beat after the one before %.0f ms "
                "after the last tap\n",
                c.clickBpm, level ? level->text().toUtf8().constData() : "-", bpmBefore, bpmAfter, (firstOnGrid - lastTap) * 1000);
}

INSTANTIATE_TEST_SUITE_P(Clicks, TapOnAClick,
                         testing::Values(TapCase{60, 120, TapBy::Button, "x2"}, TapCase{180, 90, TapBy::KeyB, "x1/2"}),
                         [](const testing::TestParamInfo<TapCase> &info) {
                             return info.param.by == TapBy::Button ? std::string("Sixty_TapButton")
                                                                   : std::string("HundredEighty_KeyB");
                         });

} // namespace
