// The main window over a real engine on the rig: defaults, tempo presets, half-life,
// "Stop on silence", menus and the settings round trip.
#include <QAction>
#include <QCheckBox>
#include <QDial>
#include <QDialog>
#include <QTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include <cmath>
#include <ostream>
#include <vector>

#include "audiointerface.h"
#include "blinker.h"
#include "nomusicdialog.h"
#include "session.h"
#include "termination.h"
#include "windowrig.h"

using apptest::WindowTest;

namespace {

TEST_F(WindowTest, StartsWithDefaultsWhenNothingIsSaved)
{
    ASSERT_NO_FATAL_FAILURE(openWindow());
    EXPECT_FALSE(child<QCheckBox>("midiNoteEnable")->isChecked());
    EXPECT_FALSE(session->getMidiNoteEnabled());
    EXPECT_FALSE(window->sendPhaseFlag());
    EXPECT_EQ(session->getSendPhase(), 0);
    EXPECT_TRUE(child<QCheckBox>("midiClockEnable")->isChecked());
    EXPECT_TRUE(session->getMidiClockEnabled());
    EXPECT_EQ(session->getAudioInterface()->getAudioDevIndex(), -1);
    EXPECT_EQ(session->getAudioInterface()->getCurrentChannels(), (std::vector<char>{1, 0}));
    EXPECT_EQ(session->getMidiDevIndex(), 0);
    EXPECT_EQ(child<QLabel>("halflifeLabel")->text(), "Halflife: 3s");
    EXPECT_EQ(session->getHalfTime(), 3.0);
    EXPECT_TRUE(session->isPolling());
    EXPECT_FALSE(child<QToolButton>("DMXButton")->isVisibleTo(window.get()));
    EXPECT_EQ(window->findChild<QMessageBox *>("audioProblemBox"), nullptr);
}

// A number of presses from a fresh window and the state expected after the last one. The three
// values are in the order in which the bridge returns them.
struct PresetCase
{
    int presses;
    const char *icon;
    double bar, beat, tatum;
};
std::ostream &operator<<(std::ostream &os, const PresetCase &c)
{
    return os << c.presses << " presses";
}

class TempoButton : public WindowTest, public ::testing::WithParamInterface<PresetCase> {};

TEST_P(TempoButton, CyclesThroughThreePresets)
{
    const PresetCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openWindow());
    auto *button = child<QPushButton>("tempoButton");
    for (int i = 0; i < c.presses; ++i)
        emit button->pressed();
    const std::vector<double> expected{c.bar, c.beat, c.tatum};
    ASSERT_TRUE(session->getMyyValues().has_value());
    EXPECT_EQ(*session->getMyyValues(), expected);
    EXPECT_EQ(button->icon().pixmap(130, 120).toImage(), QPixmap(c.icon).toImage());
    EXPECT_EQ(window->getTempoPreset(), c.presses % 3);
}

// The third row returns to the starting preset and the fourth repeats the first, so both the wrap
// and the step after it are covered.
INSTANTIATE_TEST_SUITE_P(
    Presses, TempoButton,
    ::testing::Values(PresetCase{1, ":/resources/korvala_tempotron2", 1.5, 0.42857142857142855, 0.12244897959183673},
                      PresetCase{2, ":/resources/korvala_tempotron3", 2.6246719160104988, 0.75, 0.21428571428571427},
                      PresetCase{3, ":/resources/korvala_tempotron.png", 2.1, 0.55, 0.18},
                      PresetCase{4, ":/resources/korvala_tempotron2", 1.5, 0.42857142857142855, 0.12244897959183673}));

TEST_F(WindowTest, TempoImagesDiffer)
{
    const QImage first = QPixmap(":/resources/korvala_tempotron.png").toImage();
    // A missing resource gives a null image, and two null images compare equal. The icon check in
    // TempoButton would then pass without a picture, so the first image must exist and the others
    // must differ from it.
    EXPECT_FALSE(first.isNull());
    EXPECT_NE(first, QPixmap(":/resources/korvala_tempotron2").toImage());
    EXPECT_NE(first, QPixmap(":/resources/korvala_tempotron3").toImage());
}

