#include "audiointerface.h"

#include "console.h"

#include <QByteArray>

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>


namespace {

long long monotonicNs()
{
    // The steady clock ignores changes to the system time, so the difference of two readings is
    // real elapsed time.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The outcome of one call made on a helper thread; shared with that thread, which may
// outlive the caller's wait.
struct ServerCall
{
    // Guards finished and result, which the helper writes together before it wakes the waiting
    // caller.
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    PaError result = paNoError;
};

struct OpenedStream
{
    PaStream *stream = nullptr;
    double rate = 0.0;
};

// The device's own rate first: a JACK server, for one, takes no other.
PaError openAtDeviceRate(PaStreamParameters parameters, double deviceRate, void *callbackData, OpenedStream &out)
{
    auto tryRate = [&](double rate) {
        PaStream *opened = nullptr;
        const PaError err = Pa_OpenStream(&opened, &parameters, nullptr, rate, AudioInterface::framesPerBuffer,
                                          paClipOff, portaudioInputCallback, callbackData);
        if (err == paNoError)
            out = {opened, rate};
        return err;
    };
    PaError err = tryRate(deviceRate);
    // Only a refused rate leads on to the next one; success or any other error ends the search. If
    // a device refuses its own 48000 Hz, 44100 is tried next and then 96000, as 48000 has already
    // been asked for.
    for (double rate : AudioInterface::fallbackRates) {
        if (err != paInvalidSampleRate)
            break;
        if (rate != deviceRate)
            err = tryRate(rate);
    }
    return err;
}

// PortAudio takes the ALSA inputs only: JACK inputs come through the engine's own client.
// PortAudio's JACK back end would open a client of its own in Pa_Initialize and be woken
// every period for nothing; for that call, JACK (jackd's and PipeWire's libjack) is pointed
// at a server that does not exist, which fails at once.
class PortAudioWithoutJack
{
public:
    PortAudioWithoutJack()
    {
        for (Variable &v : variables) {
            const char *value = std::getenv(v.name);
            v.had = value != nullptr;
            if (value)
                v.value = value;
            setenv(v.name, v.during, 1);
        }
    }
    ~PortAudioWithoutJack()
    {
        for (const Variable &v : variables) {
            if (v.had)
                setenv(v.name, v.value.c_str(), 1);
            else
                unsetenv(v.name);
        }
    }
    PortAudioWithoutJack(const PortAudioWithoutJack &) = delete;
    PortAudioWithoutJack &operator=(const PortAudioWithoutJack &) = delete;

private:
    struct Variable
    {
        const char *name;
        const char *during;
        bool had;
        std::string value;
    };
    // No server is started under that name either.
    Variable variables[3] = {{"JACK_DEFAULT_SERVER", "korvala-no-server-for-portaudio", false, {}},
                             {"PIPEWIRE_REMOTE", "korvala-no-server-for-portaudio", false, {}},
                             {"JACK_NO_START_SERVER", "1", false, {}}};
};

void discardAlsaMessage(const char *, int, const char *, int, const char *, ...) {}
void discardJackMessage(const char *) {}

} // namespace

void silenceAudioLibraryNoise()
{
    snd_lib_error_set_handler(discardAlsaMessage);
    jack_set_error_function(discardJackMessage);
    jack_set_info_function(discardJackMessage);
}

AudioInterface::AudioInterface(TempoCore_t *engine, StreamListener listener)
    : channelCount(0),
      engine(engine),
      listener(std::move(listener)),
      mix{},
      stream(nullptr),
      inputParameters{},
      audioDevIndex(-1),
      deviceList(new QList<QString>)
{
    PaError err = paNoError;
    {
        PortAudioWithoutJack noJack;
        err = Pa_Initialize();
    }
    paInitialised = err == paNoError;
    if (!paInitialised)
        reportProblem(QStringLiteral("The audio system could not be started: %1")
                          .arg(QString::fromLocal8Bit(Pa_GetErrorText(err))));
    initializeDeviceList();
}

AudioInterface::~AudioInterface()
{
    closeCurrentStream();
    // Pa_Terminate would close the abandoned streams and may hang with them.
    if (paInitialised && abandonedStreams.empty() && !serverStuck)
        Pa_Terminate();
}

// The JACK clients that have audio outputs, in the order the engine lists their ports
// (physical ones first): each is one input, its ports its channels.
void AudioInterface::listJackDevices(int &defaultIndex)
{
    if (!engine || !tc_jack_client_running(engine))
        return;
    const char *const *ports = tc_jack_audio_sources(engine);
    for (int i = 0; ports && ports[i]; ++i) {
        const std::string port = ports[i];
        const QString client = QString::fromLocal8Bit(port.substr(0, port.find(':')).c_str());
        auto found = std::find_if(devices.begin(), devices.end(),
                                  [&](const InputDevice &d) { return d.api == InputApi::Jack && d.name == client; });
        if (found == devices.end()) {
            devices.push_back({client, InputApi::Jack, paNoDevice, {}});
            found = devices.end() - 1;
        }
        found->ports.push_back(port);
    }
    if (!devices.empty())
        defaultIndex = 0;
    for (std::size_t i = 0; i < devices.size(); ++i)
        console::progress("Audio device #%zu: %s (%zu in, JACK) %s", i, devices[i].name.toLocal8Bit().constData(),
                          devices[i].ports.size(), i == 0 ? "<default>" : "");
}

void AudioInterface::initializeDeviceList()
{
    audioDevIndex = -1;
    devices.clear();
    defaultDevice = -1;
    if (!stream.load() && !jackOpen)
        channels = std::vector<std::atomic<char>>();
    int jackDefault = -1;
    listJackDevices(jackDefault);
    const int count = paInitialised ? Pa_GetDeviceCount() : 0;
    const PaDeviceIndex defaultInput = paInitialised ? Pa_GetDefaultInputDevice() : paNoDevice;
    int alsaDefault = -1;
    if (defaultInput != paNoDevice) {
        for (int i = 0; i < count; ++i) {
            const PaDeviceInfo *info = Pa_GetDeviceInfo(i);
            if (!info)
                continue;
            console::progress("Audio device #%d: %s (%d in %d out) %s", i, info->name, info->maxInputChannels,
                              info->maxOutputChannels, i == defaultInput && jackDefault < 0 ? "<default>" : "");
            if (info->maxInputChannels > 0) {
                if (i == defaultInput)
                    alsaDefault = static_cast<int>(devices.size());
                devices.push_back({QString::fromLocal8Bit(info->name), InputApi::Alsa, i, {}});
            }
        }
        std::fflush(stdout);
    }
    // A JACK server that answers is where the desktop's audio is.
    defaultDevice = jackDefault >= 0 ? jackDefault : alsaDefault;
}

QList<QString> *AudioInterface::getAudioDevList()
{
    deviceList->clear();
    for (const InputDevice &device : devices)
        deviceList->append(device.name);
    return deviceList.get();
}

AudioInterface::InputApi AudioInterface::getInputApi(int index) const
{
    const int entry = index == -1 ? defaultDevice : index;
    if (entry < 0 || entry >= static_cast<int>(devices.size()))
        return InputApi::Alsa;
    return devices[entry].api;
}

QString AudioInterface::apiName(InputApi api)
{
    return api == InputApi::Jack ? QStringLiteral("JACK") : QStringLiteral("ALSA");
}

int AudioInterface::getInputChannelAmount(int index) const
{
    if (index < 0 || index >= static_cast<int>(devices.size()))
        return 0;
    const InputDevice &device = devices[index];
    if (device.api == InputApi::Jack)
        return static_cast<int>(device.ports.size());
    const PaDeviceInfo *info = Pa_GetDeviceInfo(device.paDevice);
    return info ? info->maxInputChannels : 0;
}

std::vector<char> AudioInterface::getCurrentChannels() const
{
    // Atomics cannot be copied as a vector, so the flags are loaded one at a time.
    std::vector<char> flags;
    flags.reserve(channels.size());
    for (const std::atomic<char> &flag : channels)
        flags.push_back(flag.load(std::memory_order_relaxed));
    return flags;
}

void AudioInterface::toggleChannel(int channel, int on)
{
    if (channel < 0 || channel >= static_cast<int>(channels.size()))
        return;
    // Relaxed order is enough, since no other data depends on a flag; the callback picks the
    // change up in a later block.
    channels[channel].store(on ? 1 : 0, std::memory_order_relaxed);
}

int AudioInterface::selectAudioDev(int index)
{
    const bool validIndex = index >= 0 && index < static_cast<int>(devices.size());
    // An index that names no list entry falls back to the default input.
    if (!validIndex)
        index = -1;
    const int entry = index == -1 ? defaultDevice : index;
    const InputDevice *chosen = entry >= 0 ? &devices[entry] : nullptr;
    const bool jack = chosen && chosen->api == InputApi::Jack;
    const PaDeviceIndex device = chosen && !jack ? chosen->paDevice : paNoDevice;
    const PaDeviceInfo *info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);

