// The step efektor in simulated time: advancing once per period of its time base, the messages
// it sends, step count changes, copies and records.
#include "stepefektor.h"
#include "support/kind_models.h"
#include "support/efektor_test_bridge.h"

#include <QCheckBox>
#include <QDial>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStringList>
#include <QTemporaryFile>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The fields of a saved efektor that the tests vary. Tests fill them by position, as in {{0, 100},
// METERLEVEL_BAR, 1, false}, so reordering the fields changes what those lists mean.
struct Record
{
    std::vector<int> steps;
    int timeBase = METERLEVEL_BEAT;
    int divider = 1;
    bool controller = true;
    bool enabled = true;
    int number = 20;
    int channel = 4;
};

// Writes one value per line in the order the efektor reads them. The step count comes before the
// steps because their number varies; after them come the current step (0), channel, time base, two
// zeros, divider, mode and the window position 30, 40.
QString recordText(const Record &r)
{
    QStringList lines{"Steps", r.enabled ? "1" : "0", QString::number(r.number), QString::number(r.steps.size())};
    for (int v : r.steps)
        lines << QString::number(v);
    lines << "0" << QString::number(r.channel) << QString::number(r.timeBase) << "0" << "0"
          << QString::number(r.divider) << (r.controller ? "1" : "0") << "30" << "40";
    return lines.join('\n') + '\n';
}

class StepEfektorTest : public ::testing::Test
{
protected:
    // The simulated engine is shared by the tests, so messages from an earlier one must not
    // remain.
    void SetUp() override { simulated::clear(); }

    std::unique_ptr<StepEfektor> load(const Record &r)
    {
        QString text = recordText(r);
        QTextStream in(&text);
        auto efektor = std::make_unique<StepEfektor>(kindModel<StepModel>(&testBridge(), 0, &in), &testBridge(), &list);
        efektor->unpark();   // its scene is entered
        return efektor;
    }

    // Returns a copy of just this run's messages. The clear beforehand leaves live efektors
    // registered, which lets a test call run several times on one efektor.
    static std::vector<simulated::Message> run(MeterLevelID level, double from, double periods)
    {
        simulated::clear();
        simulated::run(level, from, periods);
        return simulated::engine().sent;
    }

    // A fixture member, so it outlives the efektors that the test bodies create with it.
    QWidget list;
};

} // namespace

TEST_F(StepEfektorTest, AdvancesOncePerBeatAtTheDividerthCallback)
{
    for (int divider : {1, 4, 16}) {
        auto efektor = load({{10, 20, 30, 40}, METERLEVEL_BEAT, divider});
        const auto sent = run(METERLEVEL_BEAT, 1, 8);
        // The step advances before it is sent: the first message carries 20, not 10, and after 40
        // the sequence wraps.
        EXPECT_EQ(simulated::values(sent), (std::vector<int>{20, 30, 40, 10, 20, 30, 40, 10})) << divider;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            // Callbacks come 32 to a period and the one on the beat counts as the first. Divider 4
            // therefore sends 3/32 after the beat, at 1.09375, and divider 16 sends at 1.46875.
            EXPECT_DOUBLE_EQ(sent[i].phase, 1.0 + i + (divider - 1) / 32.0) << "divider " << divider;
            EXPECT_EQ(sent[i].kind, 1);
            EXPECT_EQ(sent[i].channel, 4);
            EXPECT_EQ(sent[i].number, 20);
        }
    }
}

TEST_F(StepEfektorTest, NoteModeSendsTheStepAsVelocityWithoutNoteOff)
{
    auto efektor = load({{0, 100}, METERLEVEL_BAR, 1, false});
    const auto sent = run(METERLEVEL_BAR, 1, 4);
    ASSERT_EQ(sent.size(), 4u);
    // The step of 0 still goes out, as a Note On with velocity 0, which MIDI receivers take as a
    // Note Off. Four bars give exactly four messages, so nothing extra is sent to end a note.
    EXPECT_EQ(simulated::values(sent), (std::vector<int>{100, 0, 100, 0}));
    for (const auto &m : sent) {
        EXPECT_EQ(m.kind, 0) << "Note On";
        EXPECT_EQ(m.number, 20);
    }
}

TEST_F(StepEfektorTest, DisabledEfektorSendsNothingAndStaysOnItsStep)
{
    auto efektor = load({{10, 20, 30}, METERLEVEL_BEAT, 1, true, false});
    EXPECT_TRUE(run(METERLEVEL_BEAT, 1, 5).empty());
    EXPECT_EQ(efektor->currentStep(), 0);
    emit testBridge().beatPhase(0.5);
    EXPECT_EQ(childNamed<ValueGraph>(efektor.get(), "valueGraph")->highlightedStep(), 0);

    // Callbacks were counted meanwhile: the step advances at the first callback after enabling.
    efektor->on_enabledCheckBox_clicked(true);
    const auto sent = run(METERLEVEL_BEAT, 6.5, 0.5);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].phase, 6.5);
    EXPECT_EQ(sent[0].value, 20);
    emit testBridge().beatPhase(0.5);
    EXPECT_EQ(childNamed<ValueGraph>(efektor.get(), "valueGraph")->highlightedStep(), 1);
}

