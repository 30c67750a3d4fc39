// The sequencer through its own functions, with test consumers on their real
// threads.  Sample values are their running index, so every received
// stretch shows exactly which samples arrived.
#include "engine_test_support.h"
#include "sequencer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sys/syscall.h>
#include <unistd.h>
#include <condition_variable>
#include <future>
#include <list>

namespace {

const double sampleRate = 44100.0;

struct Stretch {
    long first;    // running index of the first sample
    int count;
    double time;   // consumer time handed to the callback
};

// A consumer that records what it receives.  It can be told to hold on to
// its next call until released, to play a consumer that lags behind.
class RecordingConsumer {
public:
    static int callback(const float *samples, int count, void *udata, double time)
    {
        return static_cast<RecordingConsumer *>(udata)->receive(samples, count, time);
    }

    void holdNextCall()
    {
        std::lock_guard<std::mutex> hold(lock);
        holdNext = true;
    }
    void waitUntilHeld()
    {
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(5), [this] { return holding; }));
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            holding = false;
        }
        changed.notify_all();
    }
    void returnOnNextCall(int value)
    {
        std::lock_guard<std::mutex> hold(lock);
        result = value;
    }
    long samplesReceived() const
    {
        std::lock_guard<std::mutex> hold(lock);
        return received;
    }
    std::vector<Stretch> stretches() const
    {
        std::lock_guard<std::mutex> hold(lock);
        return kept;
    }
    // Running indices of every received sample, in arrival order.
    std::vector<long> indices() const
    {
        std::lock_guard<std::mutex> hold(lock);
        return values;
    }
    int callDelayMs = 0;

private:
    int receive(const float *samples, int count, double time)
    {
        std::unique_lock<std::mutex> hold(lock);
        kept.push_back({(long)samples[0], count, time});
        for (int i = 0; i < count; i++)
            values.push_back((long)samples[i]);
        received += count;
        if (holdNext) {
            holdNext = false;
            holding = true;
            changed.notify_all();
            changed.wait(hold, [this] { return !holding; });
        }
        hold.unlock();
        if (callDelayMs)
            sequencer_sleep_ms(callDelayMs);
        return result;
    }

    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<Stretch> kept;
    std::vector<long> values;
    long received = 0;
    bool holdNext = false;
    bool holding = false;
    int result = 0;
};

// Writes numbered blocks, by default stamped with the stream time of their
// first sample after `streamStart`.
struct Feeder {
    Sequencer_t *seq = nullptr;
    double streamStart = 0.0;
    long next = 0;
    std::vector<long> accepted;

    double rate = sampleRate;

    int write(unsigned count = 128) { return writeAt(streamStart + next / rate, count); }
    int writeAt(double time, unsigned count = 128)
    {
        std::vector<float> block(count);
        for (unsigned i = 0; i < count; i++)
            block[i] = (float)(next + i);
        int result = sequencer_audio_cb(block.data(), count, seq, time);
        if (result == 0)
            for (unsigned i = 0; i < count; i++)
                accepted.push_back(next + i);
        next += count;
        return result;
    }
    // Writes one block and waits until the consumer has taken everything.
    // Writes one block and waits until the consumer's read position (what the
    // writer checks, advanced only after the callback returns) has passed it.
    void writeConsumed(RecordingConsumer &consumer)
    {
        ASSERT_EQ(0, write());
        const uint64_t written = seq->writeTotal.load();
        ASSERT_TRUE(eventually([&] {
            for (const AudioConsumer &slot : seq->consumers)
                if (slot.udata == &consumer && slot.readTotal.load() >= written)
                    return true;
            return false;
        }));
    }
};

class SequencerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        seq = sequencer_init();
        ASSERT_NE(nullptr, seq);
        feeder.seq = seq;
    }
    void TearDown() override { sequencer_close(seq); }
    // Consumers live in the fixture, so their threads (stopped when the
    // sequencer closes in TearDown) never outlive them.
    RecordingConsumer &newConsumer() { return consumers.emplace_back(); }
    void add(RecordingConsumer &consumer)
    {
        ASSERT_EQ(0, sequencer_audio_cons_add(seq, RecordingConsumer::callback, &consumer));
    }

    LogCapture log;
    std::list<RecordingConsumer> consumers;
    Sequencer_t *seq = nullptr;
    Feeder feeder;
};

