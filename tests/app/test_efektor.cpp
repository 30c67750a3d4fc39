// The efektor base: the phase callback path and its end when an efektor is
// deleted from the list while callbacks keep coming.
#include "support/efektor_test_bridge.h"
#include "efektortestsupport.h"

#include "curvemodel.h"
#include "phaseefektor.h"

#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

#include <string>

namespace {

// Records the order in which the callback path reaches an efektor.
class RecordingModel : public EfektorModel
{
public:
    RecordingModel() : EfektorModel(FunctionType, nullptr) {}
    void updatePhase(double phase) override { calls += "updatePhase(" + std::to_string(phase) + ") "; }
    void sendMessages(tc_sink *out) override { calls += out == round ? "sendMessages(round) " : "sendMessages(elsewhere) "; }
    void read(QTextStream *) override {}
    std::string calls;
    tc_sink *round = nullptr;

protected:
    void writeRecord(QTextStream *) override {}
};

} // namespace

TEST(Efektor, PhaseReceiverUpdatesThenSends)
{
    RecordingModel e;
    tc_sink first{2.5}, second{2.75};
    e.round = &first;
    EfektorModel::phaseReceiver(&e, 2.5, &first);
    e.round = &second;
    EfektorModel::phaseReceiver(&e, 2.75, &second);
    EXPECT_EQ(e.calls, "updatePhase(2.500000) sendMessages(round) updatePhase(2.750000) sendMessages(round) ");
}

TEST(Efektor, StartsDisabledWithItsTypeAndNoPhase)
{
    Efektor e(std::make_shared<RecordingModel>(), nullptr);
    EXPECT_EQ(e.efektorType, Efektor::FunctionType);
    EXPECT_FALSE(e.enabled);
    EXPECT_FALSE(e.wasEnabled);
    EXPECT_EQ(e.outputNumber(), 0);
    EXPECT_TRUE(e.isHidden());
    // The phase bookkeeping belongs to the curve kind, the only one that keeps it.
    CurveModel curve(nullptr, 0);
    EXPECT_EQ(curve.previousPhase, 0.0);
    EXPECT_EQ(curve.currentPhase, 0.0);
    EXPECT_EQ(curve.position, 0.0);
}

// Deleting an efektor from the list unregisters its callback before its memory
// goes: the engine keeps calling the level and never reaches the deleted one,
// while the one left keeps sending.
TEST(Efektor, DeletingFromTheListStopsItsCallbacksFirst)
{
    SoloHostWindow host;
    EfektorList list(&testBridge(), &host);
    simulated::clear();
    QComboBox *add = list.findChild<QComboBox *>(QStringLiteral("addBox"));
    add->setCurrentIndex(1);
    add->setCurrentIndex(1);
    Efektor *kept = list.sceneEfektors(0)[0];
    Efektor *doomed = list.sceneEfektors(0)[1];
    kept->on_enabledCheckBox_clicked(true);
    doomed->on_enabledCheckBox_clicked(true);
    ASSERT_EQ(simulated::levelsOf(doomed->model()).size(), 1u);

    simulated::run(METERLEVEL_BAR, 4.0, 0.25);
    const size_t bothSending = simulated::engine().sent.size();
    EXPECT_EQ(bothSending, 32u);

    // Only the address is kept: the model goes with its window, and the registry is
    // searched for it as user data.
    void *const doomedModel = doomed->model();
    list.findChild<QListWidget *>(QStringLiteral("efektorListWidget"))->setCurrentRow(1);
    list.findChild<QPushButton *>(QStringLiteral("deleteEfektor"))->click();
    EXPECT_TRUE(simulated::levelsOf(doomedModel).empty());
    simulated::clear();
    simulated::run(METERLEVEL_BAR, 4.25, 0.25);
    EXPECT_EQ(simulated::engine().sent.size(), 16u);
    ASSERT_EQ(list.sceneEfektors(0).size(), 1u);
    EXPECT_EQ(simulated::levelsOf(kept->model()).size(), 1u);
    simulated::clear();
}

// Deleting the whole list (as the main window does before its session) leaves
// no registration behind.
TEST(Efektor, DestroyingTheListUnregistersEveryEfektor)
{
    std::vector<void *> efektors;
    {
        SoloHostWindow host;
        EfektorList list(&testBridge(), &host);
        QComboBox *add = list.findChild<QComboBox *>(QStringLiteral("addBox"));
        for (int item : {1, 2, 3, 1})
            add->setCurrentIndex(item);
        list.setSelectedScene(5);
        add->setCurrentIndex(2);
        for (int s : {0, 4})
            for (Efektor *e : list.sceneEfektors(s))
                efektors.push_back(e->model());
    }
    for (void *e : efektors)
        EXPECT_TRUE(simulated::levelsOf(e).empty());
    EXPECT_TRUE(simulated::engine().callbacks.empty());
}
