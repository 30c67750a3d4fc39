// Generated test signals and their WAV files.
#include "rig.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <stdexcept>

namespace rig {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Click sounds: short sine bursts, the downbeat louder and higher.
constexpr double kClickSeconds = 0.040;
// The envelope falls to 1/e every 8 ms, so at the 40 ms cut it is at e^-5, about 0.7 % of its
// start, and the click ends without an audible step.
constexpr double kClickDecaySeconds = 0.008;
constexpr double kClickHz = 1000.0;
constexpr double kAccentHz = 1600.0;
constexpr float kClickLevel = 0.4f;
constexpr float kAccentLevel = 0.8f;

// Bounds both generated and loaded signals, which keeps the sample counts sane: an hour at 192000
// Hz is 691,200,000 samples.
constexpr double kMaxSeconds = 3600.0;

void checkSignalArguments(double seconds, int sampleRate)
{
    // Written as a negated range test so that NaN, for which each comparison is false, is rejected
    // too.
    if (!(seconds >= 0 && seconds <= kMaxSeconds))
        throw std::invalid_argument("rig: signal length must be 0 to 3600 seconds");
    if (sampleRate < 8000 || sampleRate > 192000)
        throw std::invalid_argument("rig: sample rate must be 8000 to 192000 Hz");
}

void checkMeterArguments(double bpm, int beatsPerBar)
{
    // Zero must not get through, since beat lengths are computed by dividing by the tempo. The
    // negated form also catches NaN.
    if (!(bpm > 0 && bpm <= 1000))
        throw std::invalid_argument("rig: tempo must be above 0 and at most 1000 BPM");
    if (beatsPerBar < 1 || beatsPerBar > 64)
        throw std::invalid_argument("rig: beats per bar must be 1 to 64");
}

Signal emptySignal(double seconds, int sampleRate)
{
    checkSignalArguments(seconds, sampleRate);
    Signal s;
    s.sampleRate = sampleRate;
    // A length of 0 gives an empty signal. The loops that place beats then stop at their first
    // beat, because its start index 0 is already past the end.
    s.samples.assign(std::size_t(std::llround(seconds * sampleRate)), 0.0f);
    return s;
}

// Adds a sound starting at sample `start`, cut at the end of the signal.
template <typename Sound>
void addAt(Signal& s, std::size_t start, double lengthSeconds, Sound sound)
{
    const std::size_t length = std::size_t(lengthSeconds * s.sampleRate);
    // Samples are added, not overwritten, so overlapping sounds mix. The sound is called once per
    // sample in rising time order, which the noise-based drum sounds depend on because they carry
    // state from call to call.
    for (std::size_t i = 0; i < length && start + i < s.samples.size(); ++i)
        s.samples[start + i] += float(sound(double(i) / s.sampleRate));
}

void addClick(Signal& s, std::size_t start, bool accent)
{
    const double hz = accent ? kAccentHz : kClickHz;
    const double level = accent ? kAccentLevel : kClickLevel;
    // The sine starts at phase zero, so the sound begins without a jump although the envelope is
    // at its maximum there.
    addAt(s, start, kClickSeconds, [&](double t) {
        return level * std::exp(-t / kClickDecaySeconds) * std::sin(2 * kPi * hz * t);
    });
}

// Beat times of a tempo going linearly from startBpm to endBpm over `seconds`: beat k falls
// where the integrated tempo reaches k beats.
std::vector<double> rampBeatTimes(double startBpm, double endBpm, double seconds)
{
    std::vector<double> times;
    const double b = startBpm / 60.0;                                // beats per second at 0
    // Half the tempo slope in beats per second squared, so the beats elapsed at t are b*t + a*t*t.
    // From 60 to 120 BPM over 10 s, b is 1 and a is 0.05, which makes 15 beats in total.
    const double a = seconds > 0 ? (endBpm - startBpm) / (120.0 * seconds) : 0.0;
    for (long k = 0;; ++k) {
        // Solves a*t*t + b*t = k for t; in the 60 to 120 BPM example beat 1 falls at about 0.954
        // s. A steady tempo has a = 0, which would divide by zero, so it takes the plain k / b.
        double t = std::abs(a) < 1e-12 ? k / b : (-b + std::sqrt(b * b + 4 * a * k)) / (2 * a);
        // Also ends the loop on NaN. When the tempo falls steeply, the next beat may never be
        // reached and the root is of a negative number: from 60 to 6 BPM over 1 s, beat 1 gives 1
        // - 1.8.
        if (!(t < seconds))
            break;
        times.push_back(t);
    }
    return times;
}

// Puts beats on exact samples and records the times those samples stand for.
void placeBeats(Signal& s, const std::vector<double>& times, int beatsPerBar,
                void (*addSound)(Signal&, std::size_t, int beatInBar))
{
    for (std::size_t k = 0; k < times.size(); ++k) {
        std::size_t start = std::size_t(std::llround(times[k] * s.sampleRate));
        // A beat just before the end can round up to the index one past the last sample.
        if (start >= s.samples.size())
            break;
        const int beatInBar = int(k % std::size_t(beatsPerBar));
        addSound(s, start, beatInBar);
        // At 128 BPM and 44100 Hz, beat 1 is due at sample 20671.875 and is placed at 20672, so
        // 0.468753 s is recorded instead of 0.46875 s.
        double exact = double(start) / s.sampleRate;
        s.beatTimes.push_back(exact);
        if (beatInBar == 0)
            s.barTimes.push_back(exact);
    }
}

void clip(Signal& s)
{
    for (float& x : s.samples)
        x = std::clamp(x, -1.0f, 1.0f);
}

}  // namespace

