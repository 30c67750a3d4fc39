// Generated test audio for the tracker tests, the analyzer tests and the
// tracker benchmark. Every signal is defined with exact integer and IEEE
// double arithmetic, so the reference pattern signals come out bit for bit
// the same as the independent generator the golden frame data was made with.
#ifndef KORVALA_SIGNAL_GEN_H
#define KORVALA_SIGNAL_GEN_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace signalgen {

constexpr unsigned sampleRate = 44100;  // Hz

// 32-bit linear congruential noise in [-1, 1); one step per sample.
class LcgNoise {
public:
    explicit LcgNoise(uint32_t seed = 12345) : state(seed) {}
    double next()
    {
        state = 1103515245u * state + 12345u;
        return static_cast<double>((state >> 8) & 0xFFFFu) / 32768.0 - 1.0;
    }

private:
    uint32_t state;
};

// Adds a linearly decaying envelope A * (1 - i / L) starting at sample start.
inline void addBurst(std::vector<double>& env, std::size_t start, double amplitude,
                     std::size_t length)
{
    for (std::size_t i = 0; i < length && start + i < env.size(); ++i)
        env[start + i] += amplitude * (1.0 - static_cast<double>(i) / static_cast<double>(length));
}

// A 4/4 pattern of noise bursts: accented downbeats, plain beats and off-beat
// hats. periodAt(beatStart) gives the beat period in samples for the beat
// starting at beatStart.
template <typename PeriodFn>
std::vector<float> noisePattern(std::size_t nSamples, PeriodFn periodAt)
{
    std::vector<double> env(nSamples, 0.0);
    std::size_t beatStart = 11025;
    for (unsigned k = 0; beatStart < nSamples; ++k) {
        const std::size_t period = periodAt(beatStart);
        const bool downbeat = k % 4 == 0;
        addBurst(env, beatStart, downbeat ? 0.8 : 0.4, downbeat ? 4096 : 2048);
        addBurst(env, beatStart + period / 2, 0.15, 512);
        beatStart += period;
    }
    std::vector<float> samples(nSamples);
    LcgNoise noise;
    for (std::size_t t = 0; t < nSamples; ++t)
        samples[t] = static_cast<float>(env[t] * noise.next());
    return samples;
}

// 30 s at a steady 120 BPM.
inline std::vector<float> pattern120()
{
    return noisePattern(30 * sampleRate, [](std::size_t) { return std::size_t{22050}; });
}

// 30 s at 120 BPM, stepping to 100 BPM for beats starting from 15 s on.
inline std::vector<float> step120to100()
{
    return noisePattern(30 * sampleRate, [](std::size_t beatStart) {
        return beatStart < 661500 ? std::size_t{22050} : std::size_t{26460};
    });
}

// A click track: a short decaying 1 kHz-ish click every beatPeriod samples.
inline std::vector<float> clickTrack(std::size_t nSamples, std::size_t beatPeriod,
                                     std::size_t firstClick = 0)
{
    std::vector<float> samples(nSamples, 0.0f);
    const std::size_t clickLength = 441;  // 10 ms
    for (std::size_t start = firstClick; start < nSamples; start += beatPeriod) {
        for (std::size_t i = 0; i < clickLength && start + i < nSamples; ++i) {
            const double decay = 1.0 - static_cast<double>(i) / clickLength;
            const double square = (i / 22) % 2 == 0 ? 1.0 : -1.0;  // ~1 kHz
            samples[start + i] = static_cast<float>(0.8 * decay * square);
        }
    }
    return samples;
}

// White noise of the given amplitude.
inline std::vector<float> whiteNoise(std::size_t nSamples, double amplitude, uint32_t seed = 777)
{
    std::vector<float> samples(nSamples);
    LcgNoise noise(seed);
    for (auto& s : samples)
        s = static_cast<float>(amplitude * noise.next());
    return samples;
}

// Music-like audio for long runs: a bar pattern of kick, snare and hats with
// a tempo that drifts slowly, over a quiet noise bed; built in pieces so that
// hours of it need no storage. fill() hands out the next n samples.
class MusicLike {
public:
    void fill(std::vector<double>& out, std::size_t n)
    {
        out.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = nextSample();
    }

private:
    double nextSample()
    {
        if (sinceBeat >= beatLength) {
            sinceBeat = 0;
            ++beat;
            // 112..128 BPM, changing every 64 beats.
            const unsigned section = static_cast<unsigned>(beat / 64);
            beatLength = 22050 * 120 / (112 + (section * 5) % 17);
        }
        const double n = noise.next();
        double v = 0.02 * n;
        const std::size_t i = sinceBeat;
        if (beat % 2 == 0 && i < 6000)  // kick on 1 and 3: low decaying tone
            v += 0.7 * (1.0 - i / 6000.0) * tone(i, 60.0);
        if (beat % 2 == 1 && i < 4000)  // snare on 2 and 4: noise burst
            v += 0.4 * (1.0 - i / 4000.0) * n;
        const std::size_t half = beatLength / 2;
        if (i >= half && i < half + 800)  // off-beat hat
            v += 0.15 * (1.0 - (i - half) / 800.0) * n;
        ++sinceBeat;
        return v;
    }

    static double tone(std::size_t i, double hz)
    {
        // Triangle wave: cheap, deterministic, no libm.
        const double phase = static_cast<double>(i) * hz / sampleRate;
        const double frac = phase - static_cast<double>(static_cast<long>(phase));
        return frac < 0.5 ? 4.0 * frac - 1.0 : 3.0 - 4.0 * frac;
    }

    LcgNoise noise{4242};
    std::size_t beat = 0;
    std::size_t sinceBeat = 0;
    std::size_t beatLength = 22050;
};

}  // namespace signalgen

#endif
