/*
 * Meter tracker: the tracker class and its C-linkage interface.
 *
 * The engine sees a tracker only as an opaque handle and drives it through
 * the mTracker_ functions below. All calls on one handle must be serialised
 * by the caller; no function takes a lock.
 */
#ifndef METERTRACKERC_H
#define METERTRACKERC_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sends the tracker's console lines (model anomalies) to stream instead of
 * standard output; null restores standard output. Applies to every tracker of
 * the process. */
void mTracker_set_console(FILE* stream);

/* Creates a tracker for audio at srate Hz; never returns null. */
void* mTracker_init(int srate);
/* Destroys a tracker; a null handle is ignored. */
void mTracker_close(void* tracker);
/* Forgets all audio, estimates and ticks; parameters stay. */
void mTracker_reset(void* tracker);
/* Appends count mono samples; produces nothing by itself. */
void mTracker_add_data(void* tracker, const double* samples, int count);
/* Returns 1 when at least one new estimate was produced during this call. */
int mTracker_process(void* tracker);
/* Latest estimate: periods (s) then phases (absolute s), each tatum, beat,
 * bar; all six are -1 before the first estimate. */
void mTracker_get_period_est(void* tracker, double* tatumPeriod,
                             double* beatPeriod, double* barPeriod,
                             double* tatumPhase, double* beatPhase,
                             double* barPhase);
/* Mean beat salience of the latest estimate. */
double mTracker_get_beatyness(void* tracker);
/* How far the combs of the latest estimate frame resonate above their noise
 * floor (the summary periodicity, 0 for none) at the delay nearest to
 * periodSeconds; 0 before the first estimate or outside the delays. Reads
 * the tracker only. */
double mTracker_get_periodicity_at(void* tracker, double periodSeconds);
/* Prior medians in seconds, effective from the next estimate. */
void mTracker_change_myyValues(void* tracker, double barMyy, double beatMyy,
                               double tatumMyy);
/* Sets the half time in seconds; returns the new leak factor. */
double mTracker_change_half_time(void* tracker, double seconds);
/* Per level, *n is the array capacity on entry and the number copied on
 * return; the newest ticks are copied in time order, the rest zero-filled. */
void mTracker_get_ticks(void* tracker, double* tatum, int* nTatum,
                        double* beat, int* nBeat, double* bar, int* nBar);
/* Writes the three tick lists to a text file; a null path does nothing. */
void mTracker_dump_metfile(void* tracker, const char* path);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus

#include <complex>
#include <cstdio>
#include <memory>
#include <vector>

#include "Matrix.h"
#include "fft_and_filter.h"
#include "meterPerPha2Pulse.h"
#include "onsets.h"
#include "params.h"
#include "resoC.h"
#include "resonatorLanes.h"

namespace meterTracker {

// The meter tracker: mono audio in, and about twice per second one estimate
// of the tatum, beat and bar periods and of the beat and bar phases out.
// Inside the tracker the levels are ordered beat (0), bar (1), tatum (2).
// Not thread-safe: the caller serialises every call.
class mTracker {
public:
    explicit mTracker(unsigned srate);
    virtual ~mTracker();
    mTracker(const mTracker&) = delete;
    mTracker& operator=(const mTracker&) = delete;

    // Restarts the tracker at another sample rate; the resonator banks are
    // rebuilt for it and the half time returns to its default.
    void setSrate(unsigned srate);
    // Forgets all audio, estimates and ticks; parameters stay.
    void reset();
    void addData(const double* samples, unsigned count);
    // Runs every estimate frame the buffered audio completes; true when at
    // least one estimate was produced.
    bool process();

    // Latest estimate (periods in s, phases as absolute times in s); all
    // six are -1 before the first estimate.
    void getLatestPeriodEsts(double& tatumPeriod, double& beatPeriod, double& barPeriod,
                             double& tatumPhase, double& beatPhase, double& barPhase) const;
    void getMeters(std::vector<double>& tatum, std::vector<double>& beat,
                   std::vector<double>& bar) const;
    void calculateBeatyness(std::vector<double>& values);
    // Drops estimates whose tatum phase is before time; the newest stays.
    bool flushPulseCache(const double& time);