Signal clickTrack(double bpm, double seconds, int beatsPerBar, int sampleRate)
{
    // Equal end tempos make the slope zero, so the beats come out evenly spaced; the argument
    // checks happen in the ramp as well.
    return tempoRamp(bpm, bpm, seconds, beatsPerBar, sampleRate);
}

Signal tempoRamp(double startBpm, double endBpm, double seconds, int beatsPerBar, int sampleRate)
{
    // Checking both ends is enough, because a linear ramp stays between them.
    checkMeterArguments(startBpm, beatsPerBar);
    checkMeterArguments(endBpm, beatsPerBar);
    Signal s = emptySignal(seconds, sampleRate);
    placeBeats(s, rampBeatTimes(startBpm, endBpm, seconds), beatsPerBar,
               [](Signal& sig, std::size_t start, int beatInBar) { addClick(sig, start, beatInBar == 0); });
    clip(s);
    return s;
}

Signal drumPattern(double bpm, double seconds, int beatsPerBar, unsigned seed, int sampleRate)
{
    checkMeterArguments(bpm, beatsPerBar);
    Signal s = emptySignal(seconds, sampleRate);
    // One generator feeds both snare and hi-hat, so the seed fixes the whole pattern, but
    // reordering or adding draws changes all the noise that follows.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);

    auto kick = [](double t) {
        // A falling tone: 110 Hz down towards 45 Hz; the phase is the integral of the sweep.
        const double sweepSeconds = 0.05;
        double phase = 2 * kPi * (45.0 * t + 65.0 * sweepSeconds * (1 - std::exp(-t / sweepSeconds)));
        return 0.7 * std::exp(-t / 0.06) * std::sin(phase);
    };
    auto snare = [&](double t) {
        return std::exp(-t / 0.05) * (0.3 * uniform(random) + 0.2 * std::sin(2 * kPi * 200.0 * t));
    };
    // Kept outside the lambda so that the difference runs on from one hi-hat hit to the next.
    double lastNoise = 0;
    auto hihat = [&](double t) {
        // The first difference of white noise leaves mostly the top of the spectrum.
        double n = uniform(random);
        double bright = n - lastNoise;
        lastNoise = n;
        return 0.05 * std::exp(-t / 0.015) * bright;
    };

    const double beatSeconds = 60.0 / bpm;
    for (long eighth = 0;; ++eighth) {
        // Each start is computed from the index instead of adding up steps, so rounding errors do
        // not build up. At 120 BPM and 48000 Hz, eighth 1 starts at sample 12000.
        std::size_t start = std::size_t(std::llround(eighth * beatSeconds / 2 * sampleRate));
        if (start >= s.samples.size())
            break;
        addAt(s, start, 0.05, hihat);
        // Off-beat eighths get only the hi-hat and are not recorded as beats.
        if (eighth % 2 != 0)
            continue;
        const long beat = eighth / 2;
        const int beatInBar = int(beat % beatsPerBar);
        // The alternation restarts with each bar, so an odd meter has two kicks in a row across
        // the bar line: three beats give kick, snare, kick, then kick again.
        if (beatInBar % 2 == 0)
            addAt(s, start, 0.25, kick);
        else
            addAt(s, start, 0.15, snare);
        double exact = double(start) / sampleRate;
        s.beatTimes.push_back(exact);
        if (beatInBar == 0)
            s.barTimes.push_back(exact);
    }
    clip(s);
    return s;
}

Signal silence(double seconds, int sampleRate)
{
    return emptySignal(seconds, sampleRate);
}

Signal noise(double seconds, float amplitude, unsigned seed, int sampleRate)
{
    if (!(amplitude >= 0 && amplitude <= 1))
        throw std::invalid_argument("rig: noise amplitude must be 0 to 1");
    Signal s = emptySignal(seconds, sampleRate);
    std::mt19937 random(seed);
    // The amplitude check keeps this range within -1 to 1, so no clipping is needed.
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    for (float& x : s.samples)
        x = uniform(random);
    return s;
}

Signal concat(const Signal& a, const Signal& b)
{
    if (a.sampleRate != b.sampleRate)
        throw std::invalid_argument("rig: cannot join signals of different sample rates");
    Signal s = a;
    // Moves the second signal's times behind the first: with a 2 s first part, a beat at 0.5 s
    // becomes 2.5 s.
    const double offset = a.seconds();
    s.samples.insert(s.samples.end(), b.samples.begin(), b.samples.end());
    for (double t : b.beatTimes)
        s.beatTimes.push_back(t + offset);
    for (double t : b.barTimes)
        s.barTimes.push_back(t + offset);
    return s;
}

