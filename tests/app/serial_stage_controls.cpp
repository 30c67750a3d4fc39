// The stage controls on the real engine and the rig: Hold and the quiet-input hold, resync
// at the next bar, the MIDI map as the MIDI monitor receives it, and the footswitch.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

#include <gtest/gtest.h>

#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "efektorlist.h"
#include "midiinput.h"
#include "midimapping.h"
#include "session.h"
#include "stagesettings.h"
#include "windowrig.h"

namespace {

using apptest::WindowTest;

template <class T> T *childOf(QObject *parent, const char *name)
{
    return parent->findChild<T *>(QString::fromLatin1(name));
}

// Arrival on the JACK frame clock, the engine's stream clock: on a loaded machine the dummy
// driver falls behind the monitor's seconds.
double frameSeconds(const rig::MidiMessage &m)
{
    return m.frame / static_cast<double>(rig::kSampleRate);
}

// Arrival times (frame clock) of the Clocks received between `from` and `to` (monitor
// seconds).
std::vector<double> clocksSince(const std::vector<rig::MidiMessage> &messages, double from, double to = 1e9)
{
    std::vector<double> times;
    for (const rig::MidiMessage &m : messages)
        if (m.bytes[0] == apptest::midiClock && m.seconds >= from && m.seconds < to)
            times.push_back(frameSeconds(m));
    return times;
}

struct Beat
{
    double seconds;  // monitor seconds
    double frameTime;
};

// The beats of the Clocks from the (only) Start on: each beat's first Clock, timed by a
// line through all 24 of its Clocks, so that one Clock that arrives late (a timer thread
// that woke late on a loaded machine) moves it little.
std::vector<Beat> beatsFromClocks(const std::vector<rig::MidiMessage> &messages)
{
    std::vector<const rig::MidiMessage *> clocks;
    bool started = false;
    for (const rig::MidiMessage &m : messages) {
        started = started || m.bytes[0] == apptest::midiStart;
        if (started && m.bytes[0] == apptest::midiClock)
            clocks.push_back(&m);
    }
    std::vector<Beat> beats;
    for (std::size_t first = 0; first + 24 <= clocks.size(); first += 24) {
        double sk = 0, st = 0, skk = 0, skt = 0;
        for (int k = 0; k < 24; ++k) {
            const double t = frameSeconds(*clocks[first + k]) - frameSeconds(*clocks[first]);
            sk += k;
            st += t;
            skk += k * k;
            skt += k * t;
        }
        const double slope = (24 * skt - sk * st) / (24 * skk - sk * sk);
        const double start = (st - slope * sk) / 24 + frameSeconds(*clocks[first]);
        beats.push_back({clocks[first]->seconds, start});
    }
    return beats;
}

double recentTempo(rig::MidiMonitor &monitor, double seconds)
{
    return rig::tempoFromClockTimes(clocksSince(monitor.messages(), monitor.now() - seconds));
}

// Held through 10 s of silence and 10 s of a faster click, the clock stays at the tempo it
// had, which the window's number showed; released, it is on the new click's grid within
// two beats, no beat more than a quarter off.
TEST_F(WindowTest, HoldKeepsTheClockAndRejoinsANewClickWithinTwoBeats)
{
    rig::JackPlayer &clicks = rig.makePlayer("clicks");
    ASSERT_NO_FATAL_FAILURE(openWindow());
    apptest::feedStream(clicks);
    clicks.play(rig::clickTrack(120, 40).samples);
    child<QCheckBox>("midiClockEnable")->setChecked(true);
    rig::MidiMonitor &monitor = rig.midi();
    // Locked: the clock near 120 and the number the window shows with it.
    auto *number = child<QLabel>("tempoNumber");
    ASSERT_NE(number, nullptr);
    ASSERT_TRUE(apptest::waitFor(
        [&] {
            const double clockBpm = recentTempo(monitor, 4);
            return std::fabs(clockBpm - 120) < 0.6 && std::fabs(number->text().toDouble() - clockBpm) < 0.15;
        },
        20))
        << "no lock on 120 BPM";

    // The clock as measured over 4 s before the hold. After the lock the beat's line still
    // takes up the tracker's first estimates for some seconds (its tempo moves by a few
    // tenths of a percent, in every output at once), so the hold comes once it is steady
    // and the clock is measured over the latest beats only.
    apptest::spin(10);
    const double beforeBpm = recentTempo(monitor, 4);
    auto *hold = child<QToolButton>("holdButton");
    ASSERT_NE(hold, nullptr);
    hold->click();
    ASSERT_TRUE(session->holdInForce());
    EXPECT_EQ(hold->property("inForce").toBool(), true);
    const double heldFrom = monitor.now();
    const double heldBpm = tc_get_bpm(session->getEngine());
    EXPECT_NEAR(number->text().toDouble(), heldBpm, 0.051) << "the number shows the engine's tempo";
    // The line refits at each beat, so the clock's latest beats and the number at the hold
    // may differ a little: to 0.1 %.
    EXPECT_NEAR(heldBpm / beforeBpm, 1.0, 0.001) << "the engine's tempo is the clock's";
    clicks.play(apptest::constant(0.0f, 10));
    apptest::spin(10);
    // The faster click starts half a held beat off and gains a tenth of a beat a second:
    // released 10 s later, the tracker's grid lies about half a beat from the held one,
    // the farthest a rejoin can have to go.
    auto heldBeatFraction = [&] { return std::fmod(tc_get_beat_phase(session->getEngine()), 1.0); };
    apptest::waitFor([&] { return std::fabs(heldBeatFraction() - 0.5) < 0.05; }, 1);
    const double clickAt = monitor.now();
    clicks.play(rig::clickTrack(126, 30).samples);
    apptest::spin(10);
    const double releasedAt = monitor.now();
    hold->click();
    EXPECT_FALSE(session->isHoldOn());
    apptest::spin(12);

    const std::vector<rig::MidiMessage> all = monitor.messages();
    EXPECT_NEAR(heldBpm, 120, 1.2);
    const std::vector<double> silent = clocksSince(all, heldFrom + 0.5, clickAt);
    const std::vector<double> faster = clocksSince(all, clickAt + 1, releasedAt);
    const double silentBpm = rig::tempoFromClockTimes(silent), fasterBpm = rig::tempoFromClockTimes(faster);
    const double rejoinedBpm = recentTempo(monitor, 3);
    std::printf("clock before the hold %.2f BPM, held through silence %.2f BPM, through the faster click %.2f BPM, "
                "after the release %.2f BPM\n",
                beforeBpm, silentBpm, fasterBpm, rejoinedBpm);
    // Held, the clock runs at the tempo the window showed, to 0.05 %.
    EXPECT_NEAR(silentBpm / heldBpm, 1.0, 0.0005) << "held through silence";
    EXPECT_NEAR(fasterBpm / heldBpm, 1.0, 0.0005) << "held through the faster click";
    EXPECT_GT(rejoinedBpm / fasterBpm, 1.025) << "the clock followed the faster click only once released";
    EXPECT_NEAR(rejoinedBpm, 126, 3.5) << "rejoined";
    for (const std::vector<double> *held : {&silent, &faster})
        for (std::size_t i = 1; i < held->size(); ++i)
            ASSERT_LT((*held)[i] - (*held)[i - 1], 0.25) << "the clock runs on while held";

    const std::vector<Beat> beats = beatsFromClocks(all);
    const auto firstAfter =
        std::find_if(beats.begin(), beats.end(), [&](const Beat &b) { return b.seconds > releasedAt; });
    ASSERT_GE(beats.end() - firstAfter, 14);
    // Released, the clock reaches the new grid within two beats of the first beat after the
    // release (that one was placed while held): no beat more than a quarter off the new one,
    // and from the third beat on each as long as the new grid's. On the
    // rig a Clock arrives up to a JACK cycle late, and more when the machine is loaded and
    // the timer thread wakes late: two clocks of room (at the new tempo) for the quarter,
    // one for the new grid's beat.
    std::vector<double> settled;
    for (auto b = firstAfter + 6; b + 1 != beats.end(); ++b)
        settled.push_back((b + 1)->frameTime - b->frameTime);
    ASSERT_GE(settled.size(), 4u);
    std::sort(settled.begin(), settled.end());
    const double newBeat = settled[settled.size() / 2];
    EXPECT_NEAR(newBeat, 60.0 / 126, 0.01) << "the new grid's beat";
    const double allowed = 2 * newBeat / 24;
    for (auto b = firstAfter - 1; b + 1 != beats.end() && b < firstAfter + 6; ++b) {
        const double interval = (b + 1)->frameTime - b->frameTime;
        const int index = static_cast<int>(b - firstAfter) + 1;
        std::printf("beat %d after release: %.4f s\n", index, interval);
        EXPECT_LE(std::fabs(interval - newBeat), 0.25 * newBeat + allowed) << "beat " << index << " after release";
        if (index >= 3) {
            EXPECT_NEAR(interval, newBeat, allowed / 2) << "beat " << index << " after release is on the new grid";
        }
    }
}

// A run of the window on the rig with the MIDI port saved: the MIDI monitor hears at most
// one Stop before the first Start.
TEST_F(WindowTest, NoDoubleStopBeforeTheFirstStart)
{
    rig::JackPlayer &clicks = rig.makePlayer("clicks");
    rig::MidiMonitor &monitor = rig.midi();
    apptest::korvalaSettings().setValue("Korvala/MidiOutputDevice", QString::fromStdString(monitor.portName()));
    ASSERT_NO_FATAL_FAILURE(openWindow());
    apptest::feedStream(clicks);
    clicks.play(rig::clickTrack(120, 10).samples);
    apptest::spin(1);
    child<QCheckBox>("midiClockEnable")->setChecked(true);
    int stops = 0;
    bool started = false;
    apptest::waitFor([&] {
        for (const rig::MidiMessage &m : monitor.takeNew()) {
            if (started)
                break;
            stops += m.bytes[0] == apptest::midiStop;
            started = m.bytes[0] == apptest::midiStart;
        }
        return started;
    }, 10);
    ASSERT_TRUE(started) << "no Start";
    EXPECT_LE(stops, 1) << "Stops before the first Start";
}

// "Stop on silence" off: a quiet input holds the grid once it stayed quiet for the release
// time, and music lets it go; with "Stop on silence" on, the pause does that job instead.
struct QuietCase
{
    const char *name;
    bool stopOnSilence;
    bool holdsWhileQuiet;
};
std::ostream &operator<<(std::ostream &os, const QuietCase &c)
{
    return os << c.name;
}

class QuietInput : public WindowTest, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(QuietInput, HoldsOnlyWithoutStopOnSilence)
{
    const QuietCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openWindow());
    child<QCheckBox>("nonMusicCheck")->setChecked(c.stopOnSilence);
    child<QCheckBox>("nonMusicCheck")->clicked(c.stopOnSilence);
    const int release = static_cast<int>(window->getSilenceRelease());
    window->inputLevelDbChange(-20.0);
    for (int i = 0; i < release; ++i)
        window->inputLevelDbChange(-60.0 - i % 2);
    EXPECT_FALSE(session->isSilenceHeld()) << "not before the release time has passed";
    window->inputLevelDbChange(-62.0);
    EXPECT_EQ(session->isSilenceHeld(), c.holdsWhileQuiet);
    EXPECT_EQ(session->holdInForce(), c.holdsWhileQuiet);
    EXPECT_EQ(child<QToolButton>("holdButton")->property("inForce").toBool(), c.holdsWhileQuiet);
    EXPECT_FALSE(child<QToolButton>("holdButton")->isChecked()) << "the user's switch stays as it was";
    EXPECT_EQ(tc_get_hold(session->getEngine()), c.holdsWhileQuiet ? 1 : 0);
    window->inputLevelDbChange(-20.0);
    EXPECT_FALSE(session->holdInForce());
    EXPECT_EQ(tc_get_hold(session->getEngine()), 0);
}

