// What the timer thread reads of an efektor's settings: one snapshot as the GUI thread last
// published it, never half of one edit and half of the next, while the GUI thread keeps
// editing and the engine keeps calling the model.
#include "curvemodel.h"
#include "functionmodel.h"
#include "../engine/recording_output.h"
#include "midioutput.h"
#include "stepmodel.h"

#include <QString>
#include <QTextStream>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// Channel, number and value of a message, as it left.
using Message = std::tuple<int, int, int>;

struct SnapshotCase
{
    const char *name;
    EfektorModel *(*make)();
    // Two records that differ in every setting the message carries (a curve's nodes too); each
    // yields one message.
    const char *recordA;
    const char *recordB;
    Message fromA;
    Message fromB;
};

void PrintTo(const SnapshotCase &c, std::ostream *os) { *os << c.name; }

// title, enabled, minimum, maximum, waveform (square), divider, number, invert, meter,
// channel, remembered x and y, x and y: a square wave from minimum to maximum.
const char *const functionA = "A 1 20 20 1 1 10 0 0 1 0 0 0 0";
const char *const functionB = "B 1 100 100 1 1 20 0 0 2 0 0 0 0";
// title, enabled, number, step count, steps, current step, channel, time base, two reserved,
// divider, controller mode, x and y.
const char *const stepsA = "A 1 10 3 20 20 20 0 1 1 0 0 1 1 0 0";
const char *const stepsB = "B 1 20 5 100 100 100 100 100 0 2 1 0 0 1 1 0 0";

// title, enabled, number, channel, position, controller mode, speed, trigger, x and y, then
// the nodes (count, then x, y, type each): a flat curve at height y of the editor's 141.
const char *const curveA = "A 1 10 1 0 1 5 0 0 0 2 0 70 1 461 70 1";
const char *const curveB = "B 1 20 2 0 1 5 0 0 0 2 0 14 1 461 14 1";

class TimerThreadSettings : public WithRecordingOutput<::testing::TestWithParam<SnapshotCase>>
{
protected:

    static void read(EfektorModel &model, const char *record)
    {
        QString text = QString::fromLatin1(record);
        QTextStream in(&text);
        model.read(&in);
    }

    std::vector<Message> sent() const
    {
        std::vector<Message> messages;
        for (int i = 0; i < midioutput_recorded_count(out); ++i) {
            MidiRecordedMsg_t m;
            midioutput_get_recorded(out, i, &m);
            messages.emplace_back(m.bytes[0] & 0x0F, m.bytes[1], m.bytes[2]);
        }
        return messages;
    }

};

TEST_P(TimerThreadSettings, EveryMessageComesFromOneWholeSnapshot)
{
    const SnapshotCase &c = GetParam();
    std::unique_ptr<EfektorModel> model(c.make());
    read(*model, c.recordA);

    // The engine's side: callbacks one after the other, each with its round's sink.
    // Both run until each has done its share while the other was at work.
    std::atomic<bool> editing{true};
    std::atomic<long> calls{0};
    std::thread timer([&] {
        for (long k = 0; editing.load() || k < 2000; ++k) {
            tc_sink round{out, k * 0.001};
            EfektorModel::phaseReceiver(model.get(), double(k), &round);
            calls.store(k + 1);
            // On a busy machine both threads may share one core: give the edits their turns.
            std::this_thread::yield();
        }
    });
    while (calls.load() == 0)
        std::this_thread::yield();
    const long callsBefore = calls.load();
    for (int edit = 0; edit < 2000 || calls.load() < callsBefore + 20000; ++edit) {
        read(*model, edit % 2 ? c.recordA : c.recordB);
        std::this_thread::yield();
    }
    editing = false;
    timer.join();

    const std::vector<Message> messages = sent();
    ASSERT_GT(messages.size(), 1000u);
    std::set<Message> kinds;
    for (const Message &m : messages) {
        ASSERT_TRUE(m == c.fromA || m == c.fromB) << "channel " << std::get<0>(m) << ", number " << std::get<1>(m)
                                                  << ", value " << std::get<2>(m) << " mixes two edits";
        kinds.insert(m);
    }
    EXPECT_EQ(kinds.size(), 2u) << "the edits did not reach the timer thread";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TimerThreadSettings,
    ::testing::Values(SnapshotCase{"Function", [] { return static_cast<EfektorModel *>(new FunctionModel(nullptr, 0)); },
                                   functionA, functionB, Message{1, 10, 20}, Message{2, 20, 100}},
                      SnapshotCase{"Step", [] { return static_cast<EfektorModel *>(new StepModel(nullptr, 0)); },
                                   stepsA, stepsB, Message{1, 10, 20}, Message{2, 20, 100}},
                      SnapshotCase{"Curve", [] { return static_cast<EfektorModel *>(new CurveModel(nullptr, 0)); },
                                   curveA, curveB, Message{1, 10, 63}, Message{2, 20, 114}}),
    [](const auto &info) { return std::string(info.param.name); });

// A model is plain data until its scene is entered: reading a record, copying it or
// changing its level registers nothing, and only entering its scene does.
struct CountingEngine : EfektorEngine
{
    void registerPhase(MeterLevelID level, void *, tc_phase_cb_fn) override { levels.push_back(level); }
    void unregisterPhase(void *) override { ++unregistered; }
    void sendMidi(int, int, int, int) override {}
    std::vector<MeterLevelID> levels;
    int unregistered = 0;
};

TEST(EfektorRegistration, OnlyEnteringTheSceneRegisters)
{
    CountingEngine engine;
    {
        FunctionModel wave(&engine, 3);
        QString text = QString::fromLatin1(functionB);
        QTextStream in(&text);
        wave.read(&in);
        wave.setMeter(METERLEVEL_BEAT);
        FunctionModel copy(wave);
        EXPECT_TRUE(engine.levels.empty()) << "registered before its scene was entered";

        wave.unpark();
        wave.unpark();
        EXPECT_EQ(engine.levels, std::vector<MeterLevelID>{METERLEVEL_BEAT}) << "one registration per entry";
        wave.setMeter(METERLEVEL_BAR);
        EXPECT_EQ(engine.levels, (std::vector<MeterLevelID>{METERLEVEL_BEAT, METERLEVEL_BAR}));
        EXPECT_EQ(engine.unregistered, 1) << "the old level's callback stays";
        wave.park();
        EXPECT_EQ(engine.unregistered, 2);
        EXPECT_FALSE(wave.isRegistered());
    }
    EXPECT_EQ(engine.unregistered, 2) << "a model that is not registered has nothing to unregister";
}

} // namespace
