// The settings, channel, mapping, silence, about and error dialogs over a real engine.
#include <QCheckBox>
#include <QComboBox>
#include <QDial>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>

#include <cmath>
#include <memory>
#include <ostream>
#include <utility>

#include "aboutdialog.h"
#include "advancedsettings.h"
#include "audioerrordialog.h"
#include "audiointerface.h"
#include "midierrordialog.h"
#include "midimapping.h"
#include "nomusicdialog.h"
#include "session.h"
#include "settingsdialog.h"
#include "windowrig.h"

using apptest::WindowTest;

namespace {

// Drives each dialog by finding its widgets by object name, setting or clicking them, and reading
// the effect from where it must land: the bridge, the audio interface, the engine, the window or
// the labels. The settings, mapping and silence tests first open the main window on the shared
// rig, because those dialogs act on its bridge; the error and about dialogs are built alone. The
// settings fixture adds a second audio player before the window opens, so there is a device to
// switch to. Value checks run as parameter tables whose cases print themselves through operator<<.
template <class T> T *childOf(QObject *parent, const char *name)
{
    return parent->findChild<T *>(QString::fromLatin1(name));
}

class SettingsDialogTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        feeder = &rig.makePlayer("feeder");
        ASSERT_NO_FATAL_FAILURE(openWindow());
        audio = session->getAudioInterface();
    }
    rig::JackPlayer *feeder = nullptr;
    AudioInterface *audio = nullptr;
};

TEST_F(SettingsDialogTest, OpeningDoesNotSwitchDevices)
{
    apptest::spin(0.3);
    const float before = AudioInterface::getStreamTime(audio);
    SettingsDialog dialog(session, window.get());
    EXPECT_EQ(audio->getAudioDevIndex(), -1);
    EXPECT_GE(AudioInterface::getStreamTime(audio), before);
    auto *devices = childOf<QComboBox>(&dialog, "audioDevSelect");
    // The default input comes first and is the one in use.
    EXPECT_EQ(devices->count(), audio->getAudioDevList()->size() + 1);
    EXPECT_EQ(devices->currentText(), "default");
    EXPECT_EQ(childOf<QComboBox>(&dialog, "midiDevSelect")->currentIndex(), session->getMidiDevIndex());
    EXPECT_EQ(childOf<QSlider>(&dialog, "latencySlider")->value(), 0);
    EXPECT_EQ(dialog.windowTitle(), "Korvala I/O Settings");
}

struct LatencyCase
{
    int slider;
    const char *text;
    double seconds;
};
std::ostream &operator<<(std::ostream &os, const LatencyCase &c)
{
    return os << "slider " << c.slider;
}

class LatencySlider : public SettingsDialogTest, public ::testing::WithParamInterface<LatencyCase> {};

TEST_P(LatencySlider, SetsAntiDelayInFiveMillisecondSteps)
{
    const LatencyCase &c = GetParam();
    SettingsDialog dialog(session, window.get());
    auto *slider = childOf<QSlider>(&dialog, "latencySlider");
    slider->setValue(1);
    slider->setValue(c.slider);
    EXPECT_EQ(childOf<QLineEdit>(&dialog, "latencyEdit")->text(), c.text);
    EXPECT_DOUBLE_EQ(tc_get_anti_delay(session->getEngine()), c.seconds);
}

INSTANTIATE_TEST_SUITE_P(Values, LatencySlider,
                         ::testing::Values(LatencyCase{37, "185 ms", 0.185}, LatencyCase{0, "0 ms", 0.0},
                                           LatencyCase{100, "500 ms", 0.5}));

TEST_F(SettingsDialogTest, EditShowsTheAntiDelayInForce)
{
    session->setAntiDelay(0.0375);
    SettingsDialog dialog(session, window.get());
    EXPECT_EQ(childOf<QLineEdit>(&dialog, "latencyEdit")->text(), "37.5 ms");
}

// What the field shows is what the slider shows and what is in force, whatever is typed.
struct TypedLatencyCase
{
    const char *typed;
    int slider;
    const char *text;
    double seconds;
};
std::ostream &operator<<(std::ostream &os, const TypedLatencyCase &c)
{
    return os << "typed \"" << c.typed << "\"";
}