// The slider counts tenths of a second: 45 stands for 4.5 s in the label and in the tracker.
struct HalfLifeCase
{
    int slider;
    const char *label;
    double seconds;
};
std::ostream &operator<<(std::ostream &os, const HalfLifeCase &c)
{
    return os << "slider " << c.slider;
}

class HalfLife : public WindowTest, public ::testing::WithParamInterface<HalfLifeCase> {};

TEST_P(HalfLife, SliderSetsLabelAndTracker)
{
    const HalfLifeCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openWindow());
    child<QSlider>("robustSlider")->setValue(c.slider);
    EXPECT_EQ(child<QLabel>("halflifeLabel")->text(), c.label);
    EXPECT_EQ(session->getHalfTime(), c.seconds);
}

// Whole seconds are shown without a decimal, as in "12s" beside "4.5s". The slider ends at 120, so
// 200 is held there and gives the same 12 s as the first case.
INSTANTIATE_TEST_SUITE_P(Values, HalfLife,
                         ::testing::Values(HalfLifeCase{120, "Halflife: 12s", 12.0}, HalfLifeCase{45, "Halflife: 4.5s", 4.5},
                                           HalfLifeCase{90, "Halflife: 9s", 9.0}, HalfLifeCase{200, "Halflife: 12s", 12.0}));

// "Stop on silence": level reports below the threshold count up; more than `release` of
// them in a row pause MIDI clock and notes and let the gauges drift. The boxes keep showing
// the user's switches.
struct SilenceCase
{
    const char *what;
    double release;
    // Levels handed over one by one, oldest first. Values below the threshold count as quiet.
    std::vector<double> reports;
    // The state after the last report. It is expected of clock, notes and gauges alike, since
    // silence pauses all of them together.
    bool midiOn;
};
std::ostream &operator<<(std::ostream &os, const SilenceCase &c)
{
    return os << c.what;
}

class StopOnSilence : public WindowTest, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(StopOnSilence, FollowsTheMusic)
{
    const SilenceCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openWindow());
    child<QCheckBox>("midiClockEnable")->setChecked(true);
    child<QCheckBox>("midiNoteEnable")->setChecked(true);
    child<QCheckBox>("nonMusicCheck")->click();
    ASSERT_TRUE(window->getStopOnSilence());
    window->setSilenceRelease(c.release);
    for (double nbt : c.reports)
        window->inputLevelDbChange(nbt);
    EXPECT_TRUE(child<QCheckBox>("midiClockEnable")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("midiNoteEnable")->isChecked());
    EXPECT_EQ(session->midiClockInForce(), c.midiOn);
    EXPECT_EQ(session->midiNotesInForce(), c.midiOn);
    for (const char *gauge : {"barGauge", "beatGauge", "tatumGauge"})
        EXPECT_EQ(child<Blinker>(gauge)->follow, c.midiOn) << gauge;
}

// With release 2 the count after two quiet reports is 2, which is not more than 2, so MIDI stays
// on; the third makes it 3 and pauses. In the last case -20 sets the count back to 0, and the two
// reports after it reach 2 again. The -35 case marks the default threshold, where a level equal to
// it is still music.
INSTANTIATE_TEST_SUITE_P(
    Reports, StopOnSilence,
    ::testing::Values(SilenceCase{"first quiet report with release 0", 0, {-40}, false},
                      SilenceCase{"music returns", 0, {-40, -41, -20}, true},
                      SilenceCase{"exactly at the threshold is music", 0, {-35}, true},
                      SilenceCase{"release 2 needs three quiet reports", 2, {-40, -40}, true},
                      SilenceCase{"third quiet report", 2, {-40, -40, -40}, false},
                      SilenceCase{"music in between restarts the count", 2, {-40, -40, -20, -40, -40}, true}));

TEST_F(WindowTest, SwitchingStopOnSilenceOffRestoresMidi)
{
    ASSERT_NO_FATAL_FAILURE(openWindow());
    auto *check = child<QCheckBox>("nonMusicCheck");
    child<QCheckBox>("midiClockEnable")->setChecked(true);
    child<QCheckBox>("midiNoteEnable")->setChecked(true);
    check->click();
    window->setSilenceRelease(0);
    window->inputLevelDbChange(-60);
    ASSERT_FALSE(session->midiNotesInForce());
    ASSERT_FALSE(session->midiClockInForce());
    check->click();
    EXPECT_FALSE(window->getStopOnSilence());
    EXPECT_TRUE(session->midiNotesInForce());
    EXPECT_TRUE(session->midiClockInForce());
    window->inputLevelDbChange(-61);  // switch off: quiet reports change nothing any more
    EXPECT_TRUE(session->midiClockInForce());
    EXPECT_TRUE(child<Blinker>("barGauge")->follow);
}

