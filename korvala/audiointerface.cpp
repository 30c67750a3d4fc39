/*
 * Captures the selected input through PortAudio, mixes the chosen channels to mono and hands them
 * to the engine block by block; it also supplies the engine's clock. selectAudioDev halts the old
 * stream, stops the engine, closes the stream, opens the new one, starts the engine and only then
 * starts the stream. sequencer_audio_cb runs on PortAudio's side and shares the atomic channel
 * flags, stream pointer and clock origin with the other threads. checkStream detects a stream that
 * stopped by itself, after which the clock runs on from the steady clock.
 */
#include "audiointerface.h"

#include <QByteArray>

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "qtempocore.h"

namespace {

long long monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void discardAlsaMessage(const char *, int, const char *, int, const char *, ...) {}
void discardJackMessage(const char *) {}

} // namespace

// Messages printed before this call are not caught, so it belongs ahead of Pa_Initialize, which
// probes the devices.
void silenceAudioLibraryNoise()
{
    snd_lib_error_set_handler(discardAlsaMessage);
    jack_set_error_function(discardJackMessage);
    jack_set_info_function(discardJackMessage);
}

AudioInterface::AudioInterface(QTempocore *bridge, TempoCore_t *engine)
    : channelCount(0),
      bridge(bridge),
      engine(engine),
      mix{},
      stream(nullptr),
      inputParameters{},
      audioDevIndex(-1),
      deviceList(new QList<QString>),
      firstStart(true)
{
    // A failure leaves the object usable: paInitialised keeps the device queries away from
    // PortAudio, and the device list stays empty.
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
    if (paInitialised && abandonedStreams.empty() && !jackServerGone())
        Pa_Terminate();
}

// True when PortAudio runs on JACK and that server no longer answers.
bool AudioInterface::jackServerGone()
{
    if (!paInitialised || Pa_HostApiTypeIdToHostApiIndex(paJACK) < 0)
        return false;
    jack_status_t status{};
    // JackNoStartServer matters: without it the probe itself could launch a server and hide that
    // the old one is gone.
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
    // An open stream's callback reads this vector without a lock, so it is emptied here only when
    // no stream is open.
    if (!stream.load())
        channels = std::vector<std::atomic<char>>();
    if (defaultInput == paNoDevice)
        return;
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo *info = Pa_GetDeviceInfo(i);
        if (!info)
            continue;
        std::printf("Audio device #%d: %s (%d in %d out) %s\n", i, info->name, info->maxInputChannels,
                    info->maxOutputChannels, i == defaultInput ? "<default>" : "");
        // Both lists grow together, so a position in deviceNames is also the position of its
        // PortAudio number in deviceIds. If device 0 has outputs only and device 1 has inputs,
        // list entry 0 stands for device 1.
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

// Returns 0 in every case; a failed open or start is told through reportProblem, and the engine is
// started all the same.
int AudioInterface::selectAudioDev(int index)
{
    const bool validIndex = index >= 0 && index < static_cast<int>(deviceIds.size());
    // An index that names no list entry falls back to the default input.
    if (!validIndex)
        index = -1;
    const PaDeviceIndex device =
        index == -1 ? (paInitialised ? Pa_GetDefaultInputDevice() : paNoDevice) : deviceIds[index];
    const PaDeviceInfo *info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);

    if (!firstStart) {
        // No block may reach the engine while it stops; its timer thread still reads the
        // clock until then, so the stream is closed only afterwards.
        haltStream();
        bridge->StopTempocore();
        closeCurrentStream();
    }

    const int inputs = info ? info->maxInputChannels : 0;
    // The engine starts again before the new stream does, and GetStreamTime does not go below
    // latestClock. Left at 90 seconds, say, the restarted engine would read 90 first and then jump
    // back to 0 when the stream starts.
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

    if (engine) {
        if (firstStart)
            tc_start_sequencer(engine);
        else
            bridge->RunTempocore();
        tc_register_gettime_cb(engine, this, &AudioInterface::GetStreamTime);
    }
    startOpenStream(device);
    firstStart = false;
    reapplyMidiSwitches();
    return 0;
}