class TypedLatency : public SettingsDialogTest, public ::testing::WithParamInterface<TypedLatencyCase> {};

TEST_P(TypedLatency, MovesTheSliderToTheNearestStep)
{
    const TypedLatencyCase &c = GetParam();
    session->setAntiDelay(0.04);
    SettingsDialog dialog(session, window.get());
    auto *slider = childOf<QSlider>(&dialog, "latencySlider");
    auto *edit = childOf<QLineEdit>(&dialog, "latencyEdit");
    EXPECT_EQ(slider->value(), 8) << "the slider opens on the anti-latency in force";
    dialog.show();
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, QString::fromLatin1(c.typed));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(slider->value(), c.slider);
    EXPECT_EQ(edit->text(), c.text);
    EXPECT_DOUBLE_EQ(tc_get_anti_delay(session->getEngine()), c.seconds);
}

// Typed values go to the nearest step and stay within the slider: 187 / 5 = 37.4 gives 37, 42 / 5
// = 8.4 gives 8, and 900 ends at step 100. 1e300 is a valid number far outside the range of int
// and must end at step 100 too.
INSTANTIATE_TEST_SUITE_P(
    Values, TypedLatency,
    ::testing::Values(TypedLatencyCase{"185", 37, "185 ms", 0.185}, TypedLatencyCase{"187 ms", 37, "185 ms", 0.185},
                      TypedLatencyCase{"900", 100, "500 ms", 0.5}, TypedLatencyCase{"0", 0, "0 ms", 0.0},
                      TypedLatencyCase{"42", 8, "40 ms", 0.04}, TypedLatencyCase{"fast", 8, "40 ms", 0.04},
                      TypedLatencyCase{"1e300", 100, "500 ms", 0.5}));

// Every change takes effect at once; Cancel puts back the device, its channels, the port
// and the anti-latency of the moment the dialog opened, OK keeps them.
TEST_F(SettingsDialogTest, CancelRestoresWhatWasInForceAndOkKeepsIt)
{
    rig::MidiMonitor second("second-synth");
    std::unique_ptr<QList<QString>> ports(session->getMidiDevList());
    const int secondIndex = ports->indexOf(QString::fromStdString(second.portName()));
    ASSERT_GE(secondIndex, 0);
    const int openedPort = session->getMidiDevIndex();
    ASSERT_NE(openedPort, secondIndex);
    session->setAntiDelay(0.04);

    for (QDialogButtonBox::StandardButton button : {QDialogButtonBox::Cancel, QDialogButtonBox::Ok}) {
        SCOPED_TRACE(button == QDialogButtonBox::Cancel ? "Cancel" : "OK");
        SettingsDialog dialog(session, window.get());
        dialog.show();
        auto *devices = childOf<QComboBox>(&dialog, "audioDevSelect");
        devices->setCurrentIndex(devices->findText("system"));
        childOf<QTreeWidget>(dialog.channelDialog(), "channelList")->topLevelItem(1)->setCheckState(0, Qt::Checked);
        childOf<QSlider>(&dialog, "latencySlider")->setValue(20);
        childOf<QComboBox>(&dialog, "midiDevSelect")->setCurrentIndex(secondIndex);
        ASSERT_EQ(audio->getAudioDevIndex(), rig.deviceIndex("system"));
        ASSERT_EQ(session->getMidiDevIndex(), secondIndex);

        childOf<QDialogButtonBox>(&dialog, "buttonBox")->button(button)->click();
        EXPECT_FALSE(dialog.isVisible());
        if (button == QDialogButtonBox::Cancel) {
            EXPECT_EQ(audio->getAudioDevIndex(), -1);
            EXPECT_EQ(audio->getCurrentChannels(), (std::vector<char>{1, 0}));
            EXPECT_EQ(session->getMidiDevIndex(), openedPort);
            EXPECT_DOUBLE_EQ(tc_get_anti_delay(session->getEngine()), 0.04);
        } else {
            EXPECT_EQ(audio->getAudioDevIndex(), rig.deviceIndex("system"));
            EXPECT_EQ(audio->getCurrentChannels(), (std::vector<char>{1, 1}));
            EXPECT_EQ(session->getMidiDevIndex(), secondIndex);
            EXPECT_DOUBLE_EQ(tc_get_anti_delay(session->getEngine()), 0.1);
        }
    }
}