TEST_F(WindowTest, SilenceFromTheRealInputStopsTheClock)
{
    rig::JackPlayer &music = rig.makePlayer("music");
    ASSERT_NO_FATAL_FAILURE(openWindow());
    apptest::feedStream(music);
    music.play(apptest::constant(0.3f, 1.0), true);
    child<QCheckBox>("midiClockEnable")->setChecked(true);
    child<QCheckBox>("nonMusicCheck")->click();
    // The level reports come from the session's poll; the silence dialog shows them too. The
    // default release is 85 polls of 30 ms; the waits leave room for a loaded machine.
    EXPECT_TRUE(apptest::waitFor([&] { return session->midiClockInForce(); }, 2));
    rig.midi().takeNew();
    music.stop();
    // Exact zeros give one level report only: the polls that follow it count on.
    EXPECT_TRUE(apptest::waitFor([&] { return !session->midiClockInForce(); }, 10));
    apptest::spin(1.0);
    EXPECT_EQ(apptest::countStatus(rig.midi().takeNew(), apptest::midiStop), 1);
    EXPECT_TRUE(child<QCheckBox>("midiClockEnable")->isChecked());
    music.play(apptest::constant(0.3f, 1.0), true);
    EXPECT_TRUE(apptest::waitFor([&] { return session->midiClockInForce(); }, 3));
}

TEST_F(WindowTest, MenusOfferTheProjectSettingsQuitUndoAndHelp)
{
    ASSERT_NO_FATAL_FAILURE(openWindow());
    const QList<QAction *> menus = window->menuBar()->actions();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->text(), "&File");
    EXPECT_EQ(menus[1]->text(), "&Edit");
    EXPECT_EQ(menus[2]->text(), "&Help");
    QStringList file;
    for (QAction *action : menus[0]->menu()->actions())
        file << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(file, QStringList({"&New project", "&Open project...", "Open &recent", "&Save project",
                                 "Save project &as...", "-", "&Settings", "-", "&Quit"}));
    EXPECT_EQ(menus[0]->menu()->actions()[6]->statusTip(), "Control I/O devices");
    EXPECT_EQ(menus[2]->menu()->actions().value(0)->text(), "&About");

    struct Shortcut
    {
        const char *action;
        const char *keys;
    };
    const Shortcut shortcuts[] = {{"newProjectAction", "Ctrl+N"},     {"openProjectAction", "Ctrl+O"},
                                  {"saveProjectAction", "Ctrl+S"},    {"saveProjectAsAction", "Ctrl+Shift+S"},
                                  {"quitAction", "Ctrl+Q"},           {"undoAction", "Ctrl+Z"},
                                  {"redoAction", "Ctrl+Shift+Z"},     {"guideAction", "F1"}};
    for (const Shortcut &s : shortcuts) {
        auto *action = window->findChild<QAction *>(QString::fromLatin1(s.action));
        ASSERT_NE(action, nullptr) << s.action;
        EXPECT_EQ(action->shortcut(), QKeySequence(QString::fromLatin1(s.keys))) << s.action;
    }

    window->show();
    window->findChild<QAction *>("quitAction")->trigger();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(apptest::korvalaSettings().contains("Korvala/HalfLife"));
}

