// The curve efektor in simulated time: what it sends per callback, its speeds and triggers,
// enabling, copies, records and the editor growing with the window.
#include "braziercurve.h"
#include "support/kind_models.h"
#include "curveefektor.h"
#include "support/efektor_test_bridge.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDial>
#include <QLabel>
#include <QSpinBox>
#include <QTemporaryFile>
#include <gtest/gtest.h>

namespace {

class CurveEfektor : public ::testing::Test
{
protected:
    void SetUp() override { simulated::clear(); }

    // Start and length are in periods of the given level; a beat has 32 callbacks and a tatum 16.
    // Clearing first means only this stretch is returned, while efektors registered earlier still
    // get their callbacks.
    std::vector<simulated::Message> run(MeterLevelID level, double from, double periods)
    {
        simulated::clear();
        simulated::run(level, from, periods);
        return simulated::engine().sent;
    }

    // A straight ramp from the bottom left to the top right: the value follows the position.
    static void drawRamp(curveEfektor &efektor)
    {
        BrazierCurve *curve = efektor.curveDisplay();
        // A file's nodes are pixels of the editor at the form's size.
        QString nodes = QString("2\n0\n%1\n0\n%2\n0\n0\n").arg(CurveShape::formHeight).arg(CurveShape::formWidth);
        QTextStream in(&nodes);
        curve->loadNodes(&in);
    }

    // Callbacks from run() do not advance the trigger count; this signal does.
    static void beatSignal() { emit testBridge().beat(true); }

    // Passed to the efektors; as a fixture member it outlives those on a test's stack.
    QWidget list;
};

} // namespace

TEST_F(CurveEfektor, NewFlatCurveSends63ThirtyTwoTimesPerBeat)
{
    curveEfektor efektor(kindModel<CurveModel>(&testBridge(), 14), &testBridge(), &list);
    efektor.unpark();
    EXPECT_EQ(childNamed<QSpinBox>(&efektor, "ctrlBox")->value(), 14);
    EXPECT_EQ(simulated::levelsOf(efektor.model()), std::vector<MeterLevelID>{METERLEVEL_BEAT});
    EXPECT_TRUE(run(METERLEVEL_BEAT, 3, 1).empty()) << "disabled";

    childNamed<QCheckBox>(&efektor, "enabledCheckBox")->click();
    const auto sent = run(METERLEVEL_BEAT, 4, 2);
    ASSERT_EQ(sent.size(), 64u);
    for (const auto &m : sent) {
        EXPECT_EQ(m.value, 63);
        EXPECT_EQ(m.number, 14);
        EXPECT_EQ(m.kind, 1);
        EXPECT_EQ(m.channel, 0);
    }

    efektor.on_enabledCheckBox_clicked(false);
    EXPECT_TRUE(run(METERLEVEL_BEAT, 6, 1).empty());
}

TEST_F(CurveEfektor, SpeedSetsLevelLengthAndSections)
{
    struct Case
    {
        int speed;
        const char *label;
        MeterLevelID level;
        int periodsPerPass;
    };
    const Case cases[] = {{0, "tatum x4", METERLEVEL_TATUM, 4}, {2, "tatum x16", METERLEVEL_TATUM, 16},
                          {3, "beat x1", METERLEVEL_BEAT, 1},   {9, "bar x2", METERLEVEL_BAR, 2},
                          {12, "bar x16", METERLEVEL_BAR, 16}};
    for (const Case &c : cases) {
        curveEfektor efektor(kindModel<CurveModel>(&testBridge(), 1), &testBridge(), &list);
        efektor.unpark();
        drawRamp(efektor);
        childNamed<QDial>(&efektor, "speedDial")->setValue(c.speed);
        efektor.on_enabledCheckBox_clicked(true);
        EXPECT_EQ(simulated::levelsOf(efektor.model()), std::vector<MeterLevelID>{c.level}) << c.label;
        EXPECT_EQ(childNamed<QLabel>(&efektor, "speedLabel")->text(), c.label);
        EXPECT_EQ(efektor.curveDisplay()->sectionAmount(), c.periodsPerPass) << c.label;

        // Two passes: the play bar crosses the editor once per pass, from its left edge.
        const int perPeriod = simulated::callbacksPerPeriod(c.level);
        const int perPass = perPeriod * c.periodsPerPass;
        const auto sent = run(c.level, 0, 2.0 * c.periodsPerPass);
        ASSERT_EQ(static_cast<int>(sent.size()), 2 * perPass) << c.label;
        for (int pass = 0; pass < 2; ++pass) {
            const int start = pass * perPass;
            EXPECT_EQ(sent[start].value, 0) << c.label << ", pass " << pass;
            EXPECT_NEAR(sent[start + perPass / 2].value, 63, 1) << c.label;
            EXPECT_GE(sent[start + perPass - 1].value, 120) << c.label;
            for (int k = start + 1; k < start + perPass; ++k)
                EXPECT_GE(sent[k].value, sent[k - 1].value) << c.label << ", callback " << k;
        }
    }
}