TEST_F(SettingsDialogTest, ChoosingAnotherDeviceRestartsWithItsChannels)
{
    SettingsDialog dialog(session, window.get());
    auto *devices = childOf<QComboBox>(&dialog, "audioDevSelect");
    auto *channelList = childOf<QTreeWidget>(dialog.channelDialog(), "channelList");
    const int feederIndex = rig.deviceIndex("feeder");
    const int systemIndex = rig.deviceIndex("system");

    devices->setCurrentIndex(devices->findText("system"));
    EXPECT_EQ(audio->getAudioDevIndex(), systemIndex);
    ASSERT_EQ(channelList->topLevelItemCount(), 2);
    EXPECT_EQ(channelList->topLevelItem(0)->text(0), "1");
    EXPECT_EQ(channelList->topLevelItem(0)->checkState(0), Qt::Checked);
    EXPECT_EQ(channelList->topLevelItem(1)->checkState(0), Qt::Unchecked);

    devices->setCurrentIndex(devices->findText("feeder"));
    EXPECT_EQ(audio->getAudioDevIndex(), feederIndex);
    EXPECT_LT(AudioInterface::getStreamTime(audio), 0.2f);
    ASSERT_EQ(channelList->topLevelItemCount(), 1);
    EXPECT_EQ(channelList->topLevelItem(0)->checkState(0), Qt::Checked);

    // The current device again: the stream keeps running.
    apptest::spin(0.4);
    dialog.applyChanges();
    EXPECT_GT(AudioInterface::getStreamTime(audio), 0.3f);
}

TEST_F(SettingsDialogTest, UncheckingTheOnlyChannelSilencesTheEngine)
{
    apptest::feedStream(*feeder);
    feeder->play(apptest::constant(0.5f, 1.0), true);
    SettingsDialog dialog(session, window.get());
    ASSERT_TRUE(apptest::waitFor([&] { return tc_get_input_level(session->getEngine()) > -4; }, 4));
    auto *channelList = childOf<QTreeWidget>(dialog.channelDialog(), "channelList");
    channelList->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(audio->getCurrentChannels(), (std::vector<char>{0, 0}));
    EXPECT_TRUE(apptest::waitFor([&] { return tc_get_input_level(session->getEngine()) == -100; }, 4));
    channelList->topLevelItem(1)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(audio->getCurrentChannels(), (std::vector<char>{0, 1}));
}

// Escape is Cancel and Return is OK, from whatever field has the focus.
TEST_F(SettingsDialogTest, EscapeCancelsAndReturnKeeps)
{
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "Return" : "Escape");
        session->setAntiDelay(0.0);
        SettingsDialog dialog(session, window.get());
        dialog.show();
        auto *slider = childOf<QSlider>(&dialog, "latencySlider");
        slider->setFocus();
        slider->setValue(5);
        EXPECT_DOUBLE_EQ(tc_get_anti_delay(session->getEngine()), 0.025) << "heard at once";
        QTest::keyClick(slider, keep ? Qt::Key_Return : Qt::Key_Escape);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), keep ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_DOUBLE_EQ(tc_get_anti_delay(session->getEngine()), keep ? 0.025 : 0.0);
    }
}

