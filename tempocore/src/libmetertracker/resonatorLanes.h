// Four comb-filter banks with the same delays and gains run side by side, one
// per lane, on four accent signals. Each comb's four delay lines are
// interleaved, so one block is one pass of four-wide arithmetic over a
// contiguous stretch of memory, and every comb computes exactly what a
// Resonators bank computes for that signal.
#ifndef METERTRACKER_RESONATORLANES_H
#define METERTRACKER_RESONATORLANES_H

#include <cstddef>
#include <memory>
#include <vector>

namespace meterTracker {

class ResonatorLanes {
public:
  static constexpr unsigned kLanes = 4;

  // Blocks of any length are right; blockLength, when known, is the length
  // most blocks will have, and sizes the bookkeeping of the sums of squares.
  ResonatorLanes(const std::vector<unsigned>& periods, const std::vector<double>& gains,
                 double leak, unsigned blockLength = 0);
  virtual ~ResonatorLanes();

  // Runs every comb of every lane over one block; x holds `length` samples of
  // kLanes interleaved values (sample-major). inputEnergy[lane] receives the
  // block's leaky energy of that lane's input, as Resonators::process does.
  void advance(const double* x, unsigned length, double* inputEnergy);
  // Per lane, the sum of the squares of comb j's delay-line entries.
  void lineSumsOfSquares(unsigned j, double* sums) const;
  // lineSumsOfSquares of every comb, comb j's lanes at sums[j * kLanes].
  void allLineSumsOfSquares(double* sums) const;
  // Comb j's periods[j] delay-line entries of one lane, oldest first: the same
  // values as row j of Resonators::getState().
  void copyLine(unsigned lane, unsigned j, double* out) const;
  // Back to silence before the first sample.
  void reset();
  // New feedback gains (one per comb) and leak, for a new half time. The combs
  // keep their past outputs: the lines, which hold gain times output, and
  // their sums of squares are rescaled by new gain / old gain.
  void changeGains(const std::vector<double>& newGains, double newLeak);

  unsigned numResonators() const { return static_cast<unsigned>(periods.size()); }

private:
  std::vector<unsigned> periods;
  std::vector<double> gains;
  double leak;
  // Comb j's ring: periods[j] positions of kLanes values from lineStart[j];
  // the oldest entry is at position heads[j]. Rings are never moved.
  std::vector<std::size_t> lineStart;
  std::vector<unsigned> heads;
  // Several megabytes, walked a little of every comb per block: on huge pages
  // where the system offers them, so that the walk does not miss the TLB.
  struct FreeState {
    void operator()(double* p) const;
  };
  std::unique_ptr<double[], FreeState> state;
  std::size_t stateSize;
  // The sum of squares of a line is kept as pieces: runs of consecutive
  // outputs in time order, each with its count and its lanes' sum, taken from
  // the values as the comb writes them. Comb j's pieces are the
  // pieces[j].count slots from pieces[j].first on (a ring of pieces[j].slots
  // from pieces[j].start), oldest first, and together cover the line's tau
  // entries. A block splits its run where later blocks of the same length
  // will cut the window, so that the oldest entries leave whole pieces at a
  // time and the line is not read again.
  //
  // The line's sum is a queue's sum with no subtraction: each of the oldest
  // `older` pieces holds, instead of its own sum, the sum of itself and the
  // newer ones among them (its tail); the newer pieces hold their own sums,
  // and newerSums their total. Whenever the older part runs out, every piece
  // becomes an older one, the tails summed newest first.
  struct Pieces {
    std::size_t start;
    unsigned slots, first, count, older;
    unsigned usualCut;  // the cut offset in blocks of usualBlock outputs
  };
  unsigned usualBlock;
  std::size_t pieceSlot(const Pieces& book, unsigned offset) const
  {
    unsigned slot = book.first + offset;
    if (slot >= book.slots) slot -= book.slots;
    return book.start + slot;
  }
  void resetPieces();
  void sumOfLine(unsigned j, double* sums) const;
  void makeAllPiecesOlder(unsigned j);
  void makeRoomForPieces(unsigned j);
  void appendPiece(unsigned j, unsigned count, const double* sums);
  void dropOldest(unsigned j, unsigned count);
  std::vector<Pieces> pieces;
  std::vector<unsigned> pieceLength;  // outputs per slot
  std::vector<double> pieceValue;     // kLanes per slot: a tail or a sum
  std::vector<double> newerSums;      // kLanes per comb
};

}  // namespace meterTracker

#endif