TEST_F(WindowTest, ResyncSendsStopAndStartsAgainAtTheNextBeat)
{
    rig::JackPlayer &clicks = rig.makePlayer("clicks");
    ASSERT_NO_FATAL_FAILURE(openWindow());
    apptest::feedStream(clicks);
    clicks.play(rig::clickTrack(120, 20).samples);
    child<QCheckBox>("midiClockEnable")->setChecked(true);
    // The resync is tested on a running clock, so the test waits until tempo tracking has produced
    // one. The messages up to then are dropped, including any earlier Start that would spoil the
    // count of one.
    ASSERT_TRUE(apptest::waitFor([&] { return apptest::countStatus(rig.midi().messages(), apptest::midiClock) > 0; }, 12));
    rig.midi().takeNew();
    child<QToolButton>("midiClockResetButton")->click();
    std::vector<rig::MidiMessage> after;
    // takeNew() hands out each message once, so every try adds its batch to `after`; otherwise a
    // Stop caught in an early batch would be lost. The result of the wait is not used because the
    // asserts below check the counts.
    apptest::waitFor([&] {
        auto fresh = rig.midi().takeNew();
        after.insert(after.end(), fresh.begin(), fresh.end());
        return apptest::countStatus(after, apptest::midiStart) > 0;
    }, 3);
    ASSERT_GT(apptest::countStatus(after, apptest::midiStop), 0);
    ASSERT_EQ(apptest::countStatus(after, apptest::midiStart), 1);
    // Stop comes first, the Start later, and clocks only follow the Start.
    std::size_t stop = 0, start = 0;
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (after[i].bytes[0] == apptest::midiStop && stop == 0)
            stop = i + 1;
        if (after[i].bytes[0] == apptest::midiStart)
            start = i + 1;
    }
    EXPECT_LT(stop, start);
    // Being one too high, `stop` is already the index just after the Stop. With the Stop at index
    // 2 and the Start at 5, they hold 3 and 6, and the loop visits 3 and 4. Writing i + 1 < start
    // avoids subtracting from an unsigned value.
    for (std::size_t i = stop; i + 1 < start; ++i)
        EXPECT_NE(after[i].bytes[0], apptest::midiClock) << "clock between Stop and Start";
}

// Everything the window saves comes back in a new window over a new engine.
TEST_F(WindowTest, SettingsRoundTrip)
{
    rig::MidiMonitor second("second-synth");
    ASSERT_NO_FATAL_FAILURE(openWindow());
    const QString secondPort = QString::fromStdString(second.portName());
    std::unique_ptr<QList<QString>> ports(session->getMidiDevList());
    const int secondIndex = ports->indexOf(secondPort);
    ASSERT_GE(secondIndex, 0) << "ports: " << ports->join(", ").toStdString();

    AudioInterface *audio = session->getAudioInterface();
    session->changeAudioDevice(rig.deviceIndex("system"));
    audio->toggleChannel(0, 0);
    audio->toggleChannel(1, 1);
    ASSERT_TRUE(session->selectMidiDev(secondIndex));
    child<QCheckBox>("midiClockEnable")->setChecked(true);
    child<QCheckBox>("midiNoteEnable")->setChecked(false);
    window->setSendPhaseFlag(false);
    child<QSlider>("robustSlider")->setValue(90);
    window->move(40, 60);
    child<QPushButton>("tempoButton")->click();
    child<QPushButton>("tempoButton")->click();
    window->silenceDialog()->findChild<QSlider *>("horizontalSlider")->setValue(-42);
    window->silenceDialog()->findChild<QDial *>("dial")->setValue(120);
    // Last: the device change above restarted the engine, which resets it.
    session->setAntiDelay(0.185);
    window->close();
    closeWindow();

    ASSERT_NO_FATAL_FAILURE(openWindow());
    audio = session->getAudioInterface();
    EXPECT_TRUE(child<QCheckBox>("midiClockEnable")->isChecked());
    EXPECT_TRUE(session->getMidiClockEnabled());
    EXPECT_FALSE(child<QCheckBox>("midiNoteEnable")->isChecked());
    EXPECT_FALSE(session->getMidiNoteEnabled());
    EXPECT_FALSE(window->sendPhaseFlag());
    EXPECT_EQ(session->getSendPhase(), 0);
    EXPECT_EQ(child<QSlider>("robustSlider")->value(), 90);
    EXPECT_EQ(child<QLabel>("halflifeLabel")->text(), "Halflife: 9s");
    EXPECT_EQ(session->getHalfTime(), 9.0);
    EXPECT_EQ(audio->getAudioDevIndex(), rig.deviceIndex("system"));
    EXPECT_EQ(audio->getCurrentChannels(), (std::vector<char>{0, 1}));
    EXPECT_EQ(session->getMidiDevIndex(), secondIndex);
    EXPECT_EQ(apptest::korvalaSettings().value("MainWindow/Position").toPoint(), QPoint(40, 60));
    EXPECT_EQ(window->pos(), QPoint(40, 60));
    EXPECT_DOUBLE_EQ(session->getAntiDelay(), 0.185);
    EXPECT_EQ(window->getTempoPreset(), 2);
    EXPECT_EQ(session->getMyyValues(), (std::vector<double>{2.6246719160104988, 0.75, 0.21428571428571427}));
    EXPECT_EQ(child<QPushButton>("tempoButton")->icon().pixmap(130, 120).toImage(),
              QPixmap(":/resources/korvala_tempotron3").toImage());
    EXPECT_EQ(window->getSilenceThreshold(), -42);
    EXPECT_EQ(window->getSilenceRelease(), 120);
    EXPECT_EQ(window->silenceDialog()->findChild<QDial *>("dial")->value(), 120);

    // Back to the default input: the next start takes the default, not the device before.
    session->changeAudioDevice(-1);
    window->close();
    closeWindow();
    ASSERT_NO_FATAL_FAILURE(openWindow());
    EXPECT_EQ(session->getAudioInterface()->getAudioDevIndex(), -1);
}

