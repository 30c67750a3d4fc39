// The function efektor in simulated time: waveforms, range, inversion and divider as sent at the
// phase callbacks, the meter choice, copies and records.
#include "phaseefektor.h"
#include "support/kind_models.h"
#include "support/efektor_test_bridge.h"

#include <QComboBox>
#include <QDial>
#include <QSpinBox>
#include <QLabel>
#include <QSlider>
#include <QTemporaryFile>
#include <gtest/gtest.h>

namespace {

// Filled by position in the tests, so the order of the fields matters: {1, 0, 127, false, 1} is a
// square wave from 0 to 127, not inverted, divider 1. Waveform 0 is the falling ramp, 1 the
// square, 2 the triangle and 3 the sine arch.
struct Settings
{
    int waveform;
    int minimum;
    int maximum;
    bool invert;
    int divider;
};

// Applies settings the way the user does, through the window's widgets and slots.
void apply(PhaseEfektor &efektor, const Settings &s)
{
    childNamed<QSlider>(&efektor, "waveformSlider")->setValue(s.waveform);
    childNamed<QDial>(&efektor, "minDial")->setValue(s.minimum);
    childNamed<QDial>(&efektor, "maxDial")->setValue(s.maximum);
    QMetaObject::invokeMethod(&efektor, "on_invertCheckBox_clicked", Q_ARG(bool, s.invert));
    childNamed<QSpinBox>(&efektor, "timeDividerBox")->setValue(s.divider);
    // The efektor is always left enabled, after the other settings are in; a test that needs it
    // silent switches it off afterwards.
    efektor.on_enabledCheckBox_clicked(true);
}

// Runs the simulated engine for `periods` periods of `level`, starting at period `from`, and
// returns the values sent in that time only, since earlier messages are cleared first. An enabled
// efektor with one registration gives 64 values per bar or 32 per beat.
std::vector<int> sentDuring(MeterLevelID level, double from, double periods)
{
    simulated::clear();
    simulated::run(level, from, periods);
    return simulated::values(simulated::engine().sent);
}

// The simulated engine is shared by all tests, so each one starts by clearing it. `list` is the
// parent widget of the efektors; those are locals of the test body and go first, which detaches
// them before the parent would delete its children.
class FunctionEfektor : public ::testing::Test
{
protected:
    void SetUp() override { simulated::clear(); }
    QWidget list;
};

} // namespace

TEST_F(FunctionEfektor, SendsTheShapedPhaseAtEveryBarCallback)
{
    struct Case
    {
        const char *name;
        Settings settings;
        double fromBar;
        std::vector<std::pair<int, int>> expectedAtCallback;   // (callback index, value)
    };
    const Case cases[] = {
        {"square", {1, 0, 127, false, 1}, 3, {{0, 0}, {31, 0}, {32, 127}, {63, 127}}},
        {"falling ramp", {0, 0, 127, false, 1}, 0, {{0, 127}, {32, 63}, {63, 1}}},
        {"triangle", {2, 0, 127, false, 1}, 0, {{0, 127}, {16, 63}, {32, 0}, {48, 63}, {63, 123}}},
        // The arch uses 3.141592, so its top lands just under 127.
        {"sine arch", {3, 0, 127, false, 1}, 0, {{0, 126}, {16, 89}, {32, 0}, {48, 89}}},
        {"divider 2, even bar", {0, 0, 127, false, 2}, 4, {{0, 127}, {63, 64}}},
        {"divider 2, odd bar", {0, 0, 127, false, 2}, 5, {{0, 127}, {63, 1}}},
        {"falling range", {1, 100, 20, false, 1}, 0, {{0, 100}, {31, 100}, {32, 20}, {63, 20}}},
        {"inverted ramp rises", {0, 0, 127, true, 1}, 0, {{0, 0}, {32, 63}, {63, 125}}},
        {"inverted range 20..40", {1, 20, 40, true, 1}, 0, {{0, 107}, {32, 87}}},
        {"truncated, not rounded", {1, 18, 1, false, 1}, 0, {{0, 18}, {32, 0}}},
    };
    for (const Case &c : cases) {
        PhaseEfektor efektor(kindModel<FunctionModel>(&testBridge(), 7), &list);
        efektor.unpark();
        apply(efektor, c.settings);
        const std::vector<int> sent = sentDuring(METERLEVEL_BAR, c.fromBar, 1);
        ASSERT_EQ(sent.size(), 64u) << c.name;
        for (const auto &[index, value] : c.expectedAtCallback)
            EXPECT_EQ(sent[index], value) << c.name << ", callback " << index;
        EXPECT_EQ(simulated::engine().sent.front().kind, 1) << c.name << ": always Control Change";
        EXPECT_TRUE(simulated::engine().sent.front().viaSink) << c.name << ": not into the round's sink";
        EXPECT_EQ(simulated::engine().sent.front().number, 7) << c.name;
    }
}

TEST_F(FunctionEfektor, SquareWaveIs32ZerosThen32Values127InEveryBar)
{
    PhaseEfektor efektor(kindModel<FunctionModel>(&testBridge(), 1), &list);
    efektor.unpark();
    apply(efektor, {1, 0, 127, false, 1});
    const std::vector<int> sent = sentDuring(METERLEVEL_BAR, 10, 2);
    std::vector<int> oneBar(32, 0);
    oneBar.insert(oneBar.end(), 32, 127);
    std::vector<int> twoBars = oneBar;
    twoBars.insert(twoBars.end(), oneBar.begin(), oneBar.end());
    EXPECT_EQ(sent, twoBars);
}

