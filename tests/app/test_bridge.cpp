// The bridge over a real engine on the rig: the poll's signals as the engine runs, test
// notes, and a start without any MIDI port.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "apprig.h"
#include "audiointerface.h"
#include "qtempocore.h"

namespace {

// One poll as the listeners saw it, in the order the signals came.
struct PollRecord
{
    std::vector<const char *> order;
    double barPhase = -1, barFull = -1, beatPhase = -1, beatFull = -1;
    bool barTick = false, beatTick = false;
};

TEST(Bridge, PollSignalsFollowTheRunningEngine)
{
    apptest::EngineRig rig;
    ASSERT_TRUE(rig.startOnClickTrack(120, 20));
    QTempocore &bridge = rig.bridge();

    std::vector<PollRecord> polls;
    auto current = [&]() -> PollRecord & { return polls.back(); };
    QObject::connect(&bridge, &QTempocore::barPhase, [&](double p) {
        polls.emplace_back();
        current().order.push_back("barPhase");
        current().barPhase = p;
    });
    QObject::connect(&bridge, &QTempocore::beatPhase, [&](double p) {
        current().order.push_back("beatPhase");
        current().beatPhase = p;
    });
    QObject::connect(&bridge, &QTempocore::tatumPhase, [&](double) { current().order.push_back("tatumPhase"); });
    QObject::connect(&bridge, &QTempocore::audioLevelChange, [&](int) { current().order.push_back("level"); });
    QObject::connect(&bridge, &QTempocore::barFullPhase, [&](double p) {
        current().order.push_back("barFull");
        current().barFull = p;
    });
    QObject::connect(&bridge, &QTempocore::beatFullPhase, [&](double p) {
        current().order.push_back("beatFull");
        current().beatFull = p;
    });
    QObject::connect(&bridge, &QTempocore::tatumFullPhase, [&](double) { current().order.push_back("tatumFull"); });
    QObject::connect(&bridge, &QTempocore::nonBeatynessChange, [&](double) { current().order.push_back("nbt"); });
    QObject::connect(&bridge, &QTempocore::bar, [&](bool on) {
        EXPECT_TRUE(on);
        current().order.push_back("bar");
        current().barTick = true;
    });
    QObject::connect(&bridge, &QTempocore::beat, [&](bool on) {
        EXPECT_TRUE(on);
        current().order.push_back("beat");
        current().beatTick = true;
    });
    QObject::connect(&bridge, &QTempocore::tatum, [&](bool) { current().order.push_back("tatum"); });

    bridge.startProcessing();
    apptest::spin(8);
    bridge.stopProcessing();
    ASSERT_GT(polls.size(), 150u);  // 30 ms polls over 8 s

    // The phases move at every poll of a running engine; the level, the non-beatyness and
    // the ticks come only when they change, in their places.
    const std::vector<const char *> fixed{"barPhase", "beatPhase", "tatumPhase"};
    const std::vector<const char *> tail{"level", "barFull", "beatFull", "tatumFull", "nbt", "bar", "beat", "tatum"};
    int beatTicks = 0;
    for (std::size_t i = 1; i < polls.size(); ++i) {
        const PollRecord &p = polls[i];
        ASSERT_GE(p.order.size(), fixed.size() + 3);
        for (std::size_t k = 0; k < fixed.size(); ++k)
            ASSERT_STREQ(p.order[k], fixed[k]) << "poll " << i;
        std::size_t t = 0;
        for (std::size_t k = fixed.size(); k < p.order.size(); ++k) {
            while (t < tail.size() && std::string(tail[t]) != p.order[k])
                ++t;
            ASSERT_LT(t, tail.size()) << "poll " << i << ": " << p.order[k] << " out of order";
        }
        EXPECT_EQ(std::count(p.order.begin(), p.order.end(), std::string("tatumFull")), 1) << "poll " << i;
        EXPECT_NEAR(p.barPhase, std::fmod(p.barFull, 1.0), 1e-12);
        EXPECT_NEAR(p.beatPhase, std::fmod(p.beatFull, 1.0), 1e-12);
        EXPECT_EQ(p.barTick, int(p.barFull) != int(polls[i - 1].barFull)) << "poll " << i;
        EXPECT_EQ(p.beatTick, int(p.beatFull) != int(polls[i - 1].beatFull)) << "poll " << i;
        beatTicks += p.beatTick;
    }
    // Phases run: the beat level ticked during these 8 seconds.
    EXPECT_GT(beatTicks, 3);
}

// A stopped engine (as between two streams) stands still: after the first poll has told
// the listeners where it stands, further polls tell them nothing.
TEST(Bridge, PollOfAStillEngineEmitsNothing)
{
    apptest::EngineRig rig;
    ASSERT_TRUE(rig.start());
    QTempocore &bridge = rig.bridge();
    bridge.StopTempocore();
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (auto signal : {&QTempocore::barPhase, &QTempocore::beatPhase, &QTempocore::tatumPhase,
                        &QTempocore::barFullPhase, &QTempocore::beatFullPhase, &QTempocore::tatumFullPhase,
                        &QTempocore::nonBeatynessChange})
        spies.push_back(std::make_unique<QSignalSpy>(&bridge, signal));
    for (auto signal : {&QTempocore::bar, &QTempocore::beat, &QTempocore::tatum})
        spies.push_back(std::make_unique<QSignalSpy>(&bridge, signal));
    QSignalSpy level(&bridge, &QTempocore::audioLevelChange);
    QSignalSpy polled(&bridge, &QTempocore::polled);

    bridge.updateOutputs();
    EXPECT_EQ(level.count(), 1);  // the first level always goes out
    level.clear();
    for (auto &spy : spies)
        spy->clear();
    for (int i = 0; i < 3; ++i)
        bridge.updateOutputs();

    EXPECT_EQ(level.count(), 0);
    for (auto &spy : spies)
        EXPECT_EQ(spy->count(), 0) << spy->signal().toStdString();
    EXPECT_EQ(polled.count(), 4);
}

TEST(Bridge, TestNoteOfUnknownLevelSendsNothing)
{
    apptest::EngineRig rig;
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.midi().waitForConnection(5));
    rig.bridge().sendMidiTestNote(static_cast<QTempocore::MeterLevel>(3));
    rig.bridge().sendMidiTestNote(QTempocore::Tatum);
    ASSERT_TRUE(rig.midi().waitForMessages(2, 2));
    apptest::spin(0.1);
    const std::vector<rig::MidiMessage> got = rig.midi().messages();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes[1], 66);
}