    closeCurrentStream();
    jackPorts.clear();
    jackDevice.clear();

    const int inputs = jack ? std::min<int>(chosen->ports.size(), maxMixedChannels) : info ? info->maxInputChannels : 0;
    clockContinues.store(false);
    latestClock.store(0.0);
    std::vector<std::atomic<char>> flags(inputs > 0 ? inputs : 0);
    if (inputs > 0)
        flags[0].store(1);
    channels = std::move(flags);
    channelCount.store(inputs);

    if (jack && inputs > 0) {
        jackPorts.assign(chosen->ports.begin(), chosen->ports.begin() + inputs);
        jackDevice = chosen->name;
        streamRate = tc_jack_sample_rate(engine);
        jackRate = streamRate;
    } else if (info && inputs > 0) {
        openStream(device, info);
    }
    audioDevIndex = index;
    return 0;
}

void AudioInterface::connectToEngine()
{
    if (!engine)
        return;
    tc_register_gettime_cb(engine, this, &AudioInterface::getStreamTime);
    const bool haveInput = stream.load() || !jackPorts.empty();
    if (haveInput && tc_set_input_rate(engine, streamRate) != 0)
        reportProblem(QStringLiteral("Korvala cannot analyse the audio input \"%1\" at %2 Hz")
                          .arg(jackPorts.empty() ? deviceDisplayName(streamDevice) : jackDevice)
                          .arg(streamRate));
}