// Wake-ups of a thread of this process so far (its voluntary context switches).
long threadWakeUps(long tid)
{
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

// A stream written in real time, in blocks of 128 samples, each written when the stream
// clock reaches its time (as the audio server calls the writer): the consumer takes its
// samples in batches of about 23 ms and should sleep once per batch, not once per block
// it waits for.
TEST_F(SequencerTest, ConsumerOfARunningStreamSleepsAboutOncePerBatch)
{
    static const auto origin = std::chrono::steady_clock::now();
    sequencer_register_gettime_cb(seq, nullptr, [](void *) {
        return (float)std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count();
    });
    struct Taker {
        std::atomic<long> tid{0};
        std::atomic<long> calls{0};
        static int take(const float *, int, void *udata, double)
        {
            Taker *self = static_cast<Taker *>(udata);
            self->tid.store((long)syscall(SYS_gettid));
            self->calls.fetch_add(1);
            return 0;
        }
    };
    static Taker taker;  // outlives the consumer thread, which the fixture stops
    taker.tid.store(0);
    taker.calls.store(0);
    ASSERT_EQ(0, sequencer_audio_cons_add(seq, &Taker::take, &taker));

    const double block = 128 / sampleRate;
    const auto startedAt = std::chrono::steady_clock::now() - origin;
    const double start = std::chrono::duration<double>(startedAt).count();
    std::vector<float> samples(128, 0.0f);
    long firstWakeUps = -1, firstCalls = 0;
    for (int k = 0; k < 700; k++) {
        const double time = start + k * block;
        std::this_thread::sleep_until(origin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                   std::chrono::duration<double>(time)));
        ASSERT_EQ(0, sequencer_audio_cb(samples.data(), 128, seq, time));
        if (k == 50) {
            ASSERT_NE(0, taker.tid.load()) << "the consumer took nothing in 50 blocks";
            firstWakeUps = threadWakeUps(taker.tid.load());
            firstCalls = taker.calls.load();
        }
    }
    const long wakeUps = threadWakeUps(taker.tid.load()) - firstWakeUps;
    const long batches = taker.calls.load() - firstCalls;
    ASSERT_GT(batches, 50);
    EXPECT_LT((double)wakeUps / (double)batches, 1.5) << wakeUps << " wake-ups for " << batches << " batches";
}

TEST_F(SequencerTest, ConsumerThatKeepsUpGetsEveryBlockInOrderAcrossManyLaps)
{
    RecordingConsumer &consumer = newConsumer();
    add(consumer);
    for (int block = 0; block < 3 * 128 + 5; block++)
        feeder.writeConsumed(consumer);
    EXPECT_EQ(feeder.accepted, consumer.indices());
    EXPECT_FALSE(log.contains("Dropping audio, processing thread 0 too slow"));
}

