#include "resonatorLanes.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "hotLoop.h"

namespace meterTracker {

namespace {

constexpr unsigned kLanes = ResonatorLanes::kLanes;
constexpr unsigned kChunk = 16;        // ring positions per stored sum of squares
constexpr unsigned kPrefetchAhead = 4;  // combs

typedef double Lanes __attribute__((vector_size(kLanes * sizeof(double))));

// By reference, so that the wide vectors never cross a call by value.
inline __attribute__((always_inline)) void load(Lanes& v, const double* p) { std::memcpy(&v, p, sizeof v); }

inline __attribute__((always_inline)) void store(double* p, const Lanes& v) { std::memcpy(p, &v, sizeof v); }

// One comb of all lanes over the block on its ring: y = (1 - g) x + D[position],
// then g y goes where D was read. A run that neither wraps nor reaches its own
// outputs (at most tau long) reads every entry once before writing it, so it
// is a plain element-wise loop. Returns the new head.
inline __attribute__((always_inline)) unsigned combOnRing(double* line, unsigned tau, unsigned head, double g, const double* x,
                    unsigned length)
{
  const double direct = 1.0 - g;
  unsigned k = 0;
  unsigned position = head;
  while (k < length) {
    const unsigned run = std::min(length - k, tau - position);
    double* d = line + static_cast<std::size_t>(position) * kLanes;
    const double* in = x + static_cast<std::size_t>(k) * kLanes;
    for (unsigned i = 0; i < run * kLanes; ++i) d[i] = g * (direct * in[i] + d[i]);
    k += run;
    position += run;
    if (position == tau) position = 0;
  }
  return position;
}

inline __attribute__((always_inline)) void sumSquares(const double* values, unsigned positions, double* sums)
{
  Lanes a = {0, 0, 0, 0}, b = {0, 0, 0, 0};
  unsigned i = 0;
  for (; i + 2 <= positions; i += 2) {
    Lanes u, v;
    load(u, values + i * kLanes);
    load(v, values + (i + 1) * kLanes);
    a += u * u;
    b += v * v;
  }
  if (i < positions) {
    Lanes u;
    load(u, values + i * kLanes);
    a += u * u;
  }
  store(sums, a + b);
}

// sumSquares of kGroup whole consecutive runs at once: each run's sums in
// sumSquares' order, the runs side by side so that their additions overlap.
constexpr unsigned kGroup = 4;

inline __attribute__((always_inline)) void sumSquaresOfWholeRuns(const double* values, double* sums)
{
  Lanes a[kGroup], b[kGroup];
  for (unsigned r = 0; r < kGroup; ++r) a[r] = b[r] = Lanes{0, 0, 0, 0};
  for (unsigned i = 0; i < kChunk; i += 2)
    for (unsigned r = 0; r < kGroup; ++r) {
      Lanes u, v;
      load(u, values + (r * kChunk + i) * kLanes);
      load(v, values + (r * kChunk + i + 1) * kLanes);
      a[r] += u * u;
      b[r] += v * v;
    }
  for (unsigned r = 0; r < kGroup; ++r) store(sums + r * kLanes, a[r] + b[r]);
}

// Sums of squares of the runs of kChunk ring positions that hold positions
// from .. from + count - 1.
inline __attribute__((always_inline)) void updateChunks(const double* line, unsigned tau, unsigned from, unsigned count,
                         double* sums)
{
  const unsigned lastChunk = (from + count - 1) / kChunk;
  const unsigned wholeChunks = tau / kChunk;  // runs not cut short by the ring's end
  unsigned c = from / kChunk;
  for (; c + kGroup <= lastChunk + 1 && c + kGroup <= wholeChunks; c += kGroup)
    sumSquaresOfWholeRuns(line + static_cast<std::size_t>(c) * kChunk * kLanes,
                          sums + static_cast<std::size_t>(c) * kLanes);
  for (; c <= lastChunk; ++c) {
    const unsigned begin = c * kChunk;
    sumSquares(line + static_cast<std::size_t>(begin) * kLanes, std::min(begin + kChunk, tau) - begin,
               sums + static_cast<std::size_t>(c) * kLanes);
  }
}

// One comb of all lanes over the block, then the sums of the runs it wrote
// (ring positions head .. head + length - 1, mod tau). Returns the new head.
METERTRACKER_HOT_LOOP
unsigned stepComb(double* line, unsigned tau, unsigned head, double g, const double* x,
                  unsigned length, double* sums)
{
  const unsigned next = combOnRing(line, tau, head, g, x, length);
  if (length >= tau) {
    updateChunks(line, tau, 0, tau, sums);
  } else if (head + length <= tau) {
    updateChunks(line, tau, head, length, sums);
  } else {
    updateChunks(line, tau, head, tau - head, sums);
    updateChunks(line, tau, 0, head + length - tau, sums);
  }
  return next;
}

void prefetchRegion(const double* begin, unsigned positions)
{
  constexpr unsigned kDoublesPerCacheLine = 8;
  const unsigned doubles = positions * kLanes;
  for (unsigned i = 0; i < doubles; i += kDoublesPerCacheLine) __builtin_prefetch(begin + i, 1);
}

}  // namespace

ResonatorLanes::ResonatorLanes(const std::vector<unsigned>& periods_,
                               const std::vector<double>& gains_, double leak_)
    : periods(periods_), gains(gains_), leak(leak_), heads(periods_.size(), 0)
{
  std::size_t at = 0, chunks = 0;
  for (unsigned tau : periods) {
    lineStart.push_back(at);
    chunkStart.push_back(chunks);
    at += static_cast<std::size_t>(tau) * kLanes;
    chunks += static_cast<std::size_t>((tau + kChunk - 1) / kChunk) * kLanes;
  }
  stateSize = at;
  constexpr std::size_t kHugePage = 2u << 20;
  const std::size_t bytes = (at * sizeof(double) + kHugePage - 1) / kHugePage * kHugePage;
  void* memory = nullptr;
  if (posix_memalign(&memory, kHugePage, bytes) != 0) throw std::bad_alloc();
  madvise(memory, bytes, MADV_HUGEPAGE);  // advice only; normal pages serve as well
  state.reset(static_cast<double*>(memory));
  std::fill(state.get(), state.get() + stateSize, 0.0);
  chunkSums.assign(chunks, 0.0);
}

ResonatorLanes::~ResonatorLanes() {}

void ResonatorLanes::FreeState::operator()(double* p) const { std::free(p); }

void ResonatorLanes::reset()
{
  std::fill(state.get(), state.get() + stateSize, 0.0);
  std::fill(chunkSums.begin(), chunkSums.end(), 0.0);
  std::fill(heads.begin(), heads.end(), 0u);
}

void ResonatorLanes::advance(const double* x, unsigned length, double* inputEnergy)
{
  if (length == 0) {
    std::fill(inputEnergy, inputEnergy + kLanes, 0.0);
    return;
  }
  const unsigned n = numResonators();
  for (unsigned j = 0; j < n; ++j) {
    if (j + kPrefetchAhead < n) {
      const unsigned ahead = j + kPrefetchAhead;
      prefetchRegion(state.get() + lineStart[ahead] + static_cast<std::size_t>(heads[ahead]) * kLanes,
                     std::min(length, periods[ahead] - heads[ahead]));
    }
    heads[j] = stepComb(state.get() + lineStart[j], periods[j], heads[j], gains[j], x, length,
                        chunkSums.data() + chunkStart[j]);
  }

  // e = e * leak + x^2 per lane, the chain Resonators uses for its input.
  Lanes v;
  load(v, x);
  Lanes energy = v * v;
  for (unsigned k = 1; k < length; ++k) {
    load(v, x + static_cast<std::size_t>(k) * kLanes);
    energy = energy * leak + v * v;
  }
  store(inputEnergy, energy);
}

void ResonatorLanes::lineSumsOfSquares(unsigned j, double* sums) const
{
  const double* chunk = chunkSums.data() + chunkStart[j];
  const unsigned chunks = (periods[j] + kChunk - 1) / kChunk;
  Lanes a = {0, 0, 0, 0}, b = {0, 0, 0, 0};
  unsigned c = 0;
  Lanes u, v;
  for (; c + 2 <= chunks; c += 2) {
    load(u, chunk + c * kLanes);
    load(v, chunk + (c + 1) * kLanes);
    a += u;
    b += v;
  }
  if (c < chunks) {
    load(u, chunk + c * kLanes);
    a += u;
  }
  store(sums, a + b);
}

METERTRACKER_HOT_LOOP
void ResonatorLanes::allLineSumsOfSquares(double* sums) const
{
  // lineSumsOfSquares of kGroup combs at once: the runs all of them have go
  // side by side, each comb's additions in its own order; the rest comb by comb.
  const unsigned n = numResonators();
  unsigned j = 0;
  for (; j + kGroup <= n; j += kGroup) {
    unsigned chunks[kGroup];
    const double* chunk[kGroup];
    unsigned common = ~0u;
    for (unsigned r = 0; r < kGroup; ++r) {
      chunks[r] = (periods[j + r] + kChunk - 1) / kChunk;
      chunk[r] = chunkSums.data() + chunkStart[j + r];
      common = std::min(common, chunks[r]);
    }
    Lanes a[kGroup], b[kGroup];
    for (unsigned r = 0; r < kGroup; ++r) a[r] = b[r] = Lanes{0, 0, 0, 0};
    unsigned c = 0;
    for (; c + 2 <= common; c += 2)
      for (unsigned r = 0; r < kGroup; ++r) {
        Lanes u, v;
        load(u, chunk[r] + c * kLanes);
        load(v, chunk[r] + (c + 1) * kLanes);
        a[r] += u;
        b[r] += v;
      }
    for (unsigned r = 0; r < kGroup; ++r) {
      unsigned cr = c;
      Lanes u, v;
      for (; cr + 2 <= chunks[r]; cr += 2) {
        load(u, chunk[r] + cr * kLanes);
        load(v, chunk[r] + (cr + 1) * kLanes);
        a[r] += u;
        b[r] += v;
      }
      if (cr < chunks[r]) {
        load(u, chunk[r] + cr * kLanes);
        a[r] += u;
      }
      store(sums + static_cast<std::size_t>(j + r) * kLanes, a[r] + b[r]);
    }
  }
  for (; j < n; ++j) lineSumsOfSquares(j, sums + static_cast<std::size_t>(j) * kLanes);
}

void ResonatorLanes::copyLine(unsigned lane, unsigned j, double* out) const
{
  const unsigned tau = periods[j];
  const double* line = state.get() + lineStart[j];
  for (unsigned m = 0; m < tau; ++m)
    out[m] = line[static_cast<std::size_t>((heads[j] + m) % tau) * kLanes + lane];
}

}  // namespace meterTracker