bool AudioInterface::openStream(PaDeviceIndex device, const PaDeviceInfo *info)
{
    inputParameters.device = device;
    inputParameters.channelCount = info->maxInputChannels;
    inputParameters.sampleFormat = paFloat32;
    inputParameters.suggestedLatency = info->defaultLowInputLatency;
    inputParameters.hostApiSpecificStreamInfo = nullptr;

    PaStream *opened = nullptr;
    const PaError err = Pa_OpenStream(&opened, &inputParameters, nullptr, sampleRate, framesPerBuffer,
                                      paClipOff, sequencer_audio_cb, this);
    if (err != paNoError) {
        reportProblem(QStringLiteral("Korvala could not open the audio input \"%1\": %2")
                          .arg(deviceDisplayName(device), QString::fromLocal8Bit(Pa_GetErrorText(err))));
        return false;
    }
    streamDevice = device;
    stream.store(opened);
    return true;
}

void AudioInterface::startOpenStream(PaDeviceIndex device)
{
    PaStream *current = stream.load();
    if (!current)
        return;
    // The origin is set before the start because the callback may run before Pa_StartStream
    // returns, and it already subtracts the origin.
    streamOrigin.store(Pa_GetStreamTime(current));
    latestClock.store(0.0);
    const PaError err = Pa_StartStream(current);
    if (err != paNoError) {
        reportProblem(QStringLiteral("Korvala could not start the audio input \"%1\": %2")
                          .arg(deviceDisplayName(device), QString::fromLocal8Bit(Pa_GetErrorText(err))));
        return;
    }
    streamStarted = true;
    expectRunning = true;
}

void AudioInterface::reapplyMidiSwitches()
{
    // The bridge knows what is in force (a silence pause holds the user's switches).
    if (engine)
        bridge->reapplyMidiSwitches();
}

void AudioInterface::StartStream()
{
    startOpenStream(streamDevice);
}

void AudioInterface::StopStream()
{
    haltStream();
    // With an open stream, GetStreamTime now computes 0 and returns latestClock instead, so the
    // clock stands still: stopped at 12.5 seconds, it keeps answering 12.5.
    streamStarted = false;
}

void AudioInterface::haltStream()
{
    if (streamWentAway()) {
        abandonStream();
        return;
    }
    // Cleared before the stop, or streamWentAway would take this wanted stop for a lost server.
    expectRunning = false;
    PaStream *current = stream.load();
    if (current && Pa_IsStreamActive(current) == 1)
        Pa_StopStream(current);
}

bool AudioInterface::streamWentAway()
{
    PaStream *current = stream.load();
    // Pa_IsStreamActive gives 0 for a stopped stream and a negative code for an error; both count
    // as gone while the stream is meant to run.
    return current && expectRunning && Pa_IsStreamActive(current) != 1;
}

// Hides the stream from the clock and closes it once no clock reader still uses it.
void AudioInterface::closeCurrentStream()
{
    PaStream *current = stream.load();
    if (!current)
        return;
    haltStream();
    streamStarted = false;
    stream.store(nullptr);
    waitForClockReaders();
    Pa_CloseStream(current);
    streamDevice = paNoDevice;
}

// Needs `stream` set to null first. A reader raises clockReaders before it loads the pointer, so
// once the count is 0 no reader can still hold the old stream. Called from inside GetStreamTime it
// would wait forever.
void AudioInterface::waitForClockReaders()
{
    while (clockReaders.load() != 0)
        std::this_thread::yield();
}