Signal makeSignal(const SignalSpec& spec)
{
    if (spec.kind == "click")
        return clickTrack(spec.bpm, spec.seconds, spec.beatsPerBar, spec.sampleRate);
    // An end tempo of zero or less counts as not given, and the ramp then holds the start tempo.
    if (spec.kind == "ramp")
        return tempoRamp(spec.bpm, spec.endBpm > 0 ? spec.endBpm : spec.bpm, spec.seconds,
                         spec.beatsPerBar, spec.sampleRate);
    if (spec.kind == "drums")
        return drumPattern(spec.bpm, spec.seconds, spec.beatsPerBar, spec.seed, spec.sampleRate);
    if (spec.kind == "silence")
        return silence(spec.seconds, spec.sampleRate);
    if (spec.kind == "noise")
        return noise(spec.seconds, spec.amplitude, spec.seed, spec.sampleRate);
    throw std::invalid_argument("rig: unknown signal \"" + spec.kind +
                                "\" (click, ramp, drums, silence, noise)");
}

void writeWav(const std::string& path, const Signal& signal)
{
    SF_INFO info{};
    info.samplerate = signal.sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        throw std::runtime_error("rig: cannot write " + path + ": " + sf_strerror(nullptr));
    sf_count_t written = sf_writef_float(file, signal.samples.data(), sf_count_t(signal.samples.size()));
    // Closed before either result is tested, so a short write does not leak the handle. Closing
    // can itself fail, which is why its result counts too.
    int closed = sf_close(file);
    if (written != sf_count_t(signal.samples.size()) || closed != 0)
        throw std::runtime_error("rig: writing " + path + " failed");
}

Signal readWav(const std::string& path, int sampleRate)
{
    // Only the rate needs checking here; the length 0 is a value that passes.
    checkSignalArguments(0, sampleRate);
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        throw std::runtime_error("rig: cannot read " + path + ": " + sf_strerror(nullptr));
    // Runs before the buffer is allocated, so a header claiming a huge frame count cannot force a
    // huge allocation. The limit uses the file's own rate, not the requested one.
    if (info.channels < 1 || info.frames < 0 || info.frames > sf_count_t(kMaxSeconds * info.samplerate)) {
        sf_close(file);
        throw std::runtime_error("rig: " + path + " is empty, damaged or longer than an hour");
    }
    std::vector<float> interleaved(std::size_t(info.frames) * std::size_t(info.channels));
    sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);

    // Sized by the frames actually read, which may be fewer than the header promised.
    std::vector<float> mono(std::size_t(std::max<sf_count_t>(got, 0)));
    for (std::size_t i = 0; i < mono.size(); ++i) {
        float sum = 0;
        for (int c = 0; c < info.channels; ++c)
            sum += interleaved[i * std::size_t(info.channels) + std::size_t(c)];
        // Averaging instead of summing keeps full-scale channels within range: 1.0 and 0.0 give
        // 0.5.
        mono[i] = sum / float(info.channels);
    }

    Signal s;
    s.sampleRate = sampleRate;
    if (info.samplerate == sampleRate) {
        s.samples = std::move(mono);
        return s;
    }
    const double ratio = double(sampleRate) / info.samplerate;
    // The extra sample makes up for the truncation, so the converter has room for the last partial
    // frame.
    s.samples.resize(std::size_t(double(mono.size()) * ratio) + 1);
    SRC_DATA data{};
    data.data_in = mono.data();
    data.input_frames = long(mono.size());
    data.data_out = s.samples.data();
    data.output_frames = long(s.samples.size());
    data.src_ratio = ratio;
    if (int error = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 1))
        throw std::runtime_error("rig: resampling " + path + " failed: " + src_strerror(error));
    // Drops the unused end of the buffer, which would otherwise remain as trailing zeros.
    s.samples.resize(std::size_t(data.output_frames_gen));
    return s;
}

void writeBeatTimes(const std::string& path, const Signal& signal)
{
    std::ofstream out(path);
    if (!out)
        throw std::runtime_error("rig: cannot write " + path);
    out.setf(std::ios::fixed);
    // Microsecond steps are finer than one sample even at 192000 Hz, about 5.2 microseconds, so
    // neighbouring samples stay distinct.
    out.precision(6);
    std::size_t bar = 0;
    for (double beat : signal.beatTimes) {
        // Merges the two ascending lists. The <= puts a bar line ahead of the beat that shares its
        // time, so a signal starting on a downbeat opens with "bar 0.000000" and then "beat
        // 0.000000".
        while (bar < signal.barTimes.size() && signal.barTimes[bar] <= beat)
            out << "bar " << signal.barTimes[bar++] << "\n";
        out << "beat " << beat << "\n";
    }
    if (!out)
        throw std::runtime_error("rig: writing " + path + " failed");
}

}  // namespace rig
