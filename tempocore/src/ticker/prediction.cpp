#include "prediction.h"

#include <cmath>
#include <vector>

namespace {

/* Values before the first 0 of a zero-padded pulse list, at most count. */
int pulse_count(const double *v, int count)
{
    int n = 0;
    while (n < count && v[n] != 0.0)
        n++;
    return n;
}

/* Grid index nearest to one period after the tick just reached; std::round
 * rounds halves away from zero. */
int grid_index_after(double nextTick, double period, double ref)
{
    return (int)std::round((nextTick + period - ref) / period);
}

/* Cutoff of the elite estimator's clustering: intervals closer than this to a
 * cluster's mean join it. */
const double eliteClusterWidth = 0.015; /* seconds */
/* Only clusters with a mean below this may replace cluster 0. */
const double eliteMaxPeriod = 0.15; /* seconds */

struct IntervalCluster {
    double sum = 0.0;
    int members = 0;
    double mean() const { return sum / members; }
};

} // namespace

extern "C" {

void prediction_estimate_lse(MeterLevelState *state, const double *v, int count)
{
    const int n = pulse_count(v, count);
    double sxj = 0.0, sx = 0.0;
    long long sj = 0, sjj = 0;
    for (int j = 0; j < n; j++) {
        const double x = v[j] - v[0];
        sxj += x * j;
        sx += x;
        sj += j;
        sjj += (long long)j * j;
    }
    const double period = (sxj * n - (double)sj * sx) / ((double)sjj * n - (double)sj * (double)sj);
    /* With no value at all there is no v[0]: the fit is undefined as with one. */
    const double first = n > 0 ? v[0] : NAN;
    state->period = period;
    state->ref = (sx - period * (double)sj) / n + first + (n - 1) * period;
}

void prediction_estimate_delta1(MeterLevelState *state, const double *v, int count)
{
    state->period = v[count - 1] - v[count - 2];
    state->ref = v[count - 1];
}

void prediction_estimate_elite(MeterLevelState *state, const double *v, int count)
{
    /* Intervals, cut short before the first pulse time that is 0. */
    std::vector<double> intervals;
    for (int i = 0; i + 1 < count && v[i + 1] != 0.0; i++)
        intervals.push_back(v[i + 1] - v[i]);
    const int m = (int)intervals.size();

    std::vector<IntervalCluster> clusters;
    std::vector<int> clusterOf(m);
    for (int i = 0; i < m; i++) {
        int k = 0;
        while (k < (int)clusters.size() && !(std::fabs(clusters[k].mean() - intervals[i]) < eliteClusterWidth))
            k++;
        if (k == (int)clusters.size())
            clusters.emplace_back();
        clusters[k].sum += intervals[i];
        clusters[k].members++;
        clusterOf[i] = k;
    }

    int chosen = 0;
    int bestCount = 0;
    for (int k = 1; k < (int)clusters.size(); k++) {
        if (clusters[k].members >= bestCount && clusters[k].mean() < eliteMaxPeriod) {
            chosen = k;
            bestCount = clusters[k].members;
        }
    }

    /* No interval at all leaves no cluster to take a mean of. */
    state->period = clusters.empty() ? NAN : clusters[chosen].mean();

    /* The reference is the end of the last chosen interval, the final interval
     * excluded. */
    double ref = 0.0;
    for (int i = 0; i <= m - 2; i++)
        if (clusterOf[i] == chosen)
            ref = v[i + 1];
    state->ref = ref;
}

void prediction_select_next_beat(MeterLevelState *state, double now)
{
    const double P = state->period, r = state->ref;
    const double n = state->nextTick, p = state->prevTick;
    const int k = grid_index_after(n, P, r);
    state->prevTick = n;
    state->nextTick = k * P + r;
    state->tdev = (state->nextTick - (now + (n - p))) / (n - p);
    state->gridIndex = k;
    state->tickCount = state->tickCount + 1;
}

void prediction_select_phase_matching(MeterLevelState *state)
{
    const double P = state->period, r = state->ref;
    const double n = state->nextTick, p = state->prevTick;
    const int k = grid_index_after(n, P, r);
    const double grid = k * P + r;
    const double extrapolated = n + (n - p);
    const double dev = std::fabs(extrapolated - grid) / P;
    state->prevTick = n;
    if (dev < 0.2 || p == 0.0) {
        state->nextTick = grid;
        state->gridIndex = k;
    } else {
        state->nextTick = extrapolated;
        state->gridIndex = 0;
    }
    state->tdev = dev;
    state->tickCount = state->tickCount + 1;
}

} // extern "C"
