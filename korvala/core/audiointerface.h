// AudioInterface: the audio input. Lists PortAudio's input devices, opens one as a float
// stream with 128-frame buffers at the device's own rate, mixes the chosen channels to
// mono on the audio thread and hands the blocks to the engine, which brings them to the
// tracker's 44100 Hz. It reports what becomes of its stream to its owner through one
// callback; restarting the engine around a device change is the owner's (Session).
#ifndef AUDIOINTERFACE_H
#define AUDIOINTERFACE_H

#include <QList>
#include <QString>

#include <portaudio.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "tempocore.h"

int portaudioInputCallback(const void *input, void *output, unsigned long frames,
                       const PaStreamCallbackTimeInfo *timeInfo, PaStreamCallbackFlags statusFlags,
                       void *userData);

// Keeps PortAudio's, ALSA's and libjack's start-up chatter off standard error; Korvala's
// own lines are unaffected. Call before the first audio or MIDI library call.
void silenceAudioLibraryNoise();

class AudioInterface
{
public:
    // Tried in this order when a device refuses its own default rate.
    static constexpr double fallbackRates[] = {44100.0, 48000.0, 96000.0, 88200.0, 32000.0, 22050.0};
    static constexpr unsigned long framesPerBuffer = 128;
    static constexpr int mixCapacity = 512;
    // Channels beyond this many are never mixed (no real input device has more).
    static constexpr int maxMixedChannels = 256;
    // PortAudio's JACK back end waits up to 10 minutes for the server in open, start,
    // stop and close; the GUI thread waits this long (ms) and then goes on without audio.
    static constexpr int serverAnswerTimeoutMs = 4000;

    // What the owner hears of the stream: it could not be opened or started, or it stopped
    // by itself (its server went away or does not answer), or it delivers broken samples.
    // GUI thread.
    enum class StreamEvent { Failed, Stopped, BrokenSamples };
    using StreamListener = std::function<void(StreamEvent, const QString &message)>;

    AudioInterface(TempoCore_t *engine, StreamListener listener);
    ~AudioInterface();
    AudioInterface(const AudioInterface &) = delete;
    AudioInterface &operator=(const AudioInterface &) = delete;

    void InitializeDeviceList();
    // Owned by this object; refilled on every call.
    QList<QString> *getAudioDevList();
    int getAudioDevIndex() const { return audioDevIndex; }
    // Closes the open stream and opens the device of list index `index` (-1 or an index
    // that names no entry: the system's default input), not yet started. The engine must
    // not read the clock of the old stream any more.
    int selectAudioDev(int index);
    // Makes the open stream the engine's clock and tells the engine its rate.
    void connectToEngine();
    int getInputChannelAmount(int index) const;
    // A copy of the channel flags of the open device: 1 = mixed into the mono signal.
    std::vector<char> getCurrentChannels() const;
    void toggleChannel(int channel, int on);

    // The engine's clock: seconds since the open stream started (0 without a stream).
    // Called from the engine's timer thread and from the GUI thread.
    static float GetStreamTime(void *self);
    // PortAudio's JACK stream time counts frames in 32 bits: when the server's frame time
    // steps back below the stream's first reading it comes out 2^32 frames too large.
    // Of the readings that differ by whole wraps (seconds; 0 = none) the one nearest to
    // the latest clock reading is the right one.
    static double nearestStreamTime(double elapsed, double latest, double wrap);
    // Rate of the open stream in Hz; 0 without one.
    double getStreamRate() const { return streamRate; }
    void StartStream();
    void StopStream();
    // Stops the callbacks but keeps the stream open, so the clock still reads its time.
    void haltStream();

    // GUI thread, from the bridge's poll: notices a stream that stopped by itself (the
    // audio server went away) or broken samples in the input, and tells the user once.
    void checkStream();
    bool hasRunningStream() const { return stream.load() != nullptr && streamStarted.load(); }
    // The audio server left a call unanswered: PortAudio is not called again.
    bool audioServerStuck() const { return serverStuck; }

private:
    friend int portaudioInputCallback(const void *, void *, unsigned long, const PaStreamCallbackTimeInfo *,
                                  PaStreamCallbackFlags, void *);

    // Seconds of this stream since it started, its frame count's wraps undone. Lock-free:
    // read by the audio, timer and GUI threads.
    double streamSeconds(PaStream *current) const;
    QString deviceDisplayName(PaDeviceIndex device) const;
    void reportProblem(const QString &message, StreamEvent event = StreamEvent::Failed);
    void closeCurrentStream();
    bool openStream(PaDeviceIndex device, const PaDeviceInfo *info);
    bool callAudioServer(const std::function<PaError()> &call, PaError &result);
    void reportServerSilent(PaDeviceIndex device);
    void startOpenStream(PaDeviceIndex device);
    void waitForClockReaders();
    bool streamWentAway();
    enum class ServerState { Gone, Silent };
    void abandonStream(ServerState server = ServerState::Gone);
    bool jackServerGone();

    std::atomic<int> channelCount;
    TempoCore_t *engine;
    StreamListener listener;
    // Replaced only while no stream runs; single-byte flags read by the audio thread.
    std::vector<std::atomic<char>> channels;
    float mix[mixCapacity];
    std::atomic<PaStream *> stream;
    PaStreamParameters inputParameters;
    int audioDevIndex;
    std::vector<int> deviceIds;
    std::vector<QString> deviceNames;
    std::unique_ptr<QList<QString>> deviceList;

    bool paInitialised = false;
    // The clock reads the stream from its start until it is closed.
    std::atomic<bool> streamStarted{false};
    // GUI thread only: the stream should be delivering blocks now.
    bool expectRunning = false;
    // Stream time at start: PortAudio's stream time may count from opening.
    std::atomic<double> streamOrigin{0.0};
    // The latest clock reading since the stream started. PortAudio's JACK stream time runs
    // ahead of late cycles and then steps back by up to a few cycles; the clock never does.
    std::atomic<double> latestClock{0.0};
    // 2^32 frames in seconds for a JACK stream, 0 for others.
    std::atomic<double> streamTimeWrap{0.0};
    std::atomic<int> clockReaders{0};
    // Streams whose server vanished: stopping or closing them hangs or aborts, so they
    // are left alone for the rest of the process, and so is Pa_Terminate.
    std::vector<PaStream *> abandonedStreams;
    // After a stream was abandoned the clock goes on from a monotonic clock, so that the
    // engine keeps its last tempo instead of seeing time jump back to 0.
    std::atomic<bool> clockContinues{false};
    std::atomic<double> continuedFrom{0.0};
    std::atomic<long long> continuedSinceNs{0};
    PaDeviceIndex streamDevice = paNoDevice;
    double streamRate = 0.0;
    // GUI thread: a call to the audio server did not return in time and may still run.
    bool serverStuck = false;
    bool brokenSamplesReported = false;
};

#endif
