// The session over a real engine on the rig: the poll's signals as the engine runs, test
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
#include "session.h"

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
    Session &session = rig.session();

    std::vector<PollRecord> polls;
    auto current = [&]() -> PollRecord & { return polls.back(); };
    QObject::connect(&session, &Session::barPhase, [&](double p) {
        polls.emplace_back();
        current().order.push_back("barPhase");
        current().barPhase = p;
    });
    QObject::connect(&session, &Session::beatPhase, [&](double p) {
        current().order.push_back("beatPhase");
        current().beatPhase = p;
    });
    QObject::connect(&session, &Session::tatumPhase, [&](double) { current().order.push_back("tatumPhase"); });
    QObject::connect(&session, &Session::audioLevelChange, [&](int) { current().order.push_back("level"); });
    QObject::connect(&session, &Session::barFullPhase, [&](double p) {
        current().order.push_back("barFull");
        current().barFull = p;
    });
    QObject::connect(&session, &Session::beatFullPhase, [&](double p) {
        current().order.push_back("beatFull");
        current().beatFull = p;
    });
    QObject::connect(&session, &Session::tatumFullPhase, [&](double) { current().order.push_back("tatumFull"); });
    QObject::connect(&session, &Session::inputLevelDbChange, [&](double) { current().order.push_back("nbt"); });
    QObject::connect(&session, &Session::bar, [&](bool on) {
        EXPECT_TRUE(on);
        current().order.push_back("bar");
        current().barTick = true;
    });
    QObject::connect(&session, &Session::beat, [&](bool on) {
        EXPECT_TRUE(on);
        current().order.push_back("beat");
        current().beatTick = true;
    });
    QObject::connect(&session, &Session::tatum, [&](bool) { current().order.push_back("tatum"); });

    session.startProcessing();
    apptest::spin(8);
    session.stopProcessing();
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
    Session &session = rig.session();
    session.stopEngine();
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (auto signal : {&Session::barPhase, &Session::beatPhase, &Session::tatumPhase,
                        &Session::barFullPhase, &Session::beatFullPhase, &Session::tatumFullPhase,
                        &Session::inputLevelDbChange})
        spies.push_back(std::make_unique<QSignalSpy>(&session, signal));
    for (auto signal : {&Session::bar, &Session::beat, &Session::tatum})
        spies.push_back(std::make_unique<QSignalSpy>(&session, signal));
    QSignalSpy level(&session, &Session::audioLevelChange);
    QSignalSpy polled(&session, &Session::polled);

    session.updateOutputs();
    EXPECT_EQ(level.count(), 1);  // the first level always goes out
    level.clear();
    for (auto &spy : spies)
        spy->clear();
    for (int i = 0; i < 3; ++i)
        session.updateOutputs();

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
    rig.session().sendMidiTestNote(static_cast<Session::MeterLevel>(3));
    rig.session().sendMidiTestNote(Session::Tatum);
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
    Session session;
    ASSERT_TRUE(session.init());
    EXPECT_TRUE(session.startedWithoutMidiPort());
    ASSERT_NE(session.getEngine(), nullptr);
    ASSERT_NE(session.getAudioInterface(), nullptr);
    EXPECT_TRUE(session.getAudioInterface()->getAudioDevList()->contains("system"));
    EXPECT_FALSE(session.selectMidiDev(0));
    EXPECT_EQ(session.getMidiDevIndex(), -1);
    std::vector<QString> notices;
    QObject::connect(&session, &Session::midiOutputStateChanged,
                     [&](int, const QString &message) { notices.push_back(message); });
    session.checkMidiOutput();
    EXPECT_EQ(session.getMidiOutputState(), Session::MidiNoPort);
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back(), "no MIDI output");

    rig::MidiMonitor monitor("kv-session-late");
    session.setWantedMidiPort(QString::fromStdString(monitor.portName()));
    session.checkMidiOutput();
    EXPECT_EQ(session.getMidiDevIndex(), 0);
    EXPECT_EQ(session.getMidiPortName().toStdString(), monitor.portName());
    EXPECT_EQ(session.getMidiOutputState(), Session::MidiOk);
    EXPECT_TRUE(notices.back().isEmpty());
}

} // namespace