// Returns false after reporting the reason. The stream, its rate and its device are set only when
// the open succeeds.
bool AudioInterface::openStream(PaDeviceIndex device, const PaDeviceInfo *info)
{
    inputParameters.device = device;
    inputParameters.channelCount = info->maxInputChannels;
    inputParameters.sampleFormat = paFloat32;
    inputParameters.suggestedLatency = info->defaultLowInputLatency;
    inputParameters.hostApiSpecificStreamInfo = nullptr;

    // The helper thread may finish after this object is gone: it gets copies only.
    auto opened = std::make_shared<OpenedStream>();
    const PaStreamParameters parameters = inputParameters;
    const double deviceRate = info->defaultSampleRate;
    void *callbackData = this;
    PaError err = paNoError;
    if (!callAudioServer([=] { return openAtDeviceRate(parameters, deviceRate, callbackData, *opened); }, err)) {
        reportServerSilent(device);
        return false;
    }
    if (err != paNoError) {
        reportProblem(QStringLiteral("Korvala could not open the audio input \"%1\": %2")
                          .arg(deviceDisplayName(device), QString::fromLocal8Bit(Pa_GetErrorText(err))));
        return false;
    }
    streamRate = opened->rate;
    const PaHostApiInfo *host = Pa_GetHostApiInfo(info->hostApi);
    // At 48000 Hz, 2^32 frames last about 89478 seconds, just under 25 hours. The wrap is stored
    // ahead of the stream pointer, so that a clock reader who sees the stream also finds its wrap.
    streamTimeWrap.store(host && host->type == paJACK ? 4294967296.0 / streamRate : 0.0);
    stream.store(opened->stream);
    streamDevice = device;
    return true;
}