// No MIDI port anywhere: the session runs with MIDI off and says so; the saved port is
// taken on its own once it appears, and the notice goes.
TEST(Bridge, WithoutMidiPortRunsAndTakesTheSavedPortOnceItAppears)
{
    rig::JackServer server;
    QTempocore bridge;
    ASSERT_TRUE(bridge.init());
    EXPECT_TRUE(bridge.startedWithoutMidiPort());
    ASSERT_NE(bridge.getEngine(), nullptr);
    ASSERT_NE(bridge.getAudioInterface(), nullptr);
    EXPECT_TRUE(bridge.getAudioInterface()->getAudioDevList()->contains("system"));
    EXPECT_FALSE(bridge.selectMidiDev(0));
    EXPECT_EQ(bridge.getMidiDevIndex(), -1);
    std::vector<QString> notices;
    QObject::connect(&bridge, &QTempocore::midiOutputStateChanged,
                     [&](int, const QString &message) { notices.push_back(message); });
    bridge.checkMidiOutput();
    EXPECT_EQ(bridge.getMidiOutputState(), QTempocore::MidiNoPort);
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back(), "no MIDI output");

    rig::MidiMonitor monitor("kv-bridge-late");
    bridge.setWantedMidiPort(QString::fromStdString(monitor.portName()));
    bridge.checkMidiOutput();
    EXPECT_EQ(bridge.getMidiDevIndex(), 0);
    EXPECT_EQ(bridge.getMidiPortName().toStdString(), monitor.portName());
    EXPECT_EQ(bridge.getMidiOutputState(), QTempocore::MidiOk);
    EXPECT_TRUE(notices.back().isEmpty());
}

} // namespace
