#include "gridtempo.h"

#include <cmath>

namespace {

/* An interval this far off the line's period is a move of the grid, not one
 * of its small corrections (a whole accent sample is 1.2 % of a beat at
 * 120 BPM, 2.3 % at 220). */
const double moveShare = 0.04;

int index_of(const GridTempo_t *tempo, int age) /* age 0: the latest */
{
    return (tempo->next - 1 - age + 2 * GRIDTEMPO_TICKS) % GRIDTEMPO_TICKS;
}

struct Line {
    double slope, intercept;
};

bool fit(const GridTempo_t *tempo, Line *line)
{
    const int n = tempo->size;
    if (n < 2)
        return false;
    // Counts taken from the latest, so that the sums stay small.
    const double origin = tempo->counts[index_of(tempo, 0)];
    double sk = 0, st = 0, skk = 0, skt = 0;
    const double t0 = tempo->times[index_of(tempo, 0)];
    for (int age = 0; age < n; age++) {
        const int i = index_of(tempo, age);
        const double k = tempo->counts[i] - origin, t = tempo->times[i] - t0;
        sk += k;
        st += t;
        skk += k * k;
        skt += k * t;
    }
    const double denominator = n * skk - sk * sk;
    if (!(denominator > 0))
        return false;
    line->slope = (n * skt - sk * st) / denominator;
    line->intercept = (st - line->slope * sk) / n + t0 - line->slope * origin;
    return true;
}

} // namespace

void gridtempo_reset(GridTempo_t *tempo)
{
    tempo->size = 0;
    tempo->next = 0;
}

void gridtempo_add_tick(GridTempo_t *tempo, double count, double time, double estimate)
{
    if (!std::isfinite(time) || !std::isfinite(count))
        return;
    if (tempo->size > 0) {
        const int latest = index_of(tempo, 0);
        const double beats = count - tempo->counts[latest];
        if (!(beats > 0)) {
            gridtempo_reset(tempo); // the count started again
        } else {
            const double period = tempo->size >= 2 ? gridtempo_period(tempo) : estimate;
            const double interval = (time - tempo->times[latest]) / beats;
            const bool moved = !(std::fabs(interval - period) <= moveShare * period) ||
                               (estimate > 0 && tempo->size >= 2 && !(std::fabs(estimate - period) <= moveShare * period));
            if (moved)
                gridtempo_reset(tempo); // a line from the new grid's ticks only
        }
    }
    tempo->times[tempo->next] = time;
    tempo->counts[tempo->next] = count;
    tempo->next = (tempo->next + 1) % GRIDTEMPO_TICKS;
    if (tempo->size < GRIDTEMPO_TICKS)
        tempo->size++;
}

double gridtempo_period(const GridTempo_t *tempo)
{
    Line line;
    return fit(tempo, &line) ? line.slope : NAN;
}

double gridtempo_time_at(const GridTempo_t *tempo, double count)
{
    Line line;
    return fit(tempo, &line) ? line.intercept + line.slope * count : NAN;
}
