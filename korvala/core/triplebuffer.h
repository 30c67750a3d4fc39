#ifndef KORVALA_TRIPLEBUFFER_H
#define KORVALA_TRIPLEBUFFER_H

#include <atomic>
#include <type_traits>

// Hands a whole value from one writer thread to one reader thread. The writer fills its own
// cell and swaps it with the middle one; the reader swaps the middle one into its own cell
// when it is fresh. Neither side waits, locks or allocates, and the reader always sees one
// value exactly as it was written, never a mix of two.
//
// Threads: write from one thread (the GUI thread), read and current from one other thread
// (the engine's timer thread).
template <class T>
class TripleBuffer
{
    static_assert(std::is_trivially_copyable<T>::value, "a cell is copied while the other side reads its own");

public:
    explicit TripleBuffer(const T &initial = T())
    {
        for (T &cell : cells)
            cell = initial;
    }
    TripleBuffer(const TripleBuffer &) = delete;
    TripleBuffer &operator=(const TripleBuffer &) = delete;

    void write(const T &value)
    {
        cells[back] = value;
        back = middle.exchange(back | freshBit, std::memory_order_acq_rel) & indexMask;
    }

    // The latest value written; it stays in place until the reader calls read again.
    const T &read()
    {
        if (middle.load(std::memory_order_relaxed) & freshBit)
            front = middle.exchange(front, std::memory_order_acq_rel) & indexMask;
        return cells[front];
    }

    // The value the last read returned.
    const T &current() const { return cells[front]; }

private:
    static constexpr unsigned freshBit = 4;
    static constexpr unsigned indexMask = 3;

    T cells[3];
    unsigned front = 0;                // reader only
    std::atomic<unsigned> middle{1};   // cell index, with freshBit once written and not yet read
    unsigned back = 2;                 // writer only
};

#endif