INSTANTIATE_TEST_SUITE_P(Switch, QuietInput,
                         ::testing::Values(QuietCase{"StopOnSilenceOff", false, true},
                                           QuietCase{"StopOnSilenceOn", true, false}));

// Chosen from the resync button's menu and kept in the settings, "at next bar" stops the
// clock at once and starts it with the bar note.
TEST_F(WindowTest, ResyncAtBarStartsTheClockWithABar)
{
    apptest::korvalaSettings().setValue("Korvala/MidiNoteEnabled", true);
    rig::JackPlayer &clicks = rig.makePlayer("clicks");
    ASSERT_NO_FATAL_FAILURE(openWindow());
    apptest::feedStream(clicks);
    clicks.play(rig::clickTrack(120, 30).samples);
    child<QCheckBox>("midiClockEnable")->setChecked(true);
    rig::MidiMonitor &monitor = rig.midi();
    ASSERT_TRUE(apptest::waitFor([&] { return std::fabs(recentTempo(monitor, 3) - 120) < 1.2; }, 20));
    auto *resync = child<QToolButton>("midiClockResetButton");
    EXPECT_EQ(resync->text(), "resync");
    window->findChild<QAction *>("resyncAtBarAction")->trigger();
    EXPECT_EQ(window->getResyncAt(), Session::Bar);
    EXPECT_EQ(stagesettings::resyncAt(), Session::Bar);

    for (int attempt = 0; attempt < 3; ++attempt) {
        // Resync half a beat after a bar note, so that the next beat opens no bar.
        monitor.takeNew();
        double lastBar = -1;
        apptest::waitFor([&] {
            for (const rig::MidiMessage &m : monitor.takeNew())
                if (m.bytes.size() == 3 && m.bytes[0] == 0x90 && m.bytes[1] == 64 && m.bytes[2] > 0)
                    lastBar = m.seconds;
            return lastBar > 0;
        }, 4);
        ASSERT_GT(lastBar, 0) << "no bar note";
        apptest::spin(0.25);
        const double pressed = monitor.now();
        resync->click();
        apptest::spin(2.6);
        const std::vector<rig::MidiMessage> after = monitor.takeNew();
        double stop = -1, start = -1;
        std::vector<double> barNotes;
        for (const rig::MidiMessage &m : after) {
            if (m.bytes[0] == apptest::midiStop && stop < 0)
                stop = m.seconds;
            if (m.bytes[0] == apptest::midiStart)
                start = m.seconds;
            if (m.bytes.size() == 3 && m.bytes[0] == 0x90 && m.bytes[1] == 64 && m.bytes[2] > 0)
                barNotes.push_back(m.seconds);
        }
        ASSERT_GT(stop, 0);
        EXPECT_LT(stop - pressed, 0.1);
        ASSERT_GT(start, stop);
        EXPECT_GT(start - pressed, 0.5) << "not the next beat: the next bar";
        double nearest = 1e9;
        for (double bar : barNotes)
            nearest = std::min(nearest, std::fabs(bar - start));
        EXPECT_LT(nearest, 0.125) << "Start within a quarter beat of a bar note";
    }
}

