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

typedef double Lanes __attribute__((vector_size(kLanes * sizeof(double))));

// By reference, so that the wide vectors never cross a call by value.
inline __attribute__((always_inline)) void load(Lanes& v, const double* p) { std::memcpy(&v, p, sizeof v); }

inline __attribute__((always_inline)) void store(double* p, const Lanes& v) { std::memcpy(p, &v, sizeof v); }

// The lines of a comb further on, requested a few at a time while this comb
// runs, so that their reads are on their way when that comb comes and the
// requests never pile up in a burst: the run from the comb's head to its
// ring's end, then the run that wraps to the ring's start.
struct PrefetchStream {
  static constexpr std::size_t kDoublesPerLine = 8;
  static constexpr std::size_t kDoublesPerStep = 2 * kDoublesPerLine;
  const double* at = nullptr;
  const double* end = nullptr;
  const double* wrapAt = nullptr;
  const double* wrapEnd = nullptr;

  inline __attribute__((always_inline)) void step()
  {
    if (at == end) return;
    const std::size_t left = static_cast<std::size_t>(end - at);
    __builtin_prefetch(at, 1);
    if (left > kDoublesPerLine) __builtin_prefetch(at + kDoublesPerLine, 1);
    at += std::min(left, kDoublesPerStep);
    if (at == end) {
      at = wrapAt;
      end = wrapEnd;
      wrapAt = wrapEnd = nullptr;
    }
  }
};

// One comb of all lanes over `count` consecutive ring positions that neither
// wrap nor reach their own outputs (at most tau long), so every entry is read
// once before it is written: y = (1 - g) x + D, then g y goes where D was
// read. The squares of what is written are added to sum on the way, four
// positions side by side so that the additions overlap.
inline __attribute__((always_inline)) void combSpan(double* d, const double* in, unsigned count,
                                                    double g, double direct, Lanes& sum,
                                                    PrefetchStream& ahead)
{
  const Lanes vg = {g, g, g, g}, vdirect = {direct, direct, direct, direct};
  Lanes s[4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  double* const end = d + static_cast<std::size_t>(count) * kLanes;
  double* const wholeEnd = d + static_cast<std::size_t>(count / 4 * 4) * kLanes;
  for (; d != wholeEnd; d += 4 * kLanes, in += 4 * kLanes) {
    ahead.step();
    for (unsigned q = 0; q < 4; ++q) {
      Lanes u, v;
      load(u, in + q * kLanes);
      load(v, d + q * kLanes);
      v = vg * (vdirect * u + v);
      store(d + q * kLanes, v);
      s[q] += v * v;
    }
  }
  for (; d != end; d += kLanes, in += kLanes) {
    Lanes u, v;
    load(u, in);
    load(v, d);
    v = vg * (vdirect * u + v);
    store(d, v);
    s[0] += v * v;
  }
  sum += (s[0] + s[1]) + (s[2] + s[3]);
}

// The comb over the next `count` outputs of a line from ring position
// `position` on, the run cut where the ring ends; their squares go to sum.
// Returns the position after the last one.
inline __attribute__((always_inline)) unsigned combRun(double* line, unsigned tau, unsigned position,
                                                       double g, const double* x, unsigned count,
                                                       Lanes& sum, PrefetchStream& ahead)
{
  const double direct = 1.0 - g;
  unsigned k = 0;
  while (k < count) {
    const unsigned run = std::min(count - k, tau - position);
    combSpan(line + static_cast<std::size_t>(position) * kLanes, x + static_cast<std::size_t>(k) * kLanes,
             run, g, direct, sum, ahead);
    k += run;
    position += run;
    if (position == tau) position = 0;
  }
  return position;
}

// Where later blocks of this length will cut a line's window inside this
// block's run: the window after every such block starts tau outputs before
// its end, so the cut falls the same number of outputs into every run.
inline unsigned cutOffset(unsigned tau, unsigned length) { return (length - tau % length) % length; }

// One comb of all lanes over the block: the squares of the outputs before and
// after the cut offset go to sums[0 .. kLanes) and sums[kLanes .. 2 kLanes).
// Returns the new head.
inline __attribute__((always_inline)) unsigned stepComb(double* line, unsigned tau, unsigned head, double g, const double* x,
                  unsigned length, unsigned cut, double* sums, PrefetchStream& ahead)
{
  Lanes before = {0, 0, 0, 0}, after = {0, 0, 0, 0};
  unsigned position = combRun(line, tau, head, g, x, cut, before, ahead);
  position = combRun(line, tau, position, g, x + static_cast<std::size_t>(cut) * kLanes, length - cut, after, ahead);
  store(sums, before);
  store(sums + kLanes, after);
  return position;
}

constexpr unsigned kPrefetchAhead = 2;  // combs

// Slots per line when the usual block length is unknown.
constexpr unsigned kDefaultPieceSlots = 32;

// Sum of squares of `count` entries of a line from ring position `position` on.
void sumSquaresOnRing(const double* line, unsigned tau, unsigned position, unsigned count, double* sums)
{
  Lanes a = {0, 0, 0, 0}, b = a;
  for (unsigned k = 0; k < count; ++k) {
    Lanes v;
    load(v, line + static_cast<std::size_t>(position) * kLanes);
    if (k % 2 == 0)
      a += v * v;
    else
      b += v * v;
    if (++position == tau) position = 0;
  }
  store(sums, a + b);
}

}  // namespace