TEST_F(CurveEfektor, SpeedChangeToTatumMovesTheRegistration)
{
    curveEfektor efektor(kindModel<CurveModel>(&testBridge(), 1), &testBridge(), &list);
    efektor.unpark();
    childNamed<QDial>(&efektor, "speedDial")->setValue(0);
    EXPECT_EQ(simulated::levelsOf(efektor.model()), std::vector<MeterLevelID>{METERLEVEL_TATUM});
    EXPECT_EQ(efektor.curveDisplay()->sectionAmount(), 4);
    efektor.on_enabledCheckBox_clicked(true);
    EXPECT_TRUE(run(METERLEVEL_BEAT, 0, 1).empty());
    EXPECT_EQ(run(METERLEVEL_TATUM, 0, 1).size(), 16u);
    EXPECT_DOUBLE_EQ(efektor.position, (15.0 / 16) / 4);
}

TEST_F(CurveEfektor, ThreeBeatsTriggerRestartsTheCurveOnEveryThirdBeat)
{
    curveEfektor efektor(kindModel<CurveModel>(&testBridge(), 1), &testBridge(), &list);   // beat x4
    efektor.unpark();
    efektor.on_enabledCheckBox_clicked(true);
    childNamed<QComboBox>(&efektor, "triggerBox")->setCurrentIndex(3);

    std::vector<double> positionAfterBeat;
    for (int beat = 10; beat < 17; ++beat) {
        run(METERLEVEL_BEAT, beat, 1);
        beatSignal();
        run(METERLEVEL_BEAT, beat + 1, 1.0 / 32);
        positionAfterBeat.push_back(efektor.position);
    }
    // Restarts after the 3rd and 6th signals (beats 13 and 16), one callback into the new pass.
    const double oneCallback = (1.0 / 32) * 0.25;
    EXPECT_NEAR(positionAfterBeat[2], oneCallback, 1e-12);
    EXPECT_NEAR(positionAfterBeat[5], oneCallback, 1e-12);
    EXPECT_NEAR(positionAfterBeat[3], 0.25 + oneCallback, 1e-12);
    EXPECT_NEAR(positionAfterBeat[0], 0.75, 1e-12) << "no restart before the third signal";

    // Choosing the trigger again starts counting anew.
    beatSignal();
    beatSignal();
    childNamed<QComboBox>(&efektor, "triggerBox")->setCurrentIndex(2);
    childNamed<QComboBox>(&efektor, "triggerBox")->setCurrentIndex(3);
    EXPECT_EQ(efektor.triggerCount(), 0);
    beatSignal();
    beatSignal();
    EXPECT_EQ(efektor.triggerCount(), 2);
    emit testBridge().bar(true);
    EXPECT_EQ(efektor.triggerCount(), 2) << "beats are counted, not bars";
}