// A remapped channel, beat note and beat controller: the send buttons and the running meter
// both use them, and a new window reads them back from the settings.
TEST_F(WindowTest, RemappedBeatNoteAndControllerReachTheMonitor)
{
    {
        QSettings settings = apptest::korvalaSettings();
        settings.setValue("Korvala/MidiNoteEnabled", true);
        settings.setValue("Korvala/SendPhase", true);
    }
    rig::JackPlayer &clicks = rig.makePlayer("clicks");
    ASSERT_NO_FATAL_FAILURE(openWindow());
    rig::MidiMonitor &monitor = rig.midi();
    {
        MidiMapping dialog(session, window.get(), window->getMidiInput());
        EXPECT_EQ(childOf<QSpinBox>(&dialog, "beatNoteNumber")->value(), 65);
        EXPECT_EQ(childOf<QSpinBox>(&dialog, "beatControllerNumber")->value(), 65);
        childOf<QSpinBox>(&dialog, "channelNumber")->setValue(10);
        childOf<QSpinBox>(&dialog, "beatNoteNumber")->setValue(38);
        childOf<QSpinBox>(&dialog, "beatControllerNumber")->setValue(21);
        monitor.takeNew();
        childOf<QPushButton>(&dialog, "beatNoteSendButton")->click();
        childOf<QPushButton>(&dialog, "beatControllerSendButton")->click();
        std::vector<std::vector<std::uint8_t>> got;
        apptest::waitFor([&] {
            // Only the new numbers: the old controller's 0 may arrive late.
            for (const rig::MidiMessage &m : monitor.takeNew())
                if (m.bytes.size() == 3 && (m.bytes[1] == 38 || m.bytes[1] == 21))
                    got.push_back(m.bytes);
            return got.size() >= 4;
        }, 2);
        const std::vector<std::vector<std::uint8_t>> expected = {
            {0x99, 38, 127}, {0x89, 38, 0}, {0xB9, 21, 127}, {0xB9, 21, 0}};
        EXPECT_EQ(got, expected);
    }
    apptest::feedStream(clicks);
    clicks.play(rig::clickTrack(120, 20).samples);
    int beatNotes = 0, beatControllers = 0, oldNumbers = 0;
    apptest::waitFor([&] {
        for (const rig::MidiMessage &m : monitor.takeNew()) {
            if (m.bytes.size() != 3)
                continue;
            beatNotes += m.bytes[0] == 0x99 && m.bytes[1] == 38 && m.bytes[2] > 0;
            beatControllers += m.bytes[0] == 0xB9 && m.bytes[1] == 21;
            oldNumbers += (m.bytes[0] & 0x0F) == 0 && (m.bytes[0] & 0xE0) != 0xE0;
        }
        return beatNotes >= 2 && beatControllers >= 64;
    }, 15);
    EXPECT_GE(beatNotes, 2);
    EXPECT_GE(beatControllers, 64);
    EXPECT_EQ(oldNumbers, 0) << "notes or controllers on channel 1";

    closeWindow();
    ASSERT_NO_FATAL_FAILURE(openWindow());
    EXPECT_EQ(session->getMidiMap().channel, 9);
    MidiMapping dialog(session, window.get(), window->getMidiInput());
    EXPECT_EQ(childOf<QSpinBox>(&dialog, "beatNoteNumber")->value(), 38);
    EXPECT_EQ(childOf<QSpinBox>(&dialog, "beatControllerNumber")->value(), 21);
    EXPECT_EQ(childOf<QSpinBox>(&dialog, "barNoteNumber")->value(), 64);
}

