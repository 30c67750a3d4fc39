#include "audiointerface.h"

#include "console.h"

#include <QByteArray>

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <pa_jack.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>


namespace {

long long monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The outcome of one call made on a helper thread; shared with that thread, which may
// outlive the caller's wait.
struct ServerCall
{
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
    for (double rate : AudioInterface::fallbackRates) {
        if (err != paInvalidSampleRate)
            break;
        if (rate != deviceRate)
            err = tryRate(rate);
    }
    return err;
}

// PortAudio's JACK client, shown by JACK in front of the stream's ports ("Korvala:in_0").
// PortAudio keeps the pointer, so the name lives as long as the program.
const char jackClientName[] = "Korvala";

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
    PaJack_SetClientName(jackClientName);
    tc_prepare_jack_client_open();
    const PaError err = Pa_Initialize();
    paInitialised = err == paNoError;
    if (!paInitialised)
        reportProblem(QStringLiteral("The audio system could not be started: %1")
                          .arg(QString::fromLocal8Bit(Pa_GetErrorText(err))));
    InitializeDeviceList();
}

AudioInterface::~AudioInterface()
{
    closeCurrentStream();
    // Pa_Terminate would close the abandoned streams, or its JACK client of a server that
    // is gone, and abort inside the JACK back end.
    if (paInitialised && abandonedStreams.empty() && !serverStuck && !jackServerGone())
        Pa_Terminate();
}

// True when PortAudio runs on JACK and that server no longer answers.
bool AudioInterface::jackServerGone()
{
    if (!paInitialised || Pa_HostApiTypeIdToHostApiIndex(paJACK) < 0)
        return false;
    jack_status_t status{};
    tc_prepare_jack_client_open();
    jack_client_t *probe = jack_client_open("korvala-probe", JackNoStartServer, &status);
    if (!probe)
        return true;
    jack_client_close(probe);
    return false;
}

void AudioInterface::InitializeDeviceList()
{
    const int count = paInitialised ? Pa_GetDeviceCount() : 0;
    const PaDeviceIndex defaultInput = paInitialised ? Pa_GetDefaultInputDevice() : paNoDevice;
    audioDevIndex = defaultInput;
    deviceIds.clear();
    deviceNames.clear();
    if (!stream.load())
        channels = std::vector<std::atomic<char>>();
    if (defaultInput == paNoDevice)
        return;
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo *info = Pa_GetDeviceInfo(i);
        if (!info)
            continue;
        console::progress("Audio device #%d: %s (%d in %d out) %s", i, info->name, info->maxInputChannels,
                          info->maxOutputChannels, i == defaultInput ? "<default>" : "");
        if (info->maxInputChannels > 0) {
            deviceNames.push_back(QString::fromLocal8Bit(info->name));
            deviceIds.push_back(i);
        }
    }
    std::fflush(stdout);
}

QList<QString> *AudioInterface::getAudioDevList()
{
    deviceList->clear();
    for (const QString &name : deviceNames)
        deviceList->append(name);
    return deviceList.get();
}

int AudioInterface::getInputChannelAmount(int index) const
{
    if (index < 0 || index >= static_cast<int>(deviceIds.size()))
        return 0;
    const PaDeviceInfo *info = Pa_GetDeviceInfo(deviceIds[index]);
    return info ? info->maxInputChannels : 0;
}

std::vector<char> AudioInterface::getCurrentChannels() const
{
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
    channels[channel].store(on ? 1 : 0, std::memory_order_relaxed);
}

int AudioInterface::selectAudioDev(int index)
{
    const bool validIndex = index >= 0 && index < static_cast<int>(deviceIds.size());
    // An index that names no list entry falls back to the default input.
    if (!validIndex)
        index = -1;
    const PaDeviceIndex device =
        index == -1 ? (paInitialised ? Pa_GetDefaultInputDevice() : paNoDevice) : deviceIds[index];
    const PaDeviceInfo *info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);

    closeCurrentStream();

    const int inputs = info ? info->maxInputChannels : 0;
    clockContinues.store(false);
    latestClock.store(0.0);
    std::vector<std::atomic<char>> flags(inputs > 0 ? inputs : 0);
    if (inputs > 0)
        flags[0].store(1);
    channels = std::move(flags);
    channelCount.store(inputs);

    if (info && inputs > 0)
        openStream(device, info);
    audioDevIndex = index;
    return 0;
}