// A scene left and entered again: the curve gets no callbacks meanwhile, and on entering it
// restarts at the period in play, as one that had been called all along would.
TEST_F(CurveEfektor, EnteringItsSceneAgainRestartsAtTheCurrentPeriod)
{
    curveEfektor efektor(kindModel<CurveModel>(&testBridge(), 1), &testBridge(), &list);   // beat x4
    efektor.unpark();
    efektor.on_enabledCheckBox_clicked(true);
    run(METERLEVEL_BEAT, 0, 10.5);
    efektor.park();
    EXPECT_TRUE(simulated::levelsOf(efektor.model()).empty());
    run(METERLEVEL_BEAT, 10.5, 9.75);
    efektor.unpark();
    ASSERT_TRUE(efektor.enabled) << "entering gives back the user's choice";
    run(METERLEVEL_BEAT, 20.25, 1.0 / 32);
    EXPECT_DOUBLE_EQ(efektor.position, 0.25 / 4) << "the curve went on from where it was left";
}

TEST_F(CurveEfektor, EnablingRestartsAtTheCurrentPeriod)
{
    curveEfektor efektor(kindModel<CurveModel>(&testBridge(), 1), &testBridge(), &list);
    efektor.unpark();
    drawRamp(efektor);
    run(METERLEVEL_BEAT, 0, 10.5);   // disabled: the callbacks arrive all the same
    efektor.on_enabledCheckBox_clicked(true);
    const auto sent = run(METERLEVEL_BEAT, 10.5, 0.5);
    ASSERT_EQ(sent.size(), 16u);
    EXPECT_DOUBLE_EQ(efektor.position, (0.5 + 15.0 / 32) / 4);
    EXPECT_NEAR(sent.front().value, 127 * 0.5 / 4, 1);

    // A trigger taken on the beat level before a switch to the bar level plays on from the
    // wrapped position instead of holding the curve past its end.
    childNamed<QComboBox>(&efektor, "triggerBox")->setCurrentIndex(1);
    beatSignal();
    childNamed<QDial>(&efektor, "speedDial")->setValue(8);
    run(METERLEVEL_BAR, 2.25, 1.0 / 64);
    EXPECT_GE(efektor.position, 0.0);
    EXPECT_LT(efektor.position, 1.0);
}

TEST_F(CurveEfektor, CopyKeepsSettingsNodesAndLevel)
{
    curveEfektor source(kindModel<CurveModel>(&testBridge(), 33), &testBridge(), &list);
    source.unpark();
    drawRamp(source);
    childNamed<QDial>(&source, "speedDial")->setValue(10);
    childNamed<QComboBox>(&source, "triggerBox")->setCurrentIndex(6);
    childNamed<QSpinBox>(&source, "chanBox")->setValue(9);
    source.setWindowTitle("Filter sweep");
    source.on_enabledCheckBox_clicked(true);

    curveEfektor copy(copiedModel<CurveModel>(&testBridge(), source), &testBridge(), &list);
    copy.unpark();
    EXPECT_EQ(simulated::levelsOf(copy.model()), std::vector<MeterLevelID>{METERLEVEL_BAR});
    EXPECT_EQ(copy.speed(), 10);
    EXPECT_EQ(childNamed<QDial>(&copy, "speedDial")->value(), 10);
    EXPECT_EQ(copy.trigger(), 6);
    EXPECT_EQ(childNamed<QComboBox>(&copy, "triggerBox")->currentIndex(), 6);
    EXPECT_EQ(copy.windowTitle(), "Filter sweep");
    EXPECT_EQ(recordOf(copy), recordOf(source));
}

