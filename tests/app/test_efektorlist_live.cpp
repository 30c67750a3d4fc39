// The efektor list on the real engine: a click track on a private JACK server
// drives the meter while efektors are added and deleted under running callbacks.
#include "apprig.h"
#include "audiointerface.h"
#include "efektor.h"
#include "efektorlist.h"
#include "efektortestsupport.h"
#include "session.h"

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <set>

namespace {

// Function efektors send one Control Change on channel 1 per callback; the
// controller number tells which efektor sent it.
std::multiset<int> controllers(const std::vector<rig::MidiMessage> &messages)
{
    std::multiset<int> numbers;
    for (const rig::MidiMessage &m : messages)
        if (m.bytes.size() == 3 && m.bytes[0] == 0xB0)
            numbers.insert(m.bytes[1]);
    return numbers;
}

} // namespace

TEST(EfektorListOnTheEngine, DeletingWhileCallbacksRunStopsThemBeforeTheWindowGoes)
{
    apptest::EngineRig rig;
    ASSERT_TRUE(rig.startOnClickTrack(120, 40));
    Session &session = rig.session();

    SoloHostWindow host;
    EfektorList list(&session, &host);
    QComboBox *add = listwidgets::addBox(list);
    QListWidget *rows = listwidgets::rows(list);
    QPushButton *deleteButton = listwidgets::deleteButton(list);

    add->setCurrentIndex(1);
    Efektor *kept = list.sceneEfektors(0)[0];
    kept->on_enabledCheckBox_clicked(true);
    ASSERT_EQ(kept->outputNumber(), 20);
    ASSERT_TRUE(apptest::waitFor([&] { return controllers(rig.midi().takeNew()).count(20) > 0; }, 20))
        << "the function efektor never received a bar callback";

    // Each round adds an efektor on controller 21, lets it send, and deletes it
    // while the timer thread keeps calling the level.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        add->setCurrentIndex(1);
        Efektor *doomed = list.sceneEfektors(0).back();
        ASSERT_EQ(doomed->outputNumber(), 21);
        doomed->on_enabledCheckBox_clicked(true);
        ASSERT_TRUE(apptest::waitFor([&] { return controllers(rig.midi().takeNew()).count(21) > 0; }, 5));

        rows->setCurrentRow(1);
        deleteButton->click();
        ASSERT_EQ(list.sceneEfektors(0).size(), 1u);
        // Messages already on their way arrive within the MIDI output's lead (a JACK
        // period and 10 ms) and a period more; a slow machine takes longer.
        apptest::spin(0.15);
        rig.midi().takeNew();
        apptest::spin(0.3);
        const std::multiset<int> after = controllers(rig.midi().takeNew());
        EXPECT_EQ(after.count(21), 0u);
        EXPECT_GT(after.count(20), 0u);
    }
}