// The map button opens the dialog beside the window, not modally: the window still takes
// the user's switches, the meter's notes go on with "MIDI events" as the user set it, and
// a second press brings the same dialog to the front.
TEST_F(WindowTest, MappingDialogIsNotModalAndTheNotesPlayOn)
{
    apptest::korvalaSettings().setValue("Korvala/MidiNoteEnabled", true);
    rig::JackPlayer &clicks = rig.makePlayer("clicks");
    ASSERT_NO_FATAL_FAILURE(openWindow());
    apptest::feedStream(clicks);
    clicks.play(rig::clickTrack(120, 30).samples);
    auto beatNotes = [&] { return apptest::countNoteOn(rig.midi().takeNew(), 65); };
    int heard = 0;
    ASSERT_TRUE(apptest::waitFor([&] { return (heard += beatNotes()) > 0; }, 12)) << "no beat note before opening";

    child<QToolButton>("midiMapButton")->click();
    auto *dialog = window->findChild<MidiMapping *>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the dialog is not modal";
    EXPECT_FALSE(dialog->isModal());
    EXPECT_TRUE(session->getMidiNoteEnabled());
    EXPECT_TRUE(child<QCheckBox>("midiNoteEnable")->isChecked());
    beatNotes();
    apptest::spin(1.6);
    EXPECT_GE(beatNotes(), 2) << "beat notes while the dialog is open";

    child<QToolButton>("midiMapButton")->click();
    EXPECT_EQ(window->findChildren<MidiMapping *>().size(), 1);
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close)->click();
    EXPECT_TRUE(apptest::waitFor([&] { return window->findChildren<MidiMapping *>().isEmpty(); }, 2))
        << "closing it ends it";
    EXPECT_TRUE(session->getMidiNoteEnabled());
}

// A number typed into the dialog counts when its edit ends, never digit by digit: typing
// 20 for the beat controller does not pass controller 2 on the way.
TEST_F(WindowTest, MappingNumbersApplyWhenTheirEditEnds)
{
    ASSERT_NO_FATAL_FAILURE(openWindow());
    MidiMapping dialog(session, window.get());
    dialog.show();
    auto *box = childOf<QSpinBox>(&dialog, "beatControllerNumber");
    const int before = session->getMidiMap().controllers[Session::Beat];
    ASSERT_NE(before, 20);
    box->setFocus();
    box->selectAll();
    for (const char *digit : {"2", "0"}) {
        QTest::keyClicks(box, QLatin1String(digit));
        EXPECT_EQ(session->getMidiMap().controllers[Session::Beat], before) << "after typing " << digit;
    }
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(session->getMidiMap().controllers[Session::Beat], 20);
    QTest::keyClick(box, Qt::Key_Up);
    EXPECT_EQ(session->getMidiMap().controllers[Session::Beat], 21) << "an arrow ends its edit at once";
}

struct TestNoteCase
{
    const char *button;
    int note;
};
std::ostream &operator<<(std::ostream &os, const TestNoteCase &c)
{
    return os << c.button;
}

class TestNotes : public WindowTest, public ::testing::WithParamInterface<TestNoteCase> {};

TEST_P(TestNotes, SendOneNoteOnAndOffOfTheLevel)
{
    const TestNoteCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openWindow());
    MidiMapping dialog(session, window.get());
    rig.midi().takeNew();
    childOf<QPushButton>(&dialog, c.button)->click();
    // Only note messages: Stop from switching the clock off at start may arrive late.
    std::vector<rig::MidiMessage> got;
    apptest::waitFor([&] {
        for (rig::MidiMessage &m : rig.midi().takeNew())
            if ((m.bytes[0] & 0xE0) == 0x80)
                got.push_back(m);
        return got.size() >= 2;
    }, 2);
    apptest::spin(0.1);
    for (rig::MidiMessage &m : rig.midi().takeNew())
        if ((m.bytes[0] & 0xE0) == 0x80)
            got.push_back(m);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes, (std::vector<std::uint8_t>{0x90, std::uint8_t(c.note), 127}));
    const bool noteOff = (got[1].bytes[0] == 0x80 || got[1].bytes[0] == 0x90) && got[1].bytes[1] == c.note;
    EXPECT_TRUE(noteOff && (got[1].bytes[0] == 0x80 || got[1].bytes[2] == 0));
    // About 50 ms apart; arrival times on a loaded rig move by a JACK cycle or more.
    EXPECT_NEAR(got[1].seconds - got[0].seconds, 0.05, 0.025);
}

INSTANTIATE_TEST_SUITE_P(Buttons, TestNotes,
                         ::testing::Values(TestNoteCase{"barNoteSendButton", 64}, TestNoteCase{"beatNoteSendButton", 65},
                                           TestNoteCase{"tatumNoteSendButton", 66}));