ResonatorLanes::ResonatorLanes(const std::vector<unsigned>& periods_,
                               const std::vector<double>& gains_, double leak_,
                               unsigned blockLength)
    : periods(periods_), gains(gains_), leak(leak_), heads(periods_.size(), 0), usualBlock(blockLength)
{
  std::size_t at = 0;
  for (unsigned tau : periods) {
    lineStart.push_back(at);
    at += static_cast<std::size_t>(tau) * kLanes;
  }
  stateSize = at;
  constexpr std::size_t kHugePage = 2u << 20;
  const std::size_t bytes = (at * sizeof(double) + kHugePage - 1) / kHugePage * kHugePage;
  void* memory = nullptr;
  if (posix_memalign(&memory, kHugePage, bytes) != 0) throw std::bad_alloc();
  madvise(memory, bytes, MADV_HUGEPAGE);  // advice only; normal pages serve as well
  state.reset(static_cast<double*>(memory));
  std::fill(state.get(), state.get() + stateSize, 0.0);
  // Blocks of the usual length keep at most two pieces per block the window
  // spans, one more for its oldest outputs and two for the block on its way
  // in; the state is walked every block, so the bookkeeping stays as small
  // as that allows, for the whole to stay in cache.
  std::size_t slots = 0;
  pieces.resize(periods.size());
  for (std::size_t j = 0; j < periods.size(); ++j) {
    const unsigned blocksSpanned = blockLength > 0 ? (periods[j] + blockLength - 1) / blockLength : 0;
    pieces[j].start = slots;
    pieces[j].slots = blockLength > 0 ? std::min(kDefaultPieceSlots, 2 * blocksSpanned + 3) : kDefaultPieceSlots;
    pieces[j].usualCut = blockLength > 0 ? cutOffset(periods[j], blockLength) : 0;
    slots += pieces[j].slots;
  }
  pieceLength.resize(slots);
  pieceValue.resize(slots * kLanes);
  newerSums.resize(periods.size() * kLanes);
  resetPieces();
}

ResonatorLanes::~ResonatorLanes() {}

void ResonatorLanes::FreeState::operator()(double* p) const { std::free(p); }

void ResonatorLanes::reset()
{
  std::fill(state.get(), state.get() + stateSize, 0.0);
  std::fill(heads.begin(), heads.end(), 0u);
  resetPieces();
}