// Its scene left and entered again: no callback comes meanwhile, and on entering the step
// moves at the first callback of a new beat, as after callbacks that kept counting.
TEST_F(StepEfektorTest, EnteringItsSceneAgainMovesAtTheFirstCallbackOfANewBeat)
{
    auto efektor = load({{10, 20, 30, 40}, METERLEVEL_BEAT, 4});
    EXPECT_EQ(simulated::values(run(METERLEVEL_BEAT, 1, 2)), (std::vector<int>{20, 30}));
    efektor->park();
    EXPECT_TRUE(run(METERLEVEL_BEAT, 3, 0.5).empty()) << "a step of a left scene played";
    efektor->unpark();
    const auto sent = run(METERLEVEL_BEAT, 5, 1.0 / 32);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].phase, 5.0);
    EXPECT_EQ(sent[0].value, 40);
}

TEST_F(StepEfektorTest, ShrinkingKeepsTheFirstStepsAndGrowingAddsZeros)
{
    auto efektor = load({{1, 2, 3, 4, 5, 6, 7, 8}, METERLEVEL_BEAT});
    auto *dial = childNamed<QDial>(efektor.get(), "stepsDial");
    auto *graph = childNamed<ValueGraph>(efektor.get(), "valueGraph");

    run(METERLEVEL_BEAT, 1, 6);   // now on step 6 (value 7)
    ASSERT_EQ(efektor->currentStep(), 6);
    dial->setValue(4);
    EXPECT_EQ(efektor->stepValues(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(graph->values(), efektor->stepValues());
    EXPECT_EQ(childNamed<QLabel>(efektor.get(), "numberOfSteps")->text(), "4");

    // Past the new end, the next advance wraps to the first step.
    EXPECT_EQ(simulated::values(run(METERLEVEL_BEAT, 7, 2)), (std::vector<int>{1, 2}));

    dial->setValue(8);
    EXPECT_EQ(efektor->stepValues(), (std::vector<int>{1, 2, 3, 4, 0, 0, 0, 0}));
    EXPECT_EQ(graph->values(), efektor->stepValues());
}

// A new efektor is ready to play: an accent and three beats, on the beat, switched off until
// the user checks "Enabled", which sends the first step at once.
TEST_F(StepEfektorTest, ANewEfektorPlaysFourBeatsAndSendsWhenSwitchedOn)
{
    StepEfektor efektor(kindModel<StepModel>(&testBridge(), 7), &testBridge(), &list);
    efektor.unpark();
    EXPECT_EQ(efektor.stepValues(), (std::vector<int>{127, 64, 64, 64}));
    EXPECT_EQ(childNamed<QDial>(&efektor, "stepsDial")->value(), 4);
    EXPECT_EQ(childNamed<ValueGraph>(&efektor, "valueGraph")->values(), efektor.stepValues());
    EXPECT_EQ(efektor.timeBase(), METERLEVEL_BEAT);
    EXPECT_TRUE(childNamed<QRadioButton>(&efektor, "beatRadio")->isChecked());
    EXPECT_EQ(simulated::levelsOf(efektor.model()), std::vector<MeterLevelID>{METERLEVEL_BEAT});
    auto *enabled = childNamed<QCheckBox>(&efektor, "enabledCheckBox");
    EXPECT_FALSE(enabled->isChecked());
    EXPECT_TRUE(run(METERLEVEL_BEAT, 1, 2).empty()) << "silent until enabled";

    simulated::clear();
    efektor.show();
    QTest::mouseClick(enabled, Qt::LeftButton, {}, QPoint(8, enabled->height() / 2));
    ASSERT_TRUE(enabled->isChecked());
    const auto sent = simulated::engine().sent;
    ASSERT_EQ(sent.size(), 1u) << "one message at once, before any callback";
    EXPECT_EQ(sent[0].value, 127);
    EXPECT_EQ(sent[0].number, 7);
    EXPECT_EQ(sent[0].kind, 0);
    EXPECT_EQ(simulated::values(run(METERLEVEL_BEAT, 3, 4)), (std::vector<int>{64, 64, 64, 127}));
}

TEST_F(StepEfektorTest, TimeBaseButtonsMoveTheRegistrationAndTheGraphFollowsThatLevel)
{
    StepEfektor efektor(kindModel<StepModel>(&testBridge(), 5), &testBridge(), &list);
    efektor.unpark();
    EXPECT_EQ(simulated::levelsOf(efektor.model()), std::vector<MeterLevelID>{METERLEVEL_BEAT});
    childNamed<QDial>(&efektor, "stepsDial")->setValue(3);
    efektor.on_enabledCheckBox_clicked(true);

    childNamed<QRadioButton>(&efektor, "tatumRadio")->click();
    EXPECT_EQ(simulated::levelsOf(efektor.model()), std::vector<MeterLevelID>{METERLEVEL_TATUM});
    run(METERLEVEL_TATUM, 1, 1);
    auto *graph = childNamed<ValueGraph>(&efektor, "valueGraph");
    emit testBridge().barPhase(0.3);
    EXPECT_EQ(graph->highlightedStep(), 0) << "no longer following the bar";
    emit testBridge().tatumPhase(0.3);
    EXPECT_EQ(graph->highlightedStep(), 1);
}

TEST_F(StepEfektorTest, CopyRunsOnTheSourcesTimeBase)
{
    StepEfektor source(kindModel<StepModel>(&testBridge(), 5), &testBridge(), &list);
    source.unpark();
    childNamed<QRadioButton>(&source, "tatumRadio")->click();
    childNamed<QDial>(&source, "stepsDial")->setValue(2);
    childNamed<QPushButton>(&source, "noteButton")->click();
    source.setWindowTitle("Hats");

    StepEfektor copy(copiedModel<StepModel>(&testBridge(), source), &testBridge(), &list);
    copy.unpark();
    EXPECT_EQ(simulated::levelsOf(copy.model()), std::vector<MeterLevelID>{METERLEVEL_TATUM});
    EXPECT_TRUE(childNamed<QRadioButton>(&copy, "tatumRadio")->isChecked());
    EXPECT_EQ(childNamed<QPushButton>(&copy, "noteButton")->text(), "Ctrl");
    EXPECT_EQ(copy.windowTitle(), "Hats");
    EXPECT_EQ(copy.outputNumber(), 5);

    copy.on_enabledCheckBox_clicked(true);
    const auto sent = run(METERLEVEL_TATUM, 1, 4);
    ASSERT_EQ(sent.size(), 4u);
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_DOUBLE_EQ(sent[i].phase, 1.0 + i);
    EXPECT_TRUE(run(METERLEVEL_BAR, 1, 2).empty());
}

TEST_F(StepEfektorTest, RecordRoundTripsThroughAFileWithoutTheCurrentStep)
{
    auto source = load({{5, 15, 25}, METERLEVEL_TATUM, 3, false});
    run(METERLEVEL_TATUM, 1, 2);
    ASSERT_EQ(source->currentStep(), 2);

    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    {
        QTextStream out(&file);
        source->saveData(&out);
    }
    file.seek(0);
    const QString written = QString::fromUtf8(file.readAll());
    EXPECT_EQ(written.split('\n', Qt::SkipEmptyParts).size(), 16);
    file.seek(0);
    QTextStream in(&file);
    StepEfektor loaded(kindModel<StepModel>(&testBridge(), 0, &in), &testBridge(), &list);
    loaded.unpark();

    EXPECT_EQ(loaded.currentStep(), 0);
    EXPECT_EQ(loaded.stepValues(), (std::vector<int>{5, 15, 25}));
    EXPECT_EQ(loaded.timeBase(), METERLEVEL_TATUM);
    EXPECT_EQ(loaded.divider(), 3);
    EXPECT_EQ(childNamed<QSpinBox>(&loaded, "spinBox")->value(), 5);
    EXPECT_EQ(childNamed<QPushButton>(&loaded, "noteButton")->text(), "Note");
    EXPECT_EQ(loaded.pos(), QPoint(30, 40));
    QString again = recordOf(loaded);
    again.replace("\n0\n4\n2\n", "\n2\n4\n2\n");   // only the current step differs
    EXPECT_EQ(again, written);
}

TEST_F(StepEfektorTest, StepCountAndDividerFromAFileAreBroughtIntoRange)
{
    std::vector<int> sixty(60);
    for (int i = 0; i < 60; ++i)
        sixty[i] = i;
    auto many = load({sixty, METERLEVEL_TATUM, 40});
    EXPECT_EQ(many->stepCount(), 48);
    EXPECT_EQ(many->stepValues().back(), 47);
    EXPECT_EQ(many->timeBase(), METERLEVEL_TATUM) << "the rest of the record stays in place";
    EXPECT_EQ(many->divider(), 16);
    EXPECT_EQ(childNamed<QSpinBox>(many.get(), "spinBox")->value(), 5);

    auto none = load({{}, METERLEVEL_BAR, 0});
    EXPECT_EQ(none->stepValues(), std::vector<int>{0});
    EXPECT_EQ(none->divider(), 1);
    EXPECT_EQ(none->timeBase(), METERLEVEL_BAR);
    EXPECT_EQ(none->pos(), QPoint(30, 40));
}