float AudioInterface::GetStreamTime(void *self)
{
    auto *audio = static_cast<AudioInterface *>(self);
    audio->clockReaders.fetch_add(1);
    PaStream *current = audio->stream.load();
    double seconds = 0.0;
    if (current && audio->streamStarted)
        seconds = Pa_GetStreamTime(current) - audio->streamOrigin.load();
    else if (audio->clockContinues.load())
        seconds = audio->continuedFrom.load() + (monotonicNs() - audio->continuedSinceNs.load()) * 1e-9;
    // Read from the timer thread and the GUI thread at once: keep the larger reading.
    double latest = audio->latestClock.load();
    // A failed exchange reloads `latest`, and the loop ends once the stored value is at least as
    // large. A reading of 3.1 against a stored 3.2 returns 3.2, so threads that read at once do
    // not see time run backwards.
    while (seconds > latest && !audio->latestClock.compare_exchange_weak(latest, seconds)) {
    }
    audio->clockReaders.fetch_sub(1);
    return static_cast<float>(std::max(seconds, latest));
}

void AudioInterface::checkStream()
{
    if (streamWentAway())
        abandonStream();
}

// The stream stopped without being asked: the server went away under it. It is left
// alone from now on, and the engine's clock goes on without it.
void AudioInterface::abandonStream()
{
    PaStream *current = stream.load();
    expectRunning = false;
    const QString device = deviceDisplayName(streamDevice);
    // The reading must be taken while the stream is still set, and both values stored before
    // clockContinues, since readers turn to them once the pointer is null. Abandoned at 40
    // seconds, the clock reads 42 two seconds later.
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
    reportProblem(QStringLiteral("The audio input \"%1\" stopped: the audio server is no longer "
                                 "running. Save your project; start Korvala again once the server "
                                 "runs, or choose another input in Settings.")
                      .arg(device));
}

QString AudioInterface::deviceDisplayName(PaDeviceIndex device) const
{
    const PaDeviceInfo *info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
    return info ? QString::fromLocal8Bit(info->name) : QStringLiteral("(none)");
}

void AudioInterface::reportProblem(const QString &message)
{
    std::fprintf(stderr, "korvala: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
    if (bridge)
        emit bridge->audioProblem(message);
}

int sequencer_audio_cb(const void *input, void *, unsigned long frames, const PaStreamCallbackTimeInfo *,
                       PaStreamCallbackFlags, void *userData)
{
    auto *audio = static_cast<AudioInterface *>(userData);
    PaStream *current = audio->stream.load(std::memory_order_relaxed);
    const double t = (current ? Pa_GetStreamTime(current) : 0.0) - audio->streamOrigin.load();
    if (!audio->engine)
        return paContinue;

    // One snapshot of the flags per block, so that a toggle never splits a block.
    const auto *in = static_cast<const float *>(input);
    const int count = audio->channelCount.load(std::memory_order_relaxed);
    const int flagCount = static_cast<int>(audio->channels.size());
    // maxMixedChannels bounds the fixed array below, so channels past it are left out of the mix
    // even when switched on.
    const int usable = std::min({count, flagCount, AudioInterface::maxMixedChannels});
    int picked[AudioInterface::maxMixedChannels];
    int selected = 0;
    for (int c = 0; c < usable; ++c)
        if (audio->channels[c].load(std::memory_order_relaxed))
            picked[selected++] = c;

    unsigned long done = 0;
    // The mix buffer takes mixCapacity samples at a time, so a longer block goes out in pieces:
    // with a capacity of 256, 600 frames become 256, 256 and 88. The pieces share the block's time
    // t.
    while (done < frames) {
        const unsigned long chunk = std::min<unsigned long>(frames - done, AudioInterface::mixCapacity);
        for (unsigned long i = 0; i < chunk; ++i) {
            float sum = 0.0f;
            if (in && selected > 0) {
                // Frames are interleaved, so the step is the full channel count, not the number
                // picked. With channels 0 and 2 picked from a frame of 0.2, 0.9 and 0.4 the result
                // is (0.2 + 0.4) / 2 = 0.3; with none picked it is silence.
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