// One consumer held in its callback lags; the other keeps up.  The writer
// takes 127 blocks behind the lagging one, drops the next whole block for
// both, and never overwrites what the lagging one has not read.
TEST_F(SequencerTest, LaggingConsumerMakesTheWriterDropWholeBlocks)
{
    RecordingConsumer &quick = newConsumer(), &lagging = newConsumer();
    add(quick);
    add(lagging);
    lagging.holdNextCall();
    feeder.writeConsumed(quick);
    lagging.waitUntilHeld();
    for (int block = 1; block < 127; block++)
        feeder.writeConsumed(quick);
    const int writePosBeforeDrop = sequencer_write_pos(seq);
    EXPECT_EQ(127 * 128, writePosBeforeDrop);

    EXPECT_EQ(1, feeder.write());
    EXPECT_EQ(writePosBeforeDrop, sequencer_write_pos(seq));
    // The writer only counts the drop; the consumer that keeps up logs it
    // when it next looks, while the lagging one is still held.
    EXPECT_TRUE(eventually([&] { return log.contains("Dropping audio, processing thread 1 too slow"); }));
    EXPECT_EQ(1, log.occurrences("Dropping audio, processing thread 1 too slow"));
    EXPECT_FALSE(log.contains("Dropping audio, processing thread 0 too slow"));

    lagging.release();
    ASSERT_TRUE(eventually([&] { return lagging.samplesReceived() == 127 * 128; }));
    ASSERT_EQ(0, feeder.write());
    long total = (long)feeder.accepted.size();
    ASSERT_TRUE(eventually([&] {
        return lagging.samplesReceived() == total && quick.samplesReceived() == total;
    }));
    EXPECT_EQ(feeder.accepted, lagging.indices());
    EXPECT_EQ(feeder.accepted, quick.indices());
}

class SequencerAtRate : public SequencerTest, public ::testing::WithParamInterface<double> {};