TEST_F(FunctionEfektor, DisabledSendsNothingButKeepsComputing)
{
    PhaseEfektor efektor(kindModel<FunctionModel>(&testBridge(), 1), &list);
    efektor.unpark();
    apply(efektor, {0, 0, 127, false, 1});
    efektor.on_enabledCheckBox_clicked(false);
    EXPECT_TRUE(sentDuring(METERLEVEL_BAR, 0, 0.5).empty());
    EXPECT_NEAR(efektor.value(), 1.0 - 31.0 / 64, 1e-12);
}

TEST_F(FunctionEfektor, NewEfektorShowsTheWaveformItComputesWith)
{
    PhaseEfektor efektor(kindModel<FunctionModel>(&testBridge(), 12), &list);
    EXPECT_TRUE(simulated::levelsOf(efektor.model()).empty()) << "registered before its scene was entered";
    efektor.unpark();
    EXPECT_EQ(childNamed<QSlider>(&efektor, "waveformSlider")->value(), efektor.waveform());
    EXPECT_EQ(efektor.outputNumber(), 12);
    EXPECT_EQ(simulated::levelsOf(efektor.model()), std::vector<MeterLevelID>{METERLEVEL_BAR});
    efektor.park();
    EXPECT_TRUE(simulated::levelsOf(efektor.model()).empty()) << "still registered after its scene was left";
    for (const char *icon : {"label_5", "label_6", "label_9", "label_4"})
        EXPECT_EQ(childNamed<QLabel>(&efektor, icon)->pixmap().size(), QSize(19, 10)) << icon;
}

TEST_F(FunctionEfektor, MeterChoiceMovesTheRegistrationAndCopiesKeepIt)
{
    PhaseEfektor source(kindModel<FunctionModel>(&testBridge(), 3), &list);
    source.unpark();
    apply(source, {1, 0, 127, false, 1});
    emit childNamed<QComboBox>(&source, "meterComboBox")->activated(1);
    EXPECT_EQ(simulated::levelsOf(source.model()), std::vector<MeterLevelID>{METERLEVEL_BEAT});

    source.on_enabledCheckBox_clicked(false);
    PhaseEfektor copy(copiedModel<FunctionModel>(&testBridge(), source), &list);
    copy.unpark();
    copy.on_enabledCheckBox_clicked(true);
    EXPECT_EQ(simulated::levelsOf(copy.model()), std::vector<MeterLevelID>{METERLEVEL_BEAT});
    EXPECT_EQ(childNamed<QComboBox>(&copy, "meterComboBox")->currentText(), "Beat");
    EXPECT_EQ(sentDuring(METERLEVEL_BEAT, 20, 1).size(), 32u);
    EXPECT_TRUE(sentDuring(METERLEVEL_BAR, 5, 1).empty());
}

TEST_F(FunctionEfektor, DestructionRemovesTheRegistration)
{
    auto efektor = std::make_unique<PhaseEfektor>(kindModel<FunctionModel>(&testBridge(), 3), &list);
    efektor->unpark();
    void *const address = efektor->model();
    efektor.reset();
    EXPECT_TRUE(simulated::levelsOf(address).empty());
}

TEST_F(FunctionEfektor, RecordRoundTripsThroughAFile)
{
    PhaseEfektor source(kindModel<FunctionModel>(&testBridge(), 9), &list);
    source.unpark();
    apply(source, {3, 15, 99, true, 4});
    emit childNamed<QComboBox>(&source, "meterComboBox")->activated(1);
    childNamed<QSpinBox>(&source, "controllerBox_2")->setValue(6);
    source.setWindowTitle("Slow wobble");
    source.move(40, 60);

    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    {
        QTextStream out(&file);
        source.saveData(&out);
    }
    file.seek(0);
    QTextStream in(&file);
    PhaseEfektor loaded(kindModel<FunctionModel>(&testBridge(), 0, &in), &list);
    loaded.unpark();

    EXPECT_EQ(recordOf(loaded), recordOf(source));
    EXPECT_EQ(loaded.windowTitle(), "Slow wobble");
    EXPECT_EQ(loaded.pos(), QPoint(40, 60));
    EXPECT_EQ(simulated::levelsOf(loaded.model()), std::vector<MeterLevelID>{METERLEVEL_BEAT});
    EXPECT_EQ(childNamed<QSlider>(&loaded, "waveformSlider")->value(), 3);
    EXPECT_EQ(childNamed<QSpinBox>(&loaded, "controllerBox_2")->value(), 6);
    EXPECT_EQ(childNamed<QSpinBox>(&loaded, "timeDividerBox")->value(), 4);
}

TEST_F(FunctionEfektor, OutOfRangeRecordValuesAreBroughtIntoRange)
{
    // title, enabled, min, max, waveform, divider, number, invert, meter, channel, 4 positions
    QString text = "Odd 1 -5 300 9 0 200 0 4 22 0 0 10 10";
    QTextStream in(&text);
    PhaseEfektor loaded(kindModel<FunctionModel>(&testBridge(), 0, &in), &list);
    loaded.unpark();
    EXPECT_EQ(loaded.minimum(), 0);
    EXPECT_EQ(loaded.maximum(), 127);
    EXPECT_EQ(loaded.waveform(), 3);
    EXPECT_EQ(loaded.divider(), 1);
    EXPECT_EQ(loaded.outputNumber(), 127);
    EXPECT_EQ(loaded.meter(), 1);
    EXPECT_EQ(childNamed<QSpinBox>(&loaded, "controllerBox_2")->value(), 16);
    EXPECT_EQ(sentDuring(METERLEVEL_BEAT, 0, 1).size(), 32u);
}
