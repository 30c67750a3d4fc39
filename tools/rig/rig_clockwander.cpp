/*
 * Measures how unevenly a caller's clock runs against the steady clock. A worker thread records
 * their offset every 5 ms or so while the caller's clock lies between two bounds, and range() fits
 * a line to the offsets and returns the spread around it. No lock guards the samples, so stop(),
 * which joins the worker, has to come before range().
 */
#include "rig.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace rig {

namespace {

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ClockWander::ClockWander(std::function<double()> frames, double from, double to)
{
    worker_ = std::make_unique<std::thread>([this, frames, from, to] {
        while (!done_.load()) {
            const double wall = steadySeconds(), onFrames = frames();
            if (onFrames > to)
                break;
            if (onFrames >= from)
                samples_.push_back({wall, onFrames - wall});
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

ClockWander::~ClockWander() { stop(); }

void ClockWander::stop()
{
    done_.store(true);
    if (worker_ && worker_->joinable())
        worker_->join();
}

double ClockWander::range() const
{
    // Too few samples count as infinite wander, so a check against an upper limit fails.
    if (samples_.size() < 2)
        return INFINITY;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double n = (double)samples_.size(), x0 = samples_.front().wall;
    for (const Sample& s : samples_) {
        const double x = s.wall - x0;
        sx += x;
        sy += s.offset;
        sxx += x * x;
        sxy += x * s.offset;
    }
    const double spread = n * sxx - sx * sx;
    const double slope = spread > 0 ? (n * sxy - sx * sy) / spread : 0.0, base = (sy - slope * sx) / n;
    double lowest = INFINITY, highest = -INFINITY;
    for (const Sample& s : samples_) {
        // Subtracting the fitted line removes a constant offset and a steady rate difference,
        // leaving only the wander.
        const double residual = s.offset - (base + slope * (s.wall - x0));
        lowest = std::min(lowest, residual);
        highest = std::max(highest, residual);
    }
    return highest - lowest;
}

}  // namespace rig