TEST_F(WindowTest, SendPhaseBoxSwitchesBridgeAndWindowFlag)
{
    ASSERT_NO_FATAL_FAILURE(openWindow());
    MidiMapping dialog(session, window.get());
    auto *box = childOf<QCheckBox>(&dialog, "checkBox");
    EXPECT_FALSE(box->isChecked()); // off on a fresh install
    box->click();
    EXPECT_TRUE(window->sendPhaseFlag());
    EXPECT_EQ(session->getSendPhase(), 1);
    box->click();
    EXPECT_FALSE(window->sendPhaseFlag());
    EXPECT_EQ(session->getSendPhase(), 0);
}

TEST_F(WindowTest, SilenceDialogSetsThresholdAndRelease)
{
    ASSERT_NO_FATAL_FAILURE(openWindow());
    NomusicDialog *dialog = window->silenceDialog();
    EXPECT_EQ(childOf<QDial>(dialog, "dial")->value(), 85);
    EXPECT_EQ(window->getSilenceRelease(), 85);  // what the dial shows applies from the start
    childOf<QSlider>(dialog, "horizontalSlider")->setValue(-42);
    EXPECT_EQ(childOf<QLabel>(dialog, "decibelLabel")->text(), "-42 dB");
    EXPECT_EQ(window->getSilenceThreshold(), -42);
    childOf<QDial>(dialog, "dial")->setValue(120);
    EXPECT_EQ(window->getSilenceRelease(), 120);
    EXPECT_EQ(childOf<QDial>(dialog, "dial")->toolTip(), "120");
    // The release counts 30 ms level reports.
    for (const auto &[reports, shown] : {std::pair{120, "3.6 s"}, std::pair{0, "0 s"}, std::pair{85, "2.55 s"}}) {
        childOf<QDial>(dialog, "dial")->setValue(reports);
        EXPECT_EQ(childOf<QLabel>(dialog, "releaseValueLabel")->text(), shown) << reports;
    }
    window->inputLevelDbChange(-20.7);
    EXPECT_EQ(childOf<QProgressBar>(dialog, "rmsvalue")->value(), -20);
}

// Both start-up error dialogs carry a link to our own help (opened inside Korvala, see
// test_helpwindow) and close with their Close button.
template <class Dialog> void checkErrorDialog(const char *linkText, const char *section)
{
    Dialog dialog;
    const QString link = childOf<QLabel>(&dialog, "linkToHowto")->text();
    EXPECT_TRUE(link.contains(QString::fromLatin1(linkText))) << link.toStdString();
    EXPECT_TRUE(link.contains(QStringLiteral("href=\"troubleshooting.html#") + QLatin1String(section) + "\""))
        << link.toStdString();
    // A link to a missing anchor would open the page at its top without any error, so the built-in
    // page itself is searched for the section's id.
    QFile page(QStringLiteral(":/help/troubleshooting.html"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    EXPECT_TRUE(page.readAll().contains(QByteArray("id=\"") + section + "\""));

    dialog.show();
    childOf<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Close)->click();
    EXPECT_FALSE(dialog.isVisible());
}

TEST(ErrorDialogs, LinkToOurOwnHelpAndClose)
{
    checkErrorDialog<MidiErrorDialog>("Enabling software or network MIDI", "no-midi");
    checkErrorDialog<AudioErrorDialog>("Report a problem to Lindqvo", "report-a-problem");
    MidiErrorDialog midi;
    EXPECT_EQ(childOf<QLabel>(&midi, "label")->text(),
              "Hay,\nIt looks like you are trying to run me\nwithout any MIDI devices available.\n");
}

TEST(AboutDialogTest, ShowsNameVersionAndPicture)
{
    AboutDialog dialog(nullptr);
    EXPECT_EQ(childOf<QLabel>(&dialog, "title")->text(), "KORVALA");
    // The version is the build's project version, as `korvala --version` prints it.
    EXPECT_EQ(childOf<QLabel>(&dialog, "title_2")->text(), KORVALA_VERSION);
    // A picture that could not be loaded leaves a null pixmap and no other sign.
    EXPECT_FALSE(childOf<QLabel>(&dialog, "decoration")->pixmap().isNull());
    dialog.show();
    childOf<QPushButton>(&dialog, "pushButton")->click();
    EXPECT_FALSE(dialog.isVisible());
}

} // namespace