    // A new resonator half time: the parameters derived from it and the banks'
    // gains and leak, the banks keeping what they hold. Returns the new leak.
    double changeHalfTime(double seconds);
    double getBeatyness() const { return beatyness; }
    // The summary periodicity of the latest frame at the delay nearest to
    // periodSeconds; 0 when there is none.
    double periodicityAt(double periodSeconds) const;
    Params& parameters() { return params; }
    const Params& parameters() const { return params; }
    unsigned pulseCacheRows() const { return pulseRows; }
    unsigned frameCount() const { return framesDone; }

    // The period stage of frame f on summary periodicity v and noise floor u
    // (one value per delay): chooses the periods and writes them into the
    // frame's pulse cache row. Called by process(); public
    // so that the model can be driven with hand-made periodicity.
    void estimatePeriods(const std::vector<double>& v, const std::vector<double>& u,
                         unsigned f);

private:
    struct Candidate {
        double period;    // s
        double salience;
    };

    void buildBanks();
    void sumBandGroups(const LumoMathLibrary::Matrix<double>& bands, LumoMathLibrary::Matrix<double>& groups);
    void subtractRunningMeans(LumoMathLibrary::Matrix<double>& groups);
    void ensurePulseRows(unsigned rows);
    void runFrame(unsigned f, unsigned s0, const LumoMathLibrary::Matrix<double>& groups,
                  LumoMathLibrary::Matrix<double>& phaseObservations);
    void tatumCandidates(const std::vector<double>& v, std::vector<Candidate>& out);
    void delayCandidates(const std::vector<double>& salience, std::vector<Candidate>& out);
    void advanceJointScores(const std::vector<double>& observation, unsigned f);
    void estimatePhase(unsigned level, unsigned last, unsigned f,
                       LumoMathLibrary::Matrix<double>& observations);
    void rebuildTicks();
    void restartTicks();

    Params params;
    double beatyness;
    unsigned srate;
    double estimatesPerSecond;
    Onsets onsets;
    LumoMathLibrary::Matrix<double> jointScores;
    LumoMathLibrary::Matrix<double> phaseDelays;
    std::vector<double> bankPower;
    std::vector<std::vector<std::vector<double>>> phaseScores;
    std::vector<std::vector<std::vector<double>>> periodCands;
    std::vector<std::vector<std::vector<double>>> phaseCands;
    std::vector<double> tatumTicks;
    std::vector<double> beatTicks;
    std::vector<double> barTicks;
    // The banks, four to a lane group (bank b is lane b % 4 of group b / 4).
    std::vector<std::unique_ptr<ResonatorLanes>> resonators;
    unsigned nBanks;
    std::vector<double> groupMeans;
    unsigned nextSample;
    LumoMathLibrary::Matrix<std::complex<double>> pulseCache;  // rows beyond pulseRows spare
    unsigned pulseRows;
    unsigned framesDone;
    unsigned flushedRows;

    // Derived from the parameters and rebuilt when the values they come from
    // (kept in the ...Of vectors) change.
    std::vector<double> gainLog2Of, gainLog2;
    std::vector<double> tatumPriorOf, tatumBinPeriod, tatumBinRoot, tatumPriorWeight;
    std::vector<double> delayPriorOf, beatPriorWeight, barPriorWeight;
    std::vector<double> noiseFloorScratch;
    std::vector<double> gainSquaredScratch, delaysScratch;  // per comb, as the periodicity divides
    std::vector<double> latestPeriodicity;  // the latest frame's, one per delay
    std::vector<double> groupSumScratch;   // one band group's sums, sample by sample
    std::vector<double> laneSumsScratch;   // one lane group's line sums, comb-major
    std::vector<double> bestPathScratch;
    std::unique_ptr<RealFft> lagFft;  // spectrum of the periodicity over lags
    std::vector<double> lagTaper;     // its raised-cosine weights, one per lag
    // Per level (beat, bar, tatum): the estimates the pulse list has taken in.
    PulseTrack pulseTracks[3];
    std::vector<double> pulsePeriods[3], pulsePhases[3];
};

}  // namespace meterTracker

// Shared mechanics of the C interface.
// Copies the newest min(n, size) values in order to dst, zero-fills dst up
// to n entries and returns the number copied.
int copy_nvals(std::vector<double>& values, double* dst, int n);
// One block of the dump file: the count, then every value.
void print_vector(std::vector<double> values, FILE* file);

#endif /* __cplusplus */

#endif /* METERTRACKERC_H */
