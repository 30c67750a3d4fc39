// The init efektor: its window, its message on scene entry and from "Send",
// and its record. MIDI goes to the simulated engine under the real session.
#include "support/efektor_test_bridge.h"
#include "support/kind_models.h"
#include "efektortestsupport.h"

#include "initefektor.h"
#include "projectrecord.h"

#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// One sent MIDI message as plain numbers, with the channel counted from 0. {1, 2, 7, 100} is
// controller 7 set to 100 on the channel that the window shows as 3; a first number of 0 means a
// note.
struct Sent
{
    int kind, channel, number, value;
    bool operator==(const Sent &o) const
    {
        return kind == o.kind && channel == o.channel && number == o.number && value == o.value;
    }
};

// Lets a failed comparison print the messages as numbers; GoogleTest would otherwise dump their
// bytes.
std::ostream &operator<<(std::ostream &os, const Sent &s)
{
    return os << "{" << s.kind << ", " << s.channel << ", " << s.number << ", " << s.value << "}";
}

// Drains the engine's list: each call returns what was sent since the last clearing and empties
// it. An expectation therefore sees new messages only, and a bare call throws away those from the
// setup.
std::vector<Sent> sent()
{
    std::vector<Sent> out;
    for (const simulated::Message &m : simulated::engine().sent)
        out.push_back({m.kind != 0, m.channel, m.number, m.value});
    simulated::clear();
    return out;
}

QSpinBox *spin(InitEfektor &e, const char *name)
{
    return childNamed<QSpinBox>(&e, name);
}

// The window set as a user would: "Ctrl" or "Note", channel as shown, number, value.
void configure(InitEfektor &e, bool controller, int channelShown, int number, int value)
{
    QPushButton *note = childNamed<QPushButton>(&e, "noteButton");
    // A click toggles the button, so it is made only when the state differs. Asking for the same
    // kind twice leaves it alone.
    if (note->isChecked() != controller)
        note->click();
    // The box counts channels from 1 and the message from 0, so 3 here becomes initChannel 2.
    spin(e, "chanSpinBox")->setValue(channelShown);
    spin(e, "portSpinBox")->setValue(number);
    spin(e, "valueSpinBox")->setValue(value);
}

// Holds a list in a host window over the shared simulated engine. `host` is declared before `list`
// because the list is given its address: it is built first and destroyed last. The engine outlives
// the fixture, so its messages are cleared at both ends.
struct InitFixture
{
    InitFixture() : list(&testBridge(), &host) { simulated::clear(); }
    ~InitFixture() { simulated::clear(); }

    InitEfektor *add()
    {
        // Choosing this entry makes the list append an init efektor to the current scene, so the
        // new one is the last there. The unchecked cast below depends on the index matching that
        // type.
        list.findChild<QComboBox *>(QStringLiteral("addBox"))->setCurrentIndex(4);
        return static_cast<InitEfektor *>(list.sceneEfektors(list.currentSceneIndex()).back());
    }

    SoloHostWindow host;
    EfektorList list;
};

} // namespace

TEST(InitEfektor, StartsDisabledAsANoteWithItsNumberShown)
{
    InitEfektor e(kindModel<InitModel>(&testBridge(), 12), nullptr);
    EXPECT_EQ(e.efektorType, Efektor::InitType);
    EXPECT_EQ(e.initEnabled, 0);
    EXPECT_EQ(e.initKind, 0);
    EXPECT_EQ(e.initChannel, 0);
    EXPECT_EQ(e.initNumber, 12);
    EXPECT_EQ(e.initValue, 0);
    EXPECT_EQ(e.outputNumber(), 12);
    EXPECT_EQ(spin(e, "portSpinBox")->value(), 12);
    EXPECT_EQ(spin(e, "chanSpinBox")->value(), 1);
    EXPECT_EQ(childNamed<QPushButton>(&e, "noteButton")->text(), "Note");
    EXPECT_FALSE(childNamed<QCheckBox>(&e, "enabledCheckBox")->isChecked());
    EXPECT_EQ(childNamed<QPushButton>(&e, "pushButton")->text(), "Send");

    // A scene using every number leaves 128, which no message can carry.
    InitEfektor full(kindModel<InitModel>(&testBridge(), 128), nullptr);
    EXPECT_EQ(full.initNumber, 127);
}

TEST(InitEfektor, WindowControlsSetTheMessage)
{
    InitEfektor e(kindModel<InitModel>(&testBridge(), 0), nullptr);
    configure(e, true, 3, 7, 100);
    EXPECT_EQ(e.initKind, 1);
    EXPECT_EQ(childNamed<QPushButton>(&e, "noteButton")->text(), "Ctrl");
    EXPECT_EQ(e.initChannel, 2);
    EXPECT_EQ(e.initNumber, 7);
    EXPECT_EQ(e.initValue, 100);
    configure(e, false, 16, 127, 0);
    EXPECT_EQ(e.initKind, 0);
    EXPECT_EQ(childNamed<QPushButton>(&e, "noteButton")->text(), "Note");
    EXPECT_EQ(e.initChannel, 15);

    // The user's click and the list's call keep the flag and the box together.
    QCheckBox *box = childNamed<QCheckBox>(&e, "enabledCheckBox");
    box->click();
    EXPECT_EQ(e.initEnabled, 1);
    e.setWasEnabled();
    EXPECT_TRUE(e.wasEnabled);
    e.on_enabledCheckBox_clicked(false);
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(e.initEnabled, 0);
    e.setWasEnabled();
    EXPECT_FALSE(e.wasEnabled);
}