// A footswitch: a JACK MIDI output port of its own.
class Pedal
{
public:
    Pedal() : out(RtMidi::UNIX_JACK, "pedal") { out.openVirtualPort("out"); }
    QString portName() const { return QStringLiteral("pedal:out"); }
    void send(std::vector<unsigned char> bytes) { out.sendMessage(&bytes); }

private:
    RtMidiOut out;
};

// Chosen in the map dialog, the footswitch port selects scene n + 1 with Program Change n
// and runs what each learned message was bound to; learning itself runs nothing, and
// releases (controller below 64) do nothing.
TEST_F(WindowTest, FootswitchSelectsScenesAndRunsLearnedControls)
{
    apptest::korvalaSettings().setValue("Korvala/MidiClockEnabled", false);
    ASSERT_NO_FATAL_FAILURE(openWindow());
    Pedal pedal;
    MidiMapping dialog(session, window.get(), window->getMidiInput());
    auto *ports = childOf<QComboBox>(&dialog, "midiInPortBox");
    ASSERT_NE(ports, nullptr);
    const int index = ports->findText(pedal.portName());
    ASSERT_GT(index, 0) << "the pedal's port is offered";
    for (int i = 1; i < ports->count(); ++i)
        EXPECT_FALSE(ports->itemText(i).startsWith("Korvala")) << "own port offered: " << ports->itemText(i).toStdString();
    ports->setCurrentIndex(index);
    emit ports->activated(index);
    EXPECT_EQ(stagesettings::midiInPort(), pedal.portName());
    apptest::spin(0.2);

    EfektorList *list = window->getEfektorList();
    ASSERT_NE(list, nullptr);
    pedal.send({0xC0, 4});
    EXPECT_TRUE(apptest::waitFor([&] { return list->currentSceneIndex() == 4; }, 3)) << "scene 5";
    pedal.send({0xC0, 16});
    apptest::spin(0.3);
    EXPECT_EQ(list->currentSceneIndex(), 4) << "no scene 17";

    struct Learned
    {
        const char *button;
        int controller;
        std::function<bool()> done;
    };
    auto *clockBox = child<QCheckBox>("midiClockEnable");
    ASSERT_FALSE(clockBox->isChecked());
    const Learned learned[] = {
        {"learnClockButton", 80, [&] { return clockBox->isChecked() && session->getMidiClockEnabled(); }},
        {"learnTempoButton", 81, [&] { return window->getTempoPreset() == 1; }},
    };
    for (const Learned &l : learned) {
        auto *button = childOf<QPushButton>(&dialog, l.button);
        button->click();
        EXPECT_EQ(button->text(), "press the pedal now");
        pedal.send({0xB0, static_cast<unsigned char>(l.controller), 127});
        const QString shown = QStringLiteral("CC %1, ch 1").arg(l.controller);
        EXPECT_TRUE(apptest::waitFor([&] { return button->text() == shown; }, 3)) << l.button;
        pedal.send({0xB0, static_cast<unsigned char>(l.controller), 0});
        apptest::spin(0.3);
        EXPECT_FALSE(l.done()) << l.button << ": learning and releasing run nothing";
        pedal.send({0xB0, static_cast<unsigned char>(l.controller), 127});
        EXPECT_TRUE(apptest::waitFor(l.done, 3)) << l.button;
    }
    // Two taps of a learned pedal with no steady beat to choose from: the taps' own tempo,
    // held.
    auto *tapButton = childOf<QPushButton>(&dialog, "learnTapButton");
    ASSERT_NE(tapButton, nullptr);
    tapButton->click();
    pedal.send({0xB0, 82, 127});
    EXPECT_TRUE(apptest::waitFor([&] { return tapButton->text() == "CC 82, ch 1"; }, 3));
    pedal.send({0xB0, 82, 0});
    for (int press = 0; press < 2; press++) {
        apptest::spin(0.5);
        pedal.send({0xB0, 82, 127});
        pedal.send({0xB0, 82, 0});
    }
    EXPECT_TRUE(apptest::waitFor([&] { return session->isHoldOn() && session->tapLevel() == TAPLEVEL_TAP; }, 3))
        << "hold " << session->isHoldOn() << ", tap level " << session->tapLevel();
    EXPECT_EQ(child<QLabel>("tapLevelLabel")->text(), "TAP");
    const QVector<int> saved = stagesettings::pedalBindings(MidiInput::ActionCount);
    EXPECT_EQ(saved[MidiInput::Tap], 0xB0 << 8 | 82);
    EXPECT_EQ(saved[MidiInput::ToggleClock], 0xB0 << 8 | 80);
    EXPECT_EQ(saved[MidiInput::TempoRange], 0xB0 << 8 | 81);
    EXPECT_EQ(saved[MidiInput::Hold], 0);
}

}  // namespace
