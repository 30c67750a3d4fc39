// Real-time factor of the tracker's front end (band envelopes and accents) and
// its four comb-filter resonator banks over 60 s of generated music-like audio,
// fed the way the engine feeds it: 128-sample blocks at 44100 Hz, one estimate
// frame of accents into every bank as soon as it is complete.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "onsets.h"
#include "params.h"
#include "resonatorLanes.h"
#include "round.h"

namespace {

// Raised by the operator new replacement below. It is a plain integer, so counts are exact only
// while a single thread allocates.
unsigned long long allocationCount = 0;

// CPU time of the whole process, so time spent waiting for the processor is left out. Only
// differences between two calls are used.
double cpuSeconds()
{
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

// 120 BPM: kick on every beat, snare on 2 and 4, hi-hat on the eighths, a bass
// line and a soft chord pad.
std::vector<double> musicLike(double seconds, unsigned srate)
{
  const std::size_t length = static_cast<std::size_t>(seconds * srate);
  // Half a second per beat: 22050 samples at 44100 Hz.
  const std::size_t beat = srate / 2;
  std::vector<double> signal(length);
  // Xorshift state. The fixed seed gives the same signal on each run; it must not be zero, as the
  // shifts would then yield zero forever.
  unsigned noise = 2463534242u;
  double hatState = 0.0;
  const double bassNotes[4] = {55.0, 55.0, 73.42, 65.41};
  for (std::size_t i = 0; i < length; ++i) {
    noise ^= noise << 13;
    noise ^= noise >> 17;
    noise ^= noise << 5;
    const double white = static_cast<double>(noise) / 4294967296.0 - 0.5;
    const double t = static_cast<double>(i) / srate;
    const std::size_t beatIndex = i / beat;
    const double sinceBeat = static_cast<double>(i % beat) / srate;
    const double sinceEighth = static_cast<double>(i % (beat / 2)) / srate;

    // The sine's argument is the integral of a falling pitch, 50 + 60 * exp(-30 t) Hz, so the kick
    // sweeps smoothly from 110 Hz down to 50 Hz.
    const double kick = std::sin(2 * M_PI * (50.0 * sinceBeat + 60.0 * (1 - std::exp(-sinceBeat * 30)) / 30)) *
                        std::exp(-sinceBeat * 12.0);
    const double snare = beatIndex % 2 == 1 ? white * std::exp(-sinceBeat * 20.0) : 0.0;
    // The difference of neighbouring noise samples removes the low end, which leaves a hiss for
    // the hi-hat.
    const double highPassed = white - hatState;
    hatState = white;
    const double hat = 0.3 * highPassed * std::exp(-sinceEighth * 60.0);
    // The note changes every four beats, so the pattern repeats after 16 beats, or 8 s.
    const double bass = 0.3 * std::sin(2 * M_PI * bassNotes[(beatIndex / 4) % 4] * t) *
                        std::exp(-sinceBeat * 3.0);
    const double pad = 0.05 * (std::sin(2 * M_PI * 220.0 * t) + std::sin(2 * M_PI * 277.18 * t) +
                               std::sin(2 * M_PI * 329.63 * t));
    signal[i] = 0.5 * (kick + snare + hat + bass + pad);
  }
  return signal;
}

// blocks counts the process() calls that returned true, not the 128-sample blocks fed in.
struct Figures {
  double seconds = 0.0;
  unsigned blocks = 0;
  unsigned frames = 0;
  unsigned long long frontEndAllocations = 0;
};

// withBanks false runs the front end alone, with the same pulls and releases.
Figures run(const std::vector<double>& audio, unsigned srate, bool withBanks)
{
  const meterTracker::Params params(srate);
  Onsets onsets(srate);
  // Rounds up, so leftover bands still get a bank: 7 bands in groups of 3 would need 3 banks.
  const unsigned banks = (params.nBands + params.bandsPerGroup - 1) / params.bandsPerGroup;
  // The banks as the tracker runs them: four to a lane group.
  const unsigned lanes = meterTracker::ResonatorLanes::kLanes;
  std::vector<std::unique_ptr<meterTracker::ResonatorLanes>> groups;
  for (unsigned b = 0; b < banks; b += lanes)
    groups.push_back(
        std::make_unique<meterTracker::ResonatorLanes>(params.periods, params.gains, params.leak));
  const unsigned hop = meterTracker::round(params.accentSrate / 2.0);

  Figures figures;
  LumoMathLibrary::Matrix<double> bandEnvs;
  std::vector<double> x(hop * lanes);
  double energy[meterTracker::ResonatorLanes::kLanes];
  // Absolute index of the first envelope column not yet handed to the banks; it carries over from
  // block to block.
  unsigned nextSample = 0;
  const double start = cpuSeconds();
  // A trailing partial block is dropped: 60 s at 44100 Hz gives 20671 full blocks and leaves 112
  // samples.
  for (std::size_t at = 0; at + 128 <= audio.size(); at += 128) {
    const unsigned long long allocationsBefore = allocationCount;
    onsets.addData(audio.data() + at, 128);
    const bool produced = onsets.process();
    figures.frontEndAllocations += allocationCount - allocationsBefore;
    if (!produced) continue;
    ++figures.blocks;

    const unsigned groupDelay = onsets.getGroupDelay();
    if (onsets.getBandEnvs(bandEnvs, nextSample)) {
      const unsigned available = nextSample + bandEnvs.nCols();
      // A frame is taken only once groupDelay further columns exist behind it. With hop 100, delay
      // 10 and 250 columns from index 0, frames start at 0 and 100; the one at 200 would need 310
      // columns and waits.
      while (available >= nextSample + hop + groupDelay) {
        // available minus nCols() is the absolute index of the matrix's column 0, which stays put
        // while nextSample advances.
        const unsigned column = nextSample - (available - bandEnvs.nCols());
        for (unsigned g = 0; withBanks && g < groups.size(); ++g) {
          for (unsigned k = 0; k < hop; ++k)
            for (unsigned lane = 0; lane < lanes; ++lane) {
              // Lanes past the last bank fail b < banks and get zeros, so a partly filled group
              // still receives a complete input.
              const unsigned b = g * lanes + lane;
              double sum = 0.0;
              for (unsigned band = b * params.bandsPerGroup;
                   b < banks && band < (b + 1) * params.bandsPerGroup && band < bandEnvs.nRows();
                   ++band)
                sum += bandEnvs(band, column + k);
              x[k * lanes + lane] = sum;
            }
          groups[g]->advance(x.data(), hop, energy);
        }
        nextSample += hop;
        ++figures.frames;
      }
      // Must follow the loop, since nextSample then marks the first column still needed.
      onsets.clearBandEnvs(nextSample, true);
    }
  }
  figures.seconds = cpuSeconds() - start;
  return figures;
}

}  // namespace

// Replaces the global allocator for the whole program; the default array form calls it too. Size
// zero becomes 1 because malloc(0) may return null, which would look like exhausted memory.
void* operator new(std::size_t size)
{
  ++allocationCount;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

// Takes a copy because it sorts; the list must not be empty.
double median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int main()
{
  const unsigned srate = 44100;
  const double audioSeconds = 60.0;
  const int repetitions = 5;  // the machine may be shared: report best and median
  const std::vector<double> audio = musicLike(audioSeconds, srate);
  std::vector<double> whole, frontEndOnly;
  Figures f;
  for (int r = 0; r < repetitions; ++r) {
    // Each full run is paired with a front-end run, so both see similar machine load. The counts
    // in f come from the last full run.
    f = run(audio, srate, true);
    whole.push_back(f.seconds);
    frontEndOnly.push_back(run(audio, srate, false).seconds);
  }
  const double best = *std::min_element(whole.begin(), whole.end());
  const double bestFrontEnd = *std::min_element(frontEndOnly.begin(), frontEndOnly.end());
  std::printf("audio: %.0f s at %u Hz, %u front-end blocks, %u estimate frames x 4 banks, %d runs\n",
              audioSeconds, srate, f.blocks, f.frames, repetitions);
  std::printf("CPU per run, front end and banks: best %.3f s, median %.3f s\n", best,
              median(whole));
  std::printf("CPU per run, front end alone:     best %.3f s, median %.3f s\n", bestFrontEnd,
              median(frontEndOnly));
  std::printf("real-time factor, front end and 4 banks: best %.0fx, median %.0fx\n",
              audioSeconds / best, audioSeconds / median(whole));
  std::printf("real-time factor, front end alone:       best %.0fx, median %.0fx\n",
              audioSeconds / bestFrontEnd, audioSeconds / median(frontEndOnly));
  // Allocations from all front-end calls are spread over the productive ones alone; zero blocks
  // prints 0.0 instead of dividing by zero.
  std::printf("front-end heap allocations: %.1f per block (%llu over %u blocks)\n",
              f.blocks ? static_cast<double>(f.frontEndAllocations) / f.blocks : 0.0,
              f.frontEndAllocations, f.blocks);
  return 0;
}