TEST(InitEfektor, SendsOnSceneChangeOnlyWhenEnabledAndFromSendAlways)
{
    InitEfektor e(kindModel<InitModel>(&testBridge(), 0), nullptr);
    configure(e, true, 3, 7, 100);
    simulated::clear();
    e.sceneChange();
    EXPECT_TRUE(sent().empty());
    childNamed<QPushButton>(&e, "pushButton")->click();
    EXPECT_EQ(sent(), std::vector<Sent>({{1, 2, 7, 100}}));
    e.on_enabledCheckBox_clicked(true);
    e.sceneChange();
    EXPECT_EQ(sent(), std::vector<Sent>({{1, 2, 7, 100}}));
    configure(e, false, 1, 60, 90);
    e.sceneChange();
    EXPECT_EQ(sent(), std::vector<Sent>({{0, 0, 60, 90}}));
}

TEST(InitEfektor, EnteringItsSceneSendsEveryTimeLeavingAndSoloDoNot)
{
    InitFixture f;
    f.list.setSelectedScene(2);
    InitEfektor *init = f.add();
    InitEfektor *other = f.add();
    configure(*init, true, 3, 7, 100);
    init->on_enabledCheckBox_clicked(true);
    sent();

    f.list.findChild<QPushButton *>(QStringLiteral("sceneButton_1"))->click();
    EXPECT_TRUE(sent().empty());
    for (int round = 0; round < 2; ++round) {
        f.list.findChild<QPushButton *>(QStringLiteral("sceneButton_2"))->click();
        EXPECT_EQ(sent(), std::vector<Sent>({{1, 2, 7, 100}})) << "entry " << round;
    }

    // Solo on the other one silences the init efektor; ending solo re-enables it without a send.
    f.list.findChild<QListWidget *>(QStringLiteral("efektorListWidget"))->setCurrentRow(1);
    f.list.setSolo(1);
    EXPECT_EQ(init->initEnabled, 0);
    EXPECT_EQ(other->initEnabled, 1);
    f.list.removeSolo();
    EXPECT_EQ(init->initEnabled, 1);
    EXPECT_EQ(other->initEnabled, 0);
    EXPECT_TRUE(sent().empty());
}

TEST(InitEfektor, LoadingAProjectSendsTheCurrentScenesEnabledMessagesOnce)
{
    const QByteArray project = "Save format version: 1\n3\n1\n"
                               "3\n0\nOther_scene\n1\n1\n0\n1\n1\n0\n0\nEND_EFEKTOR\n"
                               "3\n1\nOn\n1\n1\n4\n20\n30\n0\n0\nEND_EFEKTOR\n"
                               "3\n1\nOff\n0\n1\n5\n21\n31\n0\n0\nEND_EFEKTOR\n";
    InitFixture f;
    ProjectStream stream(project);
    EXPECT_TRUE(f.list.project().load(stream).clean());
    EXPECT_EQ(sent(), std::vector<Sent>({{1, 4, 20, 30}}));
}

TEST(InitEfektor, RecordIsEightLinesAndLoadsBackIntoFieldsAndWidgets)
{
    InitEfektor e(kindModel<InitModel>(&testBridge(), 0), nullptr);
    configure(e, true, 3, 7, 100);
    e.on_enabledCheckBox_clicked(true);
    e.setWindowTitle(QStringLiteral("Bank select"));
    e.move(300, 40);
    const QString record = recordOf(e);
    EXPECT_EQ(record, QStringLiteral("Bank_select\n1\n1\n2\n7\n100\n%1\n%2\n").arg(e.x()).arg(e.y()));

    QString text = record;
    QTextStream stream(&text);
    InitEfektor loaded(kindModel<InitModel>(&testBridge(), 55, &stream), nullptr);
    InitEfektor copy(copiedModel<InitModel>(&testBridge(), loaded), nullptr);
    for (InitEfektor *r : {&loaded, &copy}) {
        SCOPED_TRACE(r == &loaded ? "loaded" : "copied");
        EXPECT_EQ(r->windowTitle(), "Bank select");
        EXPECT_EQ(r->initEnabled, 1);
        EXPECT_TRUE(childNamed<QCheckBox>(r, "enabledCheckBox")->isChecked());
        EXPECT_EQ(r->initKind, 1);
        EXPECT_TRUE(childNamed<QPushButton>(r, "noteButton")->isChecked());
        EXPECT_EQ(childNamed<QPushButton>(r, "noteButton")->text(), "Ctrl");
        EXPECT_EQ(r->initChannel, 2);
        EXPECT_EQ(spin(*r, "chanSpinBox")->value(), 3);
        EXPECT_EQ(r->initNumber, 7);
        EXPECT_EQ(spin(*r, "portSpinBox")->value(), 7);
        EXPECT_EQ(r->initValue, 100);
        EXPECT_EQ(spin(*r, "valueSpinBox")->value(), 100);
    }
    EXPECT_EQ(loaded.pos(), e.pos());
    EXPECT_EQ(stream.status(), QTextStream::Ok);
}
