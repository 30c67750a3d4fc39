// AudioInterface: the audio input. Lists the JACK clients that have audio outputs (through
// the engine's own JACK client, when a server answers) and PortAudio's ALSA input devices,
// opens one (JACK: the engine's client "Korvala" takes the client's ports on its in_N
// ports; ALSA: a PortAudio float stream with 128-frame buffers at the device's own rate),
// mixes the chosen channels to mono on the audio thread and hands the blocks to the
// engine, which brings them to the tracker's 44100 Hz. It reports what becomes of its
// input to its owner through one callback; restarting the engine around a device change
// is the owner's (Session).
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
    // A JACK input also tells: its server stalled (no cycle for over a second) or runs
    // again, a server answers again after it went away (the owner restarts the engine on
    // the same input: reopenJackDevice), or the input that was waited for is open.
    enum class StreamEvent { Failed, Stopped, BrokenSamples, ServerStalled, ServerRunsAgain, ServerBack, Reopened };
    using StreamListener = std::function<void(StreamEvent, const QString &message)>;

    AudioInterface(TempoCore_t *engine, StreamListener listener);
    ~AudioInterface();
    AudioInterface(const AudioInterface &) = delete;
    AudioInterface &operator=(const AudioInterface &) = delete;

    // The way an input reaches Korvala.
    enum class InputApi { Jack, Alsa };

    void initializeDeviceList();
    // The API of the input at list index `index` (-1: the default input).
    InputApi getInputApi(int index) const;
    static QString apiName(InputApi api);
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
    static float getStreamTime(void *self);
    // PortAudio's JACK stream time counts frames in 32 bits: when the server's frame time
    // steps back below the stream's first reading it comes out 2^32 frames too large.
    // Of the readings that differ by whole wraps (seconds; 0 = none) the one nearest to
    // the latest clock reading is the right one.
    static double nearestStreamTime(double elapsed, double latest, double wrap);
    // Rate of the open stream in Hz; 0 without one.
    double getStreamRate() const { return streamRate; }
    void startStream();
    void stopStream();
    // Stops the callbacks but keeps the stream open, so the clock still reads its time.
    void haltStream();

    // GUI thread, from the session's poll: notices a stream that stopped by itself (the
    // audio server went away) or broken samples in the input, and tells the user once.
    // A JACK input that is wanted but not open (its server is slow, gone or back) is
    // opened again on its own, at most once a second.
    void checkStream();
    // List index of the JACK input that was open when its server went away, after the
    // list was read again from the new server; -1 (the default input) when it is not there.
    int reopenJackDevice();
    // A JACK input whose server has run no cycle for more than jackStallSeconds.
    bool jackServerStalled() const { return jackStalled; }
    static constexpr double jackStallSeconds = 1.0;
    // The JACK input is wanted but not open.
    bool jackInputPending() const { return jackWanted && !jackOpen; }
    bool hasRunningStream() const { return (stream.load() != nullptr || jackOpen) && streamStarted.load(); }
    // The audio server left a call unanswered: PortAudio is not called again.
    bool audioServerStuck() const { return serverStuck; }

private:
    struct InputDevice
    {
        QString name;
        InputApi api;
        PaDeviceIndex paDevice;          // ALSA
        std::vector<std::string> ports;  // JACK: the client's audio outputs
    };
    static void jackInputCallback(void *self, const float *const *ports, int portCount, unsigned long frames,
                                  double time);
    void mixToEngine(const float *interleaved, const float *const *ports, unsigned long frames, double time,
                     double rate);
    void listJackDevices(int &defaultIndex);
    void openJackInput();
    bool reopenJackInput();
    void watchJackCycles();
    void reportJackServerGone();
    bool usingJack() const { return jackWanted; }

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

    std::atomic<int> channelCount;
    TempoCore_t *engine;
    StreamListener listener;
    // Replaced only while no stream runs; single-byte flags read by the audio thread.
    std::vector<std::atomic<char>> channels;
    float mix[mixCapacity];
    std::atomic<PaStream *> stream;
    PaStreamParameters inputParameters;
    int audioDevIndex;
    std::vector<InputDevice> devices;
    int defaultDevice = -1;  // list index of the default input, -1 without one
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

    // JACK input (GUI thread): the chosen client's ports; wanted from startStream until the
    // stream stops, open while the engine's client feeds it.
    std::vector<std::string> jackPorts;
    QString jackDevice;
    std::atomic<bool> jackWanted{false};
    bool jackOpen = false;
    double jackRate = 0.0;
    long long jackRetryAtNs = 0;
    // An open of the JACK input still waiting for its server, on a thread of its own.
    struct JackOpening
    {
        std::atomic<bool> done{false};
        std::atomic<int> result{1};
    };
    std::shared_ptr<JackOpening> jackOpening;
    bool finishJackOpen(int result);
    unsigned long jackCyclesSeen = 0;
    long long jackCyclesMovedNs = 0;
    bool jackStalled = false;
};

#endif