void ResonatorLanes::changeGains(const std::vector<double>& newGains, double newLeak)
{
  for (std::size_t j = 0; j < periods.size(); ++j) {
    if (newGains[j] == gains[j]) continue;
    const double ratio = newGains[j] / gains[j];
    const double squared = ratio * ratio;
    double* line = state.get() + lineStart[j];
    for (std::size_t i = 0; i < static_cast<std::size_t>(periods[j]) * kLanes; ++i) line[i] *= ratio;
    const Pieces& book = pieces[j];
    for (std::size_t i = book.start * kLanes; i < (book.start + book.slots) * kLanes; ++i) pieceValue[i] *= squared;
    for (std::size_t i = j * kLanes; i < (j + 1) * kLanes; ++i) newerSums[i] *= squared;
    gains[j] = newGains[j];
  }
  leak = newLeak;
}

// A silent line is one piece of tau zeros.
void ResonatorLanes::resetPieces()
{
  std::fill(pieceValue.begin(), pieceValue.end(), 0.0);
  std::fill(newerSums.begin(), newerSums.end(), 0.0);
  std::fill(pieceLength.begin(), pieceLength.end(), 0u);
  for (unsigned j = 0; j < numResonators(); ++j) {
    pieces[j].first = 0;
    pieces[j].count = 1;
    pieces[j].older = 1;
    pieceLength[pieces[j].start] = periods[j];
  }
}

inline void ResonatorLanes::makeAllPiecesOlder(unsigned j)
{
  Pieces& book = pieces[j];
  double* const values = pieceValue.data();
  if (book.count > book.older) {
    // Newest first, each piece's own sum plus the tail after it.
    Lanes tail, own;
    load(tail, values + pieceSlot(book, book.count - 1) * kLanes);
    for (unsigned p = book.count - 1; p-- > book.older;) {
      double* at = values + pieceSlot(book, p) * kLanes;
      load(own, at);
      tail = own + tail;
      store(at, tail);
    }
    // Older pieces' tails take in all the newer ones at once.
    for (unsigned p = 0; p < book.older; ++p) {
      double* at = values + pieceSlot(book, p) * kLanes;
      load(own, at);
      store(at, own + tail);
    }
  }
  book.older = book.count;
  std::fill(&newerSums[static_cast<std::size_t>(j) * kLanes], &newerSums[static_cast<std::size_t>(j) * kLanes] + kLanes, 0.0);
}

// A block adds at most two pieces. When a line needs more pieces than it has
// slots (blocks much shorter than usual), its two oldest become one, which
// costs a read of the line only if the window later cuts into it.
inline void ResonatorLanes::makeRoomForPieces(unsigned j)
{
  Pieces& book = pieces[j];
  while (book.count + 2 > book.slots) {
    if (book.older < 2) makeAllPiecesOlder(j);
    const std::size_t oldest = pieceSlot(book, 0);
    const std::size_t next = pieceSlot(book, 1);
    pieceLength[next] += pieceLength[oldest];
    for (unsigned lane = 0; lane < kLanes; ++lane) pieceValue[next * kLanes + lane] = pieceValue[oldest * kLanes + lane];
    book.first = static_cast<unsigned>(next - book.start);
    --book.count;
    --book.older;
  }
}

inline void ResonatorLanes::appendPiece(unsigned j, unsigned count, const double* sums)
{
  if (count == 0) return;
  Pieces& book = pieces[j];
  const std::size_t slot = pieceSlot(book, book.count);
  pieceLength[slot] = count;
  double* newer = &newerSums[static_cast<std::size_t>(j) * kLanes];
  Lanes value, total;
  load(value, sums);
  store(&pieceValue[slot * kLanes], value);
  if (book.count == book.older) {
    store(newer, value);
  } else {
    load(total, newer);
    store(newer, total + value);
  }
  ++book.count;
}