// Ctrl-C or SIGTERM while a dialog is open: the dialog and the window close, and the
// settings are saved as when the user quits.
TEST_F(WindowTest, TerminationWithADialogOpenSavesTheSettings)
{
    ASSERT_NO_FATAL_FAILURE(openWindow());
    window->show();
    child<QSlider>("robustSlider")->setValue(90);
    auto *dialog = new QDialog(window.get());  // the window deletes it
    // Has to be queued before exec(), which blocks in its own event loop; the timer fires inside
    // that loop. If the termination left the dialog open, exec() would not return.
    QTimer::singleShot(50, [] { closeEverythingForTermination(); });
    dialog->exec();
    // The dialog may still be read here because closing hides it without deleting it; its parent
    // window does that later.
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(apptest::korvalaSettings().value("Korvala/HalfLife").toInt(), 90);
    closeWindow();
}

// A position on no screen (a monitor since unplugged) gives the default place.
TEST_F(WindowTest, PositionOffEveryScreenIsIgnored)
{
    // The available area leaves out panels and docks. All positions are built from it, so the
    // cases do not depend on the screen's size or origin.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint defaultPlace = area.topLeft() + QPoint(20, 15);
    // Pairs a saved position with the place expected after opening. The first lies on the screen
    // and is kept as it is; the second is just past the bottom right corner and the third far off
    // to the top left, and both give the default place.
    struct
    {
        QPoint saved;
        QPoint shown;
    } cases[] = {{area.topLeft() + QPoint(100, 80), area.topLeft() + QPoint(100, 80)},
                 {area.bottomRight() + QPoint(50, 50), defaultPlace},
                 {QPoint(-5000, -5000), defaultPlace}};
    for (const auto &c : cases) {
        // Written before the window opens, since that is when the position is read. Each pass
        // overwrites whatever the previous window left behind.
        apptest::korvalaSettings().setValue("MainWindow/Position", c.saved);
        ASSERT_NO_FATAL_FAILURE(openWindow());
        EXPECT_EQ(window->pos(), c.shown) << "saved " << c.saved.x() << "," << c.saved.y();
        closeWindow();
    }
}

TEST_F(WindowTest, MissingDeviceAndPortFallBackSilently)
{
    {
        QSettings settings = apptest::korvalaSettings();
        settings.setValue("Korvala/AudioInputDevice", "unplugged interface");
        settings.setValue("Korvala/AudioChannels", QVariantList{0, 1});
        settings.setValue("Korvala/MidiOutputDevice", "synth that is gone");
    }
    ASSERT_NO_FATAL_FAILURE(openWindow());
    EXPECT_EQ(session->getAudioInterface()->getAudioDevIndex(), -1);
    EXPECT_EQ(session->getAudioInterface()->getCurrentChannels(), (std::vector<char>{1, 0}));
    EXPECT_EQ(session->getMidiDevIndex(), 0);
    EXPECT_EQ(window->findChild<QMessageBox *>("audioProblemBox"), nullptr);
    window->close();
    // Unknown names are not overwritten by a default that was chosen only as a fallback.
    EXPECT_EQ(apptest::korvalaSettings().value("Korvala/AudioInputDevice").toString(), "unplugged interface");
}

} // namespace