void AudioInterface::connectToEngine()
{
    if (!engine)
        return;
    tc_register_gettime_cb(engine, this, &AudioInterface::GetStreamTime);
    if (stream.load() && tc_set_input_rate(engine, streamRate) != 0)
        reportProblem(QStringLiteral("Korvala cannot analyse the audio input \"%1\" at %2 Hz")
                          .arg(deviceDisplayName(streamDevice))
                          .arg(streamRate));
}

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
        std::thread([outcome, call] {
            const PaError err = call();
            std::lock_guard<std::mutex> hold(outcome->lock);
            outcome->result = err;
            outcome->finished = true;
            outcome->done.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        result = call();
        return true;
    }
    std::unique_lock<std::mutex> hold(outcome->lock);
    if (!outcome->done.wait_for(hold, std::chrono::milliseconds(serverAnswerTimeoutMs),
                                [&] { return outcome->finished; })) {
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
    streamOrigin.store(Pa_GetStreamTime(current));
    latestClock.store(0.0);
    PaError err = paNoError;
    if (!callAudioServer([current] { return Pa_StartStream(current); }, err)) {
        // The helper thread may still be inside PortAudio with this stream.
        stream.store(nullptr);
        waitForClockReaders();
        abandonedStreams.push_back(current);
        streamDevice = paNoDevice;
        reportServerSilent(device);
        return;
    }
    if (err != paNoError) {
        reportProblem(QStringLiteral("Korvala could not start the audio input \"%1\": %2")
                          .arg(deviceDisplayName(device), QString::fromLocal8Bit(Pa_GetErrorText(err))));
        return;
    }
    streamStarted = true;
    expectRunning = true;
}

void AudioInterface::StartStream()
{
    startOpenStream(streamDevice);
}

void AudioInterface::StopStream()
{
    haltStream();
    streamStarted = false;
}

void AudioInterface::haltStream()
{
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
    return current && expectRunning && Pa_IsStreamActive(current) != 1;
}

// Hides the stream from the clock and closes it once no clock reader still uses it.
void AudioInterface::closeCurrentStream()
{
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
    return nearestStreamTime(Pa_GetStreamTime(current) - streamOrigin.load(), latestClock.load(), streamTimeWrap.load());
}

float AudioInterface::GetStreamTime(void *self)
{
    auto *audio = static_cast<AudioInterface *>(self);
    audio->clockReaders.fetch_add(1);
    PaStream *current = audio->stream.load();
    double seconds = 0.0;
    if (current && audio->streamStarted)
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

void AudioInterface::checkStream()
{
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
    continuedFrom.store(GetStreamTime(this));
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
    std::fprintf(stderr, "korvala: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
    if (listener)
        listener(event, message);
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

    // One snapshot of the flags per block, so that a toggle never splits a block.
    const auto *in = static_cast<const float *>(input);
    const int count = audio->channelCount.load(std::memory_order_relaxed);
    const int flagCount = static_cast<int>(audio->channels.size());
    const int usable = std::min({count, flagCount, AudioInterface::maxMixedChannels});
    int picked[AudioInterface::maxMixedChannels];
    int selected = 0;
    for (int c = 0; c < usable; ++c)
        if (audio->channels[c].load(std::memory_order_relaxed))
            picked[selected++] = c;

    unsigned long done = 0;
    while (done < frames) {
        const unsigned long chunk = std::min<unsigned long>(frames - done, AudioInterface::mixCapacity);
        for (unsigned long i = 0; i < chunk; ++i) {
            float sum = 0.0f;
            if (in && selected > 0) {
                const float *frame = in + (done + i) * count;
                for (int k = 0; k < selected; ++k)
                    sum += frame[picked[k]];
                sum /= selected;
            }
            audio->mix[i] = sum;
        }
        tc_process_audio(audio->mix, chunk, audio->engine, t);
        done += chunk;
    }
    return paContinue;
}