// Takes the `count` oldest outputs off comb j's pieces, after the block that
// pushed them out of the window has been written: a piece cut short is summed
// again from what is left of it on the line.
inline void ResonatorLanes::dropOldest(unsigned j, unsigned count)
{
  Pieces& book = pieces[j];
  while (count > 0) {
    if (book.older == 0) makeAllPiecesOlder(j);
    const std::size_t slot = pieceSlot(book, 0);
    if (pieceLength[slot] <= count) {
      count -= pieceLength[slot];
      book.first = static_cast<unsigned>(pieceSlot(book, 1) - book.start);
      --book.count;
      --book.older;
      continue;
    }
    pieceLength[slot] -= count;
    double* tail = &pieceValue[slot * kLanes];
    double sums[kLanes];
    sumSquaresOnRing(state.get() + lineStart[j], periods[j], heads[j], pieceLength[slot], sums);
    const double* newerTail = &pieceValue[pieceSlot(book, 1) * kLanes];
    for (unsigned lane = 0; lane < kLanes; ++lane)
      tail[lane] = book.older > 1 ? sums[lane] + newerTail[lane] : sums[lane];
    return;
  }
}

// Built for AVX2 and for any x86-64 as a whole, the combs' loop and their
// bookkeeping together, so that no comb pays for a call into the chosen variant.
METERTRACKER_HOT_LOOP
void ResonatorLanes::advance(const double* x, unsigned length, double* inputEnergy)
{
  if (length == 0) {
    std::fill(inputEnergy, inputEnergy + kLanes, 0.0);
    return;
  }
  const unsigned n = numResonators();
  for (unsigned j = 0; j < n; ++j) {
    PrefetchStream ahead;
    if (j + kPrefetchAhead < n) {
      const unsigned k = j + kPrefetchAhead;
      const double* line = state.get() + lineStart[k];
      const unsigned toRingEnd = std::min(length, periods[k] - heads[k]);
      ahead.at = line + static_cast<std::size_t>(heads[k]) * kLanes;
      ahead.end = ahead.at + static_cast<std::size_t>(toRingEnd) * kLanes;
      ahead.wrapAt = line;
      ahead.wrapEnd = line + static_cast<std::size_t>(std::min(length - toRingEnd, heads[k])) * kLanes;
    }
    const unsigned tau = periods[j];
    const unsigned cut = length == usualBlock ? pieces[j].usualCut : cutOffset(tau, length);
    double sums[2 * kLanes];
    heads[j] = stepComb(state.get() + lineStart[j], tau, heads[j], gains[j], x, length, cut, sums, ahead);
    makeRoomForPieces(j);
    appendPiece(j, cut, sums);
    appendPiece(j, length - cut, sums + kLanes);
    dropOldest(j, length);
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

// The oldest piece's tail plus the newer pieces' total, whichever there are.
inline void ResonatorLanes::sumOfLine(unsigned j, double* sums) const
{
  const Pieces& book = pieces[j];
  Lanes older, newer;
  load(older, &pieceValue[pieceSlot(book, 0) * kLanes]);
  load(newer, &newerSums[static_cast<std::size_t>(j) * kLanes]);
  const bool anyOlder = book.older > 0, anyNewer = book.count > book.older;
  store(sums, anyOlder && anyNewer ? older + newer : anyOlder ? older : newer);
}

void ResonatorLanes::lineSumsOfSquares(unsigned j, double* sums) const { sumOfLine(j, sums); }

void ResonatorLanes::allLineSumsOfSquares(double* sums) const
{
  for (unsigned j = 0; j < numResonators(); ++j) sumOfLine(j, sums + static_cast<std::size_t>(j) * kLanes);
}

void ResonatorLanes::copyLine(unsigned lane, unsigned j, double* out) const
{
  const unsigned tau = periods[j];
  const double* line = state.get() + lineStart[j] + lane;
  // From the head to the ring's end, then from its start.
  unsigned m = 0;
  for (unsigned position = heads[j]; position < tau; ++position) out[m++] = line[static_cast<std::size_t>(position) * kLanes];
  for (unsigned position = 0; m < tau; ++position) out[m++] = line[static_cast<std::size_t>(position) * kLanes];
}

}  // namespace meterTracker