// The consumer has read up to index 16000 while the writer has wrapped to
// 256: it gets the 384 samples up to the ring's end, then the 256 from index
// 0, each stamped with its own time, counted at the rate of the blocks.
TEST_P(SequencerAtRate, StretchesStopAtTheRingEndAndKeepTheirTimes)
{
    const double rate = GetParam();
    sequencer_set_sample_rate(seq, rate);
    feeder.rate = rate;
    RecordingConsumer &consumer = newConsumer();
    add(consumer);
    feeder.streamStart = 12.5;
    for (int block = 0; block < 124; block++)
        feeder.writeConsumed(consumer);
    consumer.holdNextCall();
    ASSERT_EQ(0, feeder.write());  // samples up to 16000
    consumer.waitUntilHeld();
    for (int block = 0; block < 5; block++)
        ASSERT_EQ(0, feeder.write());
    EXPECT_EQ(256, sequencer_write_pos(seq));
    consumer.release();
    ASSERT_TRUE(eventually([&] { return consumer.samplesReceived() == 16640; }));

    std::vector<Stretch> got = consumer.stretches();
    ASSERT_GE(got.size(), 2u);
    const Stretch &toEnd = got[got.size() - 2];
    const Stretch &fromStart = got.back();
    EXPECT_EQ(16000, toEnd.first);
    EXPECT_EQ(384, toEnd.count);
    EXPECT_NEAR(16000 / rate, toEnd.time, 1e-9);
    EXPECT_EQ(16384, fromStart.first);
    EXPECT_EQ(256, fromStart.count);
    EXPECT_NEAR(16384 / rate, fromStart.time, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Rates, SequencerAtRate, ::testing::Values(44100.0, 48000.0),
                         [](const auto &info) { return "Hz" + std::to_string(int(info.param)); });

// First block at stream time 12.5 s is consumer time 0.  After a stop with
// end time 30 s, a stream clock restarting at 0 continues at 17.5 s.
TEST_F(SequencerTest, TimeOriginIsTheFirstBlockAndContinuesAfterStop)
{
    RecordingConsumer &consumer = newConsumer();
    add(consumer);
    feeder.streamStart = 12.5;
    feeder.writeConsumed(consumer);
    feeder.writeConsumed(consumer);
    for (int block = 2; block < 127; block++)
        feeder.writeConsumed(consumer);
    ASSERT_EQ(0, feeder.writeAt(30.0 - 128 / sampleRate));
    ASSERT_TRUE(eventually([&] { return consumer.samplesReceived() == 128 * 128; }));
    sequencer_stop(seq);
    EXPECT_EQ(0, sequencer_write_pos(seq));
    ASSERT_EQ(0, feeder.writeAt(0.0));
    ASSERT_TRUE(eventually([&] { return consumer.samplesReceived() == 129 * 128; }));

    std::vector<Stretch> got = consumer.stretches();
    EXPECT_DOUBLE_EQ(0.0, got[0].time);
    EXPECT_NEAR(128 / sampleRate, got[1].time, 1e-9);
    EXPECT_NEAR(17.5, got.back().time, 1e-9);
    EXPECT_TRUE(log.contains("Sequencer: stopping sequencer"));
}

// A consumer returning non-zero ends only its own thread, and its slot no
// longer holds the writer back once the ring has filled behind it.
TEST_F(SequencerTest, ConsumerReturningNonZeroEndsOnlyItsThread)
{
    RecordingConsumer &quitting = newConsumer(), &staying = newConsumer();
    quitting.returnOnNextCall(2);
    add(quitting);
    add(staying);
    feeder.writeConsumed(staying);
    ASSERT_TRUE(eventually(
        [&] { return log.contains("audio consumer callback returned: 2. Exiting processing thread."); }));
    for (int block = 1; block < 2 * 128; block++)
        feeder.writeConsumed(staying);
    EXPECT_EQ(128, quitting.samplesReceived());
    EXPECT_EQ(feeder.accepted, staying.indices());
    EXPECT_FALSE(log.contains("Dropping audio, processing thread 0 too slow"));
}

// Removing a consumer and adding another (what a restart of the ticker
// does) must not leave a stale slot that makes every later block drop.
TEST_F(SequencerTest, RemovedConsumerNoLongerHoldsBackTheWriter)
{
    RecordingConsumer &first = newConsumer(), &second = newConsumer();
    add(first);
    for (int block = 0; block < 10; block++)
        feeder.writeConsumed(first);
    sequencer_audio_cons_rem(seq, RecordingConsumer::callback, &first);
    EXPECT_TRUE(log.contains("Sequencer: removing sequencer audio callback"));
    add(second);
    const long secondStarts = feeder.next;
    for (int block = 0; block < 2 * 128; block++)
        feeder.writeConsumed(second);
    EXPECT_EQ(10 * 128, first.samplesReceived());
    ASSERT_FALSE(second.stretches().empty());
    EXPECT_EQ(secondStarts, second.stretches().front().first);
    EXPECT_EQ(2 * 128 * 128, second.samplesReceived());
    for (const LoggedLine &line : log.lines())
        EXPECT_EQ(std::string::npos, line.text.find("Dropping audio")) << line.text;
}

// A slow consumer and a thread sitting on the consumers' mutex: every write
// still returns promptly (drops instead of waiting).
TEST_F(SequencerTest, WriterNeverWaitsForConsumersOrTheirMutex)
{
    RecordingConsumer &slow = newConsumer();
    slow.callDelayMs = 20;
    add(slow);
    std::promise<void> mutexTaken, letGo;
    std::thread sitter([&] {
        std::lock_guard<std::mutex> hold(seq->mutex);
        mutexTaken.set_value();
        letGo.get_future().wait();
    });
    mutexTaken.get_future().wait();
    auto writes = std::async(std::launch::async, [&] {
        int dropped = 0;
        for (int block = 0; block < 400; block++)
            dropped += feeder.write();
        return dropped;
    });
    bool finished = writes.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    letGo.set_value();
    sitter.join();
    ASSERT_TRUE(finished) << "the writer waited while a consumer held the mutex";
    EXPECT_GT(writes.get(), 0);
}

TEST_F(SequencerTest, ClockIsTheRegisteredStreamClockUnchanged)
{
    EXPECT_DOUBLE_EQ(0.0, sequencer_get_current_time(seq));
    static float streamTime = 42.25f;
    sequencer_register_gettime_cb(seq, &streamTime, [](void *udata) { return *static_cast<float *>(udata); });
    EXPECT_DOUBLE_EQ(42.25, sequencer_get_current_time(seq));
}

TEST_F(SequencerTest, BlocksThatCanNeverFitAreRefused)
{
    RecordingConsumer &consumer = newConsumer();
    add(consumer);
    EXPECT_EQ(1, feeder.write(SEQUENCER_RING_LENGTH));
    EXPECT_EQ(0, sequencer_write_pos(seq));
}

}  // namespace