// The editor may have any size: the record holds the nodes in pixels of the form's editor
// (461 x 141), read and written the same.
TEST_F(CurveEfektor, RecordHoldsNodesInFormPixelsWhateverTheEditorSize)
{
    curveEfektor source(kindModel<CurveModel>(&testBridge(), 21), &testBridge(), &list);
    source.unpark();
    source.show();
    QApplication::processEvents();
    BrazierCurve *curve = source.curveDisplay();
    curve->resize(400, 100);
    QString nodes = "3\n0\n50\n1\n200\n10\n0\n400\n90\n1\n";
    QTextStream nodeStream(&nodes);
    curve->loadNodes(&nodeStream);
    ASSERT_NEAR(curve->nodes()[1].x, 1000.0 * 200 / 461, 1e-9);

    childNamed<QDial>(&source, "speedDial")->setValue(11);
    childNamed<QComboBox>(&source, "triggerBox")->setCurrentIndex(9);
    childNamed<QSpinBox>(&source, "chanBox")->setValue(3);
    source.on_enabledCheckBox_clicked(true);
    source.setWindowTitle("Long curve");
    run(METERLEVEL_BAR, 7.5, 0.25);

    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    {
        QTextStream out(&file);
        source.saveData(&out);
    }
    file.seek(0);
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 11 + 3 * 3);
    EXPECT_EQ(lines.mid(0, 4), (QStringList{"Long_curve", "1", "21", "2"}));
    EXPECT_EQ(lines.mid(5, 3), (QStringList{"1", "11", "9"}));
    EXPECT_EQ(lines.mid(10), (QStringList{"3", "0", "50", "1", "200", "10", "0", "400", "90", "1"}));

    file.seek(0);
    QTextStream in(&file);
    curveEfektor loaded(kindModel<CurveModel>(&testBridge(), 0, &in), &testBridge(), &list);
    loaded.unpark();
    EXPECT_EQ(simulated::levelsOf(loaded.model()), std::vector<MeterLevelID>{METERLEVEL_BAR});
    EXPECT_EQ(loaded.speed(), 11);
    EXPECT_EQ(loaded.trigger(), 9);
    EXPECT_EQ(loaded.outputNumber(), 21);
    EXPECT_EQ(childNamed<QSpinBox>(&loaded, "chanBox")->value(), 3);
    EXPECT_TRUE(childNamed<QCheckBox>(&loaded, "enabledCheckBox")->isChecked());
    EXPECT_EQ(loaded.windowTitle(), "Long curve");
    EXPECT_EQ(loaded.pos(), source.pos());
    ASSERT_EQ(loaded.curveDisplay()->nodes().size(), 3u);
    EXPECT_NEAR(loaded.curveDisplay()->nodes()[1].x, 1000.0 * 200 / 461, 1e-9);
    EXPECT_EQ(loaded.curveDisplay()->nodes()[1].type, magnet::math::STRAIGHT_SPLINE);
}

TEST_F(CurveEfektor, DamagedRecordIsBroughtIntoRange)
{
    // speed 40, trigger -3, node type 9
    QString text = "Odd 1 12 3 0.5 1 40 -3 0 0 2 0 70 9 461 70 1";
    QTextStream in(&text);
    curveEfektor loaded(kindModel<CurveModel>(&testBridge(), 0, &in), &testBridge(), &list);
    loaded.unpark();
    EXPECT_EQ(loaded.speed(), 12);
    EXPECT_EQ(loaded.trigger(), 0);
    EXPECT_EQ(loaded.curveDisplay()->nodes()[0].type, magnet::math::CUBIC_SPLINE);
}

TEST_F(CurveEfektor, ResizingGrowsTheEditorAndKeepsTheCheckBoxUnderIt)
{
    curveEfektor efektor(kindModel<CurveModel>(&testBridge(), 1), &testBridge(), &list);
    efektor.unpark();
    efektor.show();
    QApplication::processEvents();
    const int boxY = childNamed<QCheckBox>(&efektor, "enabledCheckBox")->y();
    const QSize curve = efektor.curveDisplay()->size();
    efektor.resize(efektor.width() + 100, efektor.height() + 60);
    QApplication::processEvents();
    // The editor takes most of what the window gained; the check box stays under it.
    EXPECT_GE(efektor.curveDisplay()->width(), curve.width() + 80);
    EXPECT_GE(efektor.curveDisplay()->height(), curve.height() + 40);
    EXPECT_GT(childNamed<QCheckBox>(&efektor, "enabledCheckBox")->y(), boxY + 40);
    EXPECT_GE(childNamed<QCheckBox>(&efektor, "enabledCheckBox")->y(), efektor.curveDisplay()->geometry().bottom());
}