// Runs a PortAudio call that waits for the audio server on a thread of its own and waits
// for it at most serverAnswerTimeoutMs. False when it did not return in time: it may go on
// running, PortAudio's state is then unknown and nothing calls PortAudio again.
bool AudioInterface::callAudioServer(const std::function<PaError()> &call, PaError &result)
{
    if (serverStuck)
        return false;
    auto outcome = std::make_shared<ServerCall>();
    try {
        // Detached, because joining the thread would mean waiting for the very call that the time
        // limit is there to bound.
        std::thread([outcome, call] {
            const PaError err = call();
            std::lock_guard<std::mutex> hold(outcome->lock);
            outcome->result = err;
            outcome->finished = true;
            outcome->done.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        // If no thread can be started, the call is made here and may take as long as it likes.
        result = call();
        return true;
    }
    std::unique_lock<std::mutex> hold(outcome->lock);
    // The condition is tested before waiting, so a call that finished early is not missed, and a
    // spurious wake-up does not count as an answer.
    if (!outcome->done.wait_for(hold, std::chrono::milliseconds(serverAnswerTimeoutMs),
                                [&] { return outcome->finished; })) {
        // From now on each call through this function is turned away by its first test.
        serverStuck = true;
        return false;
    }
    result = outcome->result;
    return true;
}

void AudioInterface::reportServerSilent(PaDeviceIndex device)
{
    reportProblem(QStringLiteral("The audio server does not answer: Korvala could not open the audio input "
                                 "\"%1\" within %2 seconds and runs without audio input. Save your project "
                                 "and start Korvala again once the audio server works.")
                      .arg(deviceDisplayName(device))
                      .arg(serverAnswerTimeoutMs / 1000));
}

void AudioInterface::startOpenStream(PaDeviceIndex device)
{
    PaStream *current = stream.load();
    if (!current)
        return;
    // Read before starting, so that the clock counts from here: if the stream time is 12.5 now, a
    // later 14.0 means 1.5 seconds.
    streamOrigin.store(Pa_GetStreamTime(current));
    latestClock.store(0.0);
    PaError err = paNoError;
    if (!callAudioServer([current] { return Pa_StartStream(current); }, err)) {
        // The helper thread may still be inside PortAudio with this stream.
        stream.store(nullptr);
        waitForClockReaders();
        abandonedStreams.push_back(current);
        streamDevice = paNoDevice;
        // The parameter is a copy, so the message can still name the device after streamDevice has
        // been cleared.
        reportServerSilent(device);
        return;
    }
    if (err != paNoError) {
        reportProblem(QStringLiteral("Korvala could not start the audio input \"%1\": %2")
                          .arg(deviceDisplayName(device), QString::fromLocal8Bit(Pa_GetErrorText(err))));
        return;
    }
    streamStarted = true;
    // Set only after a successful start; otherwise streamWentAway would take a stream that never
    // ran for one that was lost.
    expectRunning = true;
}

void AudioInterface::startStream()
{
    if (!jackPorts.empty())
        openJackInput();
    else
        startOpenStream(streamDevice);
}

void AudioInterface::stopStream()
{
    haltStream();
    streamStarted = false;
}

// The engine's client takes the chosen client's ports; the clock starts with the input's
// first captured frame. When it cannot (the server is slow or gone), it keeps trying.
void AudioInterface::openJackInput()
{
    jackWanted = true;
    const long long startedNs = monotonicNs();
    if (reopenJackInput())
        return;
    // A refusal comes at once; a server that is stalled keeps the open waiting.
    const bool answered = (monotonicNs() - startedNs) * 1e-9 < jackStallSeconds;
    if (answered && engine && tc_jack_client_running(engine))
        reportProblem(QStringLiteral("Korvala could not open the audio input \"%1\": the JACK server refused its "
                                     "input ports. Korvala keeps trying.")
                          .arg(jackDevice));
    else
        reportProblem(QStringLiteral("The audio input \"%1\" cannot be opened yet: the audio server does not "
                                     "answer. Korvala keeps trying and takes the input as soon as the server "
                                     "answers.")
                          .arg(jackDevice));
}

// The open waits for the server on a thread of its own, at most serverAnswerTimeoutMs on
// this one: a server that is slow or stalled holds up neither the window nor a quit, and
// the input is taken (watchJackCycles) as soon as it answers.
bool AudioInterface::reopenJackInput()
{
    jackRetryAtNs = monotonicNs() + 1000000000LL;
    if (jackOpening)
        return jackOpening->done && finishJackOpen(jackOpening->result);
    if (!engine || !tc_jack_client_running(engine))
        return false;
    auto opening = std::make_shared<JackOpening>();
    TempoCore_t *target = engine;
    const std::vector<std::string> ports = jackPorts;
    void *self = this;
    try {
        std::thread([opening, target, ports, self] {
            std::vector<const char *> names;
            for (const std::string &port : ports)
                names.push_back(port.c_str());
            opening->result = tc_jack_open_input(target, names.data(), static_cast<int>(names.size()),
                                                 &AudioInterface::jackInputCallback, self);
            opening->done = true;
        }).detach();
    } catch (const std::system_error &) {
        return false;
    }
    const long long giveUp = monotonicNs() + serverAnswerTimeoutMs * 1000000LL;
    while (!opening->done && monotonicNs() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!opening->done) {
        jackOpening = opening;
        return false;
    }
    return finishJackOpen(opening->result);
}

bool AudioInterface::finishJackOpen(int result)
{
    jackOpening.reset();
    if (result != 0)
        return false;
    clockContinues.store(false);
    latestClock.store(0.0);
    jackOpen = true;
    streamStarted = true;
    jackCyclesSeen = tc_jack_cycles(engine);
    jackCyclesMovedNs = monotonicNs();
    jackStalled = false;
    return true;
}

void AudioInterface::haltStream()
{
    if (!jackPorts.empty()) {
        jackWanted = false;
        // An open that came through meanwhile is closed too; one still waiting for a
        // stalled server is left to it.
        if (jackOpening && jackOpening->done) {
            jackOpen = jackOpening->result == 0;
            jackOpening.reset();
        }
        if (jackOpen && engine) {
            tc_jack_close_input(engine);
            if (!tc_jack_client_running(engine))
                reportJackServerGone();
        }
        jackOpen = false;
        jackStalled = false;
        return;
    }
    if (streamWentAway()) {
        abandonStream();
        return;
    }
    expectRunning = false;
    PaStream *current = stream.load();
    PaError err = paNoError;
    if (current && Pa_IsStreamActive(current) == 1 && !callAudioServer([current] { return Pa_StopStream(current); }, err))
        abandonStream(ServerState::Silent);
}

bool AudioInterface::streamWentAway()
{
    PaStream *current = stream.load();
    // Pa_IsStreamActive gives 1 for active, 0 for inactive and a negative error code, so an error
    // counts as lost too.
    return current && expectRunning && Pa_IsStreamActive(current) != 1;
}

// Hides the stream from the clock and closes it once no clock reader still uses it.
void AudioInterface::closeCurrentStream()
{
    if (!jackPorts.empty()) {
        haltStream();
        streamStarted = false;
        waitForClockReaders();
        streamRate = 0.0;
        return;
    }
    PaStream *current = stream.load();
    if (!current)
        return;
    haltStream();
    // Halting gives up a stream whose server is gone or silent: it must not be closed.
    if (stream.load() != current)
        return;
    streamStarted = false;
    stream.store(nullptr);
    waitForClockReaders();
    streamDevice = paNoDevice;
    streamRate = 0.0;
    if (serverStuck) {
        abandonedStreams.push_back(current);
        return;
    }
    PaError err = paNoError;
    if (!callAudioServer([current] { return Pa_CloseStream(current); }, err))
        abandonedStreams.push_back(current);
}

// Call this only after the stream pointer has been changed to null. GetStreamTime counts itself in
// before it loads the pointer, so a reader holding the old stream is still counted here and a
// later one finds null. Closing without this wait could take the stream away in the middle of a
// reading.
void AudioInterface::waitForClockReaders()
{
    while (clockReaders.load() != 0)
        std::this_thread::yield();
}

double AudioInterface::nearestStreamTime(double elapsed, double latest, double wrap)
{
    if (!(wrap > 0))
        return elapsed;
    return elapsed + wrap * std::round((latest - elapsed) / wrap);
}

double AudioInterface::streamSeconds(PaStream *current) const
{
    // The origin is subtracted before the wraps are undone, because latestClock also counts from
    // the start of the stream.
    return nearestStreamTime(Pa_GetStreamTime(current) - streamOrigin.load(), latestClock.load(), streamTimeWrap.load());
}

float AudioInterface::getStreamTime(void *self)
{
    auto *audio = static_cast<AudioInterface *>(self);
    audio->clockReaders.fetch_add(1);
    PaStream *current = audio->stream.load();
    double seconds = 0.0;
    if (audio->jackWanted.load() && audio->streamStarted && !audio->clockContinues.load())
        seconds = tc_jack_input_time(audio->engine);
    else if (current && audio->streamStarted)
        seconds = audio->streamSeconds(current);
    else if (audio->clockContinues.load())
        seconds = audio->continuedFrom.load() + (monotonicNs() - audio->continuedSinceNs.load()) * 1e-9;
    // Read from the timer thread and the GUI thread at once: keep the larger reading.
    double latest = audio->latestClock.load();
    while (seconds > latest && !audio->latestClock.compare_exchange_weak(latest, seconds)) {
    }
    audio->clockReaders.fetch_sub(1);
    return static_cast<float>(std::max(seconds, latest));
}

// GUI thread, every poll: a JACK input's server gone, stalled, running again, or back.
void AudioInterface::watchJackCycles()
{
    if (!jackWanted || !engine)
        return;
    const long long now = monotonicNs();
    if (jackOpen && !tc_jack_client_running(engine)) {
        reportJackServerGone();
        return;
    }
    if (!jackOpen) {
        if (now < jackRetryAtNs && !(jackOpening && jackOpening->done))
            return;
        jackRetryAtNs = now + 1000000000LL;
        if (clockContinues.load()) {
            // Taken again on a new server: the owner restarts the engine with it.
            if (tc_jack_renew_client(engine) || tc_jack_client_running(engine))
                reportProblem(QStringLiteral("The audio server runs again: Korvala takes the audio input \"%1\" "
                                             "again.")
                                  .arg(jackDevice),
                              StreamEvent::ServerBack);
            return;
        }
        if (!jackOpening)
            tc_jack_renew_client(engine);
        if (reopenJackInput())
            reportProblem(QStringLiteral("The audio server answers: the audio input \"%1\" is open.").arg(jackDevice),
                          StreamEvent::Reopened);
        return;
    }
    const unsigned long cycles = tc_jack_cycles(engine);
    if (cycles != jackCyclesSeen) {
        jackCyclesSeen = cycles;
        jackCyclesMovedNs = now;
        if (jackStalled) {
            jackStalled = false;
            if (listener)
                listener(StreamEvent::ServerRunsAgain, QString());
        }
    } else if (!jackStalled && (now - jackCyclesMovedNs) * 1e-9 > jackStallSeconds) {
        jackStalled = true;
        reportProblem(QStringLiteral("The audio server has stopped running: no audio reaches Korvala and no MIDI "
                                     "leaves it until the server runs again."),
                      StreamEvent::ServerStalled);
    }
}

// The server went away under the input: the clock goes on from a monotonic clock.
void AudioInterface::reportJackServerGone()
{
    continuedFrom.store(getStreamTime(this));
    continuedSinceNs.store(monotonicNs());
    clockContinues.store(true);
    jackOpen = false;
    jackStalled = false;
    reportProblem(QStringLiteral("The audio input \"%1\" stopped: the audio server is no longer running. "
                                 "Korvala takes the input again as soon as a server runs.")
                      .arg(jackDevice),
                  StreamEvent::Stopped);
}

int AudioInterface::reopenJackDevice()
{
    const QString wanted = jackDevice;
    initializeDeviceList();
    for (int i = 0; i < static_cast<int>(devices.size()); ++i)
        if (devices[i].api == InputApi::Jack && devices[i].name == wanted)
            return i;
    return -1;
}

void AudioInterface::checkStream()
{
    watchJackCycles();
    if (streamWentAway())
        abandonStream();
    // Once per run: a broken driver or plug-in tends to stay broken.
    if (!brokenSamplesReported && engine && tc_get_nonfinite_samples(engine) > 0) {
        brokenSamplesReported = true;
        reportProblem(QStringLiteral("The audio input delivers broken samples (NaN or infinite values); Korvala "
                                     "hears them as silence. Check the audio driver and the plug-ins before "
                                     "Korvala."),
                      StreamEvent::BrokenSamples);
    }
}

// The stream stopped without being asked: the server went away under it. It is left
// alone from now on, and the engine's clock goes on without it.
void AudioInterface::abandonStream(ServerState server)
{
    PaStream *current = stream.load();
    expectRunning = false;
    const QString device = deviceDisplayName(streamDevice);
    continuedFrom.store(getStreamTime(this));
    continuedSinceNs.store(monotonicNs());
    clockContinues.store(true);
    stream.store(nullptr);
    waitForClockReaders();
    abandonedStreams.push_back(current);
    streamStarted = false;
    streamDevice = paNoDevice;
    // No list entry is open any more: choosing any device, the same one too, opens anew.
    audioDevIndex = -2;
    const QString why = server == ServerState::Gone ? QStringLiteral("the audio server is no longer running")
                                                    : QStringLiteral("the audio server does not answer");
    reportProblem(QStringLiteral("The audio input \"%1\" stopped: %2. Save your project; start Korvala again "
                                 "once the server runs, or choose another input in Settings.")
                      .arg(device, why),
                  StreamEvent::Stopped);
}

QString AudioInterface::deviceDisplayName(PaDeviceIndex device) const
{
    const PaDeviceInfo *info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
    return info ? QString::fromLocal8Bit(info->name) : QStringLiteral("(none)");
}

void AudioInterface::reportProblem(const QString &message, StreamEvent event)
{
    console::log(console::Level::Error, "korvala: %s", message.toLocal8Bit().constData());
    if (listener)
        listener(event, message);
}

// Audio thread: one snapshot of the flags per block, so that a toggle never splits a
// block. The input is interleaved (PortAudio) or one buffer per port (JACK).
void AudioInterface::mixToEngine(const float *interleaved, const float *const *ports, unsigned long frames,
                                 double time, double rate)
{
    const int count = channelCount.load(std::memory_order_relaxed);
    const int flagCount = static_cast<int>(channels.size());
    const int usable = std::min({count, flagCount, maxMixedChannels});
    int picked[maxMixedChannels];
    int selected = 0;
    for (int c = 0; c < usable; ++c)
        if (channels[c].load(std::memory_order_relaxed))
            picked[selected++] = c;
    const bool haveInput = interleaved || ports;

    unsigned long done = 0;
    while (done < frames) {
        const unsigned long chunk = std::min<unsigned long>(frames - done, mixCapacity);
        for (unsigned long i = 0; i < chunk; ++i) {
            float sum = 0.0f;
            if (haveInput && selected > 0) {
                const unsigned long f = done + i;
                for (int k = 0; k < selected; ++k)
                    sum += interleaved ? interleaved[f * count + picked[k]] : ports[picked[k]][f];
                sum /= selected;
            }
            mix[i] = sum;
        }
        tc_process_audio(mix, chunk, engine, rate > 0 ? time + done / rate : time);
        done += chunk;
    }
}

void AudioInterface::jackInputCallback(void *self, const float *const *ports, int portCount, unsigned long frames,
                                       double time)
{
    auto *audio = static_cast<AudioInterface *>(self);
    if (portCount < audio->channelCount.load(std::memory_order_relaxed))
        return;
    audio->mixToEngine(nullptr, ports, frames, time, audio->jackRate);
}

int portaudioInputCallback(const void *input, void *, unsigned long frames, const PaStreamCallbackTimeInfo *,
                       PaStreamCallbackFlags, void *userData)
{
    auto *audio = static_cast<AudioInterface *>(userData);
    PaStream *current = audio->stream.load(std::memory_order_relaxed);
    double t = 0.0;
    if (current)
        t = audio->streamSeconds(current);
    if (!audio->engine)
        return paContinue;
    // Blocks of one callback share its time, as they always have.
    audio->mixToEngine(static_cast<const float *>(input), nullptr, frames, t, 0.0);
    return paContinue;
}
