#include "meterTrackerC.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>

#include "beatGivenTatum.h"
#include "fft_and_filter.h"
#include "bestPathScores.h"
#include "hotLoop.h"
#include "lognPdf.h"
#include "meterLogTransLikes.h"
#include "meterPerPha2Pulse.h"
#include "peakPickHeight.h"
#include "phaLogTransLikes.h"
#include "round.h"
#include "solvePattPhase.h"

using LumoMathLibrary::Matrix;

namespace meterTracker {

namespace {

// Sets the hop: accentSrate divided by this and rounded is the number of accent samples per frame,
// so a frame spans about half a second.
const double defaultEstimatesPerSecond = 2.0;
const double ln2 = 0.6931471805599453;
const double tatumMaxHz = 20.0;           // highest tatum rate the spectrum looks at
// Replaces a chosen period of exactly zero. The next frame's transition works on the log of period
// ratios, which a zero would make infinite.
const double zeroPeriodReplacement = 7.0;  // s
// These are the columns of pulseCache and the last index of periodCands. The phase tables have
// only the first two, so tatum has to stay the highest.
const unsigned beatLevel = 0, barLevel = 1, tatumLevel = 2;
const double minusInfinity = -std::numeric_limits<double>::infinity();
const unsigned minPulseCapacity = 256;  // pulse cache rows, two minutes of estimates

// Where the model-anomaly lines go; null means standard output. Process-wide:
// a program that runs trackers on several threads sets it before starting them.
std::atomic<std::FILE*> consoleStream{nullptr};

void writeConsoleLine(const char* line)
{
    // Loaded once, so that the null test and the writing see the same stream even if another
    // thread changes it in between.
    std::FILE* stream = consoleStream.load();
    if (!stream)
        stream = stdout;
    std::fputs(line, stream);
    std::fflush(stream);
}

// First index of the largest entry; a later entry wins only when strictly
// greater. Not-a-number entries never win, so one that comes first cannot
// pin the choice either.
template <typename Get>
unsigned firstIndexOfMax(unsigned count, Get value)
{
    unsigned best = 0;
    double bestValue = minusInfinity;
    bool haveBest = false;
    for (unsigned i = 0; i < count; ++i) {
        const double v = value(i);
        if (std::isnan(v))
            continue;
        // haveBest lets an entry of minus infinity win when nothing better exists: for (nan, -inf,
        // -inf) the result is 1.
        if (!haveBest || v > bestValue) {
            best = i;
            bestValue = v;
            haveBest = true;
        }
    }
    // Still 0 when count is 0 or when no entry is a number, so callers get an index in range as
    // long as they have at least one entry.
    return best;
}

// A not-a-number score stands for an impossible state.
double scoreOrImpossible(double score)
{
    return std::isnan(score) ? minusInfinity : score;
}

std::vector<std::vector<std::vector<double>>> zeros3(unsigned a, unsigned b, unsigned c)
{
    return std::vector<std::vector<std::vector<double>>>(
        a, std::vector<std::vector<double>>(b, std::vector<double>(c, 0.0)));
}

// Zeroes the values but keeps the sizes. The tables are still empty when the constructor calls
// reset(), and then nothing happens.
void clear3(std::vector<std::vector<std::vector<double>>>& values)
{
    for (auto& plane : values)
        for (auto& row : plane)
            std::fill(row.begin(), row.end(), 0.0);
}

// periodicity[k] += how far comb k's normalised output power over the input
// power lies above its noise floor (0 below it, or when not a number), for
// the n combs of one bank. Without a branch, so that the divisions of
// several combs run side by side.
METERTRACKER_HOT_LOOP
void addPeriodicity(const double* __restrict sums, const double* __restrict gainSquared,
                    const double* __restrict delays, const double* __restrict noiseFloor,
                    double inputPower, unsigned n, double* __restrict periodicity)
{
    for (unsigned k = 0; k < n; ++k) {
        const double outputPower = sums[k] / gainSquared[k] / delays[k];
        const double s = outputPower / inputPower - noiseFloor[k];
        periodicity[k] += s >= 0.0 ? s : 0.0;
    }
}

}  // namespace

// The 1 x 1 pulseCache marks that there is no estimate yet: other methods recognise it by its
// having fewer than three columns. In phaseDelays the rows are previous and current frame, the
// columns beat and bar.
mTracker::mTracker(unsigned srate)
    : params(srate),
      beatyness(0.0),
      srate(srate),
      estimatesPerSecond(defaultEstimatesPerSecond),
      onsets(srate),
      jointScores(1, 1),
      phaseDelays(2, 2),
      tatumTicks(1, 0.0),
      beatTicks(1, 0.0),
      barTicks(1, 0.0),
      nBanks(0),
      nextSample(0),
      pulseCache(1, 1),
      pulseRows(1),
      framesDone(0),
      flushedRows(0)
{
    onsets.setSrate(srate);
    params.setSrate(srate);
    reset();  // the banks do not exist yet; reset() leaves them alone then
    buildBanks();
    // First index: 0 for the previous frame, 1 for the current one. Second: the candidate. Third:
    // the level.
    periodCands = zeros3(2, params.nCandidates, 3);
    phaseCands = zeros3(2, params.nPhaseCandidates, 2);
}

mTracker::~mTracker() = default;

void mTracker::buildBanks()
{
    // Rounded up, so a last group may be short: 10 bands at 4 per group make 3 banks.
    nBanks = (params.nBands + params.bandsPerGroup - 1) / params.bandsPerGroup;
    groupMeans.assign(nBanks, 0.0);
    resonators.clear();
    // process() and runFrame() compute the hop by the same formula. The three must agree, because
    // the resonators are built for this block length and are advanced by it.
    const unsigned hop = round(params.accentSrate / estimatesPerSecond);
    // One ResonatorLanes object serves kLanes banks; if that were 4, 5 banks would take two
    // objects and leave three lanes idle.
    for (unsigned b = 0; b < nBanks; b += ResonatorLanes::kLanes)
        resonators.push_back(
            std::make_unique<ResonatorLanes>(params.periods, params.gains, params.leak, hop));
    bankPower.assign(nBanks, 0.0);
}

// Drops all history, since periods and times counted in samples of the old rate mean nothing at
// the new one. params has to be set before buildBanks(), which reads the delays and gains from it.
void mTracker::setSrate(unsigned newSrate)
{
    srate = newSrate;
    estimatesPerSecond = defaultEstimatesPerSecond;
    onsets.setSrate(newSrate);
    params.setSrate(newSrate);
    reset();
    // The delay count and the band groups follow the rate: banks built for
    // the old rate would no longer match the per-delay tables.
    buildBanks();
}

void mTracker::reset()
{
    onsets.reset();
    jointScores.resize(1, 1, 0.0);
    jointScores(0, 0) = 0.0;
    tatumTicks.assign(1, 0.0);
    beatTicks.assign(1, 0.0);
    barTicks.assign(1, 0.0);
    for (auto& bank : resonators)
        bank->reset();
    std::fill(groupMeans.begin(), groupMeans.end(), 0.0);
    pulseCache.resize(1, 1, 0.0);
    pulseCache(0, 0) = 0.0;
    pulseRows = 1;
    restartTicks();
    flushedRows = 0;
    nextSample = 0;
    framesDone = 0;
    clear3(periodCands);
    clear3(phaseCands);
    for (unsigned i = 0; i < phaseDelays.nRows(); ++i)
        for (unsigned j = 0; j < phaseDelays.nCols(); ++j)
            phaseDelays(i, j) = 0.0;
    std::fill(bankPower.begin(), bankPower.end(), 0.0);
    latestPeriodicity.clear();
}

void mTracker::addData(const double* samples, unsigned count)
{
    onsets.addData(samples, count);
}

// Returns true only if at least one new frame was finished; the latest estimates and the tick
// lists change only then.
bool mTracker::process()
{
    if (!onsets.process())
        return false;

    const unsigned gd = onsets.getGroupDelay();
    const unsigned hop = round(params.accentSrate / estimatesPerSecond);

    // Most calls complete no frame: decide that before copying the accents.
    const unsigned avail = onsets.getBandEnd();
    // Besides saving work, this keeps the unsigned subtraction below from wrapping around.
    if (avail < gd + hop)
        return false;
    // Counts all frames since the last reset, not just the new ones: with a group delay of 10, a
    // hop of 50 and 165 samples available, (165 - 60) / 50 + 1 = 3.
    const unsigned nFrames = (avail - gd - hop) / hop + 1;
    if (nFrames <= framesDone)
        return false;
    Matrix<double> bands;
    if (!onsets.getBandEnvs(bands, nextSample))
        return false;

    // One row per accent sample, one column per band group.
    const unsigned nSamples = bands.nCols();
    const unsigned nGroups = (bands.nRows() + params.bandsPerGroup - 1) / params.bandsPerGroup;
    Matrix<double> groups(nSamples, nGroups);
    sumBandGroups(bands, groups);
    // Has to come before the frames run: it takes nextSample as the number of samples already in
    // the means, and runFrame moves nextSample on.
    subtractRunningMeans(groups);

    // Frames are numbered from the last reset but cache rows from the last flush, hence the
    // difference.
    ensurePulseRows(nFrames - flushedRows);

    // Shared by the frames of this call; each frame overwrites its rows.
    Matrix<double> phaseObservations(params.nPhaseCandidates, 2);
    // Row 0 of groups belongs to this sample. It is saved because runFrame advances nextSample
    // while the rows stay where they are.
    const unsigned s0 = nextSample;
    for (unsigned f = framesDone; f < nFrames; ++f)
        runFrame(f, s0, groups, phaseObservations);

    rebuildTicks();
    framesDone = nFrames;
    // nextSample now lies just after the last finished frame, and the next call asks for envelopes
    // from there.
    onsets.clearBandEnvs(nextSample, true);
    return true;
}

// Each sample's group sum adds its bands in band order, as one running sum
// per sample would; a band's samples are added side by side along its row,
// so that no sum waits on the one before it.
void mTracker::sumBandGroups(const Matrix<double>& bands, Matrix<double>& groups)
{
    const unsigned nSamples = bands.nCols();
    std::vector<double>& sums = groupSumScratch;
    sums.resize(nSamples);
    for (unsigned g = 0; g < groups.nCols(); ++g) {
        std::fill(sums.begin(), sums.end(), 0.0);
        // Cuts off a short last group: of 10 bands in groups of 4, group 2 sums bands 8 and 9.
        const unsigned end = std::min(bands.nRows(), (g + 1) * params.bandsPerGroup);
        for (unsigned band = g * params.bandsPerGroup; band < end; ++band) {
            const double* row = bands[band];
            for (unsigned j = 0; j < nSamples; ++j)
                sums[j] += row[j];
        }
        for (unsigned j = 0; j < nSamples; ++j)
            groups(j, g) = sums[j];
    }
}

// Every group's mean over all samples so far, taken in one sample at a time,
// then removed from the block. The groups' chains of divisions are
// independent, so four run side by side, each doing the scalar operations.
void mTracker::subtractRunningMeans(Matrix<double>& groups)
{
    typedef double Four __attribute__((vector_size(4 * sizeof(double))));
    const unsigned nSamples = groups.nRows();
    const unsigned nGroups = std::min<unsigned>(groups.nCols(), static_cast<unsigned>(groupMeans.size()));
    unsigned g = 0;
    for (; g + 4 <= nGroups; g += 4) {
        Four mean = {groupMeans[g], groupMeans[g + 1], groupMeans[g + 2], groupMeans[g + 3]};
        for (unsigned j = 0; j < nSamples; ++j) {
            // The number of samples already in the mean. With a mean of 2 over 3 samples, a new
            // value of 6 gives (2 * 3 + 6) / 4 = 3.
            const double count = static_cast<double>(nextSample) + j;
            const Four x = {groups(j, g), groups(j, g + 1), groups(j, g + 2), groups(j, g + 3)};
            mean = (mean * count + x) / (count + 1.0);
        }
        for (unsigned lane = 0; lane < 4; ++lane)
            groupMeans[g + lane] = mean[lane];
    }
    // The up to three groups left over from the blocks of four, with the same arithmetic.
    for (; g < nGroups; ++g) {
        double mean = groupMeans[g];
        for (unsigned j = 0; j < nSamples; ++j) {
            const double count = static_cast<double>(nextSample) + j;
            mean = (mean * count + groups(j, g)) / (count + 1.0);
        }
        groupMeans[g] = mean;
    }
    // The whole block loses the mean reached at its end, not the mean as it stood at each sample.
    for (unsigned j = 0; j < nSamples; ++j)
        for (unsigned k = 0; k < nGroups; ++k)
            groups(j, k) -= groupMeans[k];
}

// The cache keeps spare rows, so that a new estimate does not move the whole
// history; pulseRows of them are in use, and rows taken into use start at 0.
void mTracker::ensurePulseRows(unsigned rows)
{
    const std::complex<double> zero(0.0, 0.0);
    // Still the one-entry placeholder: replace it by a real three-column table. This is the point
    // from which getLatestPeriodEsts reports estimates.
    if (pulseCache.nCols() <= 2) {
        pulseCache = Matrix<std::complex<double>>(std::max(rows, minPulseCapacity), 3);
        pulseRows = rows;
        return;
    }
    if (rows <= pulseRows)
        return;
    // At least doubles, so that copying stays rare as the history grows: needing row 257 of 256
    // makes 512.
    if (rows > pulseCache.nRows())
        pulseCache.resize(std::max(rows, 2 * pulseCache.nRows()), 3, zero);
    // Needed even when nothing was resized: a flush moves the kept rows down and leaves old
    // estimates behind them.
    for (unsigned r = pulseRows; r < rows; ++r)
        for (unsigned c = 0; c < 3; ++c)
            pulseCache(r, c) = zero;
    pulseRows = rows;
}

void mTracker::runFrame(unsigned f, unsigned s0, const Matrix<double>& groups,
                        Matrix<double>& phaseObservations)
{
    const unsigned hop = round(params.accentSrate / estimatesPerSecond);
    const unsigned first = f * hop;
    const unsigned last = first + hop - 1;
    const unsigned nPeriods = params.nPeriods;

    // Normalised output power a comb reaches on non-periodic input after
    // the number of its periods seen so far. Once g^n is below 2^-40 its
    // square no longer changes 1 - g^2n, so the power is skipped; the floor
    // is then exactly the noise gain.
    if (gainLog2Of != params.gains) {
        gainLog2Of = params.gains;
        gainLog2.resize(nPeriods);
        for (unsigned k = 0; k < nPeriods; ++k)
            gainLog2[k] = std::log2(params.gains[k]);
    }
    std::vector<double>& noiseFloor = noiseFloorScratch;
    noiseFloor.resize(nPeriods);
    for (unsigned k = 0; k < nPeriods; ++k) {
        const double periodsSeen = std::ceil(static_cast<double>(last + 1) / params.periods[k]);
        if (periodsSeen * gainLog2[k] < -40.0) {
            noiseFloor[k] = 1.0 * params.noiseGains[k];
            continue;
        }
        const double decayed = std::pow(params.gains[k], periodsSeen);
        noiseFloor[k] = (1.0 - decayed * decayed) * params.noiseGains[k];
    }

    std::vector<double> periodicity(nPeriods, 0.0);
    const unsigned lanes = ResonatorLanes::kLanes;
    std::vector<double> x(static_cast<std::size_t>(hop) * lanes);
    const double hopLeak = std::pow(params.leak, static_cast<double>(hop));
    std::vector<double> sums(static_cast<std::size_t>(nPeriods) * nBanks);
    std::vector<double>& laneSums = laneSumsScratch;
    laneSums.resize(static_cast<std::size_t>(nPeriods) * lanes);
    for (unsigned group = 0; group * lanes < nBanks; ++group) {
        // Banks beyond the last one filter silence and are not read.
        for (unsigned i = 0; i < hop; ++i)
            for (unsigned lane = 0; lane < lanes; ++lane) {
                const unsigned b = group * lanes + lane;
                x[i * lanes + lane] = b < nBanks && b < groups.nCols() ? groups(first + i - s0, b) : 0.0;
            }
        double energy[ResonatorLanes::kLanes];
        ResonatorLanes& bank = *resonators[group];
        bank.advance(x.data(), hop, energy);
        bank.allLineSumsOfSquares(laneSums.data());
        for (unsigned k = 0; k < nPeriods; ++k)
            for (unsigned lane = 0; lane < lanes && group * lanes + lane < nBanks; ++lane)
                sums[static_cast<std::size_t>(group * lanes + lane) * nPeriods + k] =
                    laneSums[static_cast<std::size_t>(k) * lanes + lane];
        for (unsigned lane = 0; lane < lanes && group * lanes + lane < nBanks; ++lane) {
            const unsigned b = group * lanes + lane;
            bankPower[b] = energy[lane] + hopLeak * bankPower[b];
        }
    }
    std::vector<double>& gainSquared = gainSquaredScratch;
    std::vector<double>& delays = delaysScratch;
    gainSquared.resize(nPeriods);
    delays.resize(nPeriods);
    for (unsigned k = 0; k < nPeriods; ++k) {
        gainSquared[k] = params.gains[k] * params.gains[k];
        delays[k] = params.periods[k];
    }
    for (unsigned b = 0; b < nBanks; ++b)
        addPeriodicity(&sums[static_cast<std::size_t>(b) * nPeriods], gainSquared.data(),
                       delays.data(), noiseFloor.data(), (1.0 - params.leak) * bankPower[b],
                       nPeriods, periodicity.data());
    nextSample = last + 1;
    for (double& v : periodicity)
        v /= nBanks;

    estimatePeriods(periodicity, noiseFloor, f);
    latestPeriodicity.swap(periodicity);
    estimatePhase(beatLevel, last, f, phaseObservations);
    estimatePhase(barLevel, last, f, phaseObservations);
}

// Delays that are multiples of the tatum score high together, so the periodicity is itself
// periodic over lag. Its magnitude spectrum therefore peaks at the tatum rate, and the peaks,
// weighted by a prior on the period, become the candidates.
void mTracker::tatumCandidates(const std::vector<double>& v, std::vector<Candidate>& out)
{
    const double accentSrate = params.accentSrate;
    const unsigned maxDelay = *std::max_element(params.periods.begin(), params.periods.end());
    std::vector<double> w(maxDelay, 0.0);
    // Entry d - 1 holds the value for a delay of d samples; delays that have no comb stay 0.
    for (unsigned k = 0; k < params.nPeriods; ++k)
        w[params.periods[k] - 1] = v[k];

    // The next power of two: a longest delay of 300 gives 512, the rest being zero padding.
    const unsigned fftN =
        static_cast<unsigned>(std::pow(2.0, std::ceil(std::log(maxDelay) / ln2)));
    // The last bin looked at: for 1024 points at an accent rate of 100, 204.8 rounds to 205. At
    // rates of 40 or less it is fftN / 2, the last bin the transform delivers.
    const unsigned nBins = accentSrate / 2.0 > tatumMaxHz
                               ? round(fftN * tatumMaxHz / accentSrate)
                               : round((accentSrate / 2.0) * fftN / accentSrate);

    // Subtracted before the transform, as a constant offset would otherwise leak into the lowest
    // bins and hide peaks there.
    double mean = 0.0;
    for (double value : w)
        mean += value;
    mean /= maxDelay;
    // Falling half of a raised cosine: full weight at the shortest lag.
    if (lagTaper.size() != maxDelay) {
        lagTaper.resize(maxDelay);
        for (unsigned j = 0; j < maxDelay; ++j)
            lagTaper[j] = 0.5 + 0.5 * std::cos((j + 1) * M_PI / (maxDelay + 1));
    }
    std::vector<double> lags(fftN, 0.0);
    for (unsigned j = 0; j < maxDelay; ++j)
        lags[j] = (w[j] - mean) * lagTaper[j];
    if (!lagFft || lagFft->size() != fftN)
        lagFft = std::make_unique<RealFft>(fftN);
    std::vector<double> lagMagnitude(fftN / 2 + 1);
    lagFft->magnitudes(lags.data(), lagMagnitude.data());

    // Lists what the three tables below depend on. A new input to them has to be added here too,
    // or they would go stale when it changes.
    const std::vector<double> key = {params.tatumMyy, params.tatumSigma, params.tatumPriorExp,
                                     accentSrate, static_cast<double>(fftN),
                                     static_cast<double>(nBins)};
    if (tatumPriorOf != key) {
        tatumPriorOf = key;
        tatumBinPeriod.resize(nBins + 1);
        tatumBinRoot.resize(nBins + 1);
        tatumPriorWeight.resize(nBins + 1);
        for (unsigned i = 0; i <= nBins; ++i) {
            // The period in seconds of bin i: bin 32 of 512 at a rate of 100 is 512 / 3200 = 0.16
            // s. Bin 0 has no period and borrows that of bin 1, which avoids a division by zero.
            tatumBinPeriod[i] = fftN / ((i == 0 ? 1 : i) * accentSrate);
            double prior;
            lognPdf(tatumBinPeriod[i], params.tatumMyy, params.tatumSigma, prior);
            tatumBinRoot[i] = std::sqrt(tatumBinPeriod[i]);
            tatumPriorWeight[i] = std::pow(prior, params.tatumPriorExp);
        }
    }
    const std::vector<double>& binPeriod = tatumBinPeriod;
    std::vector<double> salience(nBins + 1);
    for (unsigned i = 0; i <= nBins; ++i) {
        const double magnitude = lagMagnitude[i] / params.nPeriods;
        salience[i] = tatumBinRoot[i] * magnitude * tatumPriorWeight[i];
    }

    std::vector<unsigned> peaks;
    peakPickHeight(salience, params.nCandidates, peaks);
    out.assign(params.nCandidates, Candidate{0.0, 0.0});
    for (unsigned c = 0; c < params.nCandidates; ++c) {
        // An index equal to the size means no peak. Such a slot repeats the candidate before it,
        // so out keeps its full length; if the first is missing, it stays at period 0, which
        // estimatePeriods deals with once it is chosen.
        if (peaks[c] < salience.size())
            out[c] = {binPeriod[peaks[c]], salience[peaks[c]]};
        else if (c > 0)
            out[c] = out[c - 1];
    }
}

// The counterpart of tatumCandidates for beat and bar: peaks are taken directly over the comb
// delays, and missing ones are filled in the same way.
void mTracker::delayCandidates(const std::vector<double>& salience, std::vector<Candidate>& out)
{
    std::vector<unsigned> peaks;
    peakPickHeight(salience, params.nCandidates, peaks);
    out.assign(params.nCandidates, Candidate{0.0, 0.0});
    for (unsigned c = 0; c < params.nCandidates; ++c) {
        if (peaks[c] < salience.size())
            out[c] = {params.periods[peaks[c]] / params.accentSrate, salience[peaks[c]]};
        else if (c > 0)
            out[c] = out[c - 1];
    }
}

// Builds candidates for the three levels, scores every combination of them, and lets
// advanceJointScores weigh those scores against the previous frame. The best combination becomes
// the cache row of frame f.
void mTracker::estimatePeriods(const std::vector<double>& v, const std::vector<double>& u,
                               unsigned f)
{
    const unsigned nC = params.nCandidates;
    const unsigned nPeriods = params.nPeriods;

    std::vector<Candidate> tatum, beat, bar;
    tatumCandidates(v, tatum);

    // The priors change only with the parameters.
    const std::vector<double> key = {params.beatMyy,  params.beatSigma,   params.beatPriorExp,
                                     params.barMyy,   params.barSigma,    params.barPriorExp,
                                     params.accentSrate, static_cast<double>(nPeriods)};
    // Changed means or deviations from parameters() take effect here, at the next frame.
    if (delayPriorOf != key) {
        delayPriorOf = key;
        std::vector<double> delaySeconds(nPeriods);
        for (unsigned k = 0; k < nPeriods; ++k)
            delaySeconds[k] = params.periods[k] / params.accentSrate;
        std::vector<double> beatPrior, barPrior;
        lognPdf(delaySeconds, params.beatMyy, params.beatSigma, beatPrior);
        lognPdf(delaySeconds, params.barMyy, params.barSigma, barPrior);
        beatPriorWeight.resize(nPeriods);
        barPriorWeight.resize(nPeriods);
        for (unsigned k = 0; k < nPeriods; ++k) {
            beatPriorWeight[k] = std::pow(beatPrior[k], params.beatPriorExp);
            barPriorWeight[k] = std::pow(barPrior[k], params.barPriorExp);
        }
    }
    std::vector<double> beatSalience(nPeriods), barSalience(nPeriods);
    for (unsigned k = 0; k < nPeriods; ++k) {
        // v is what exceeds the floor u, so a power ratio of 1 would leave 1 - u. Dividing by that
        // puts long and short delays on one scale: 0.3 over a floor of 0.4 becomes 0.5.
        const double aboveNoise = v[k] / (1.0 - u[k]);
        beatSalience[k] = aboveNoise * beatPriorWeight[k];
        barSalience[k] = aboveNoise * barPriorWeight[k];
    }
    calculateBeatyness(beatSalience);
    delayCandidates(beatSalience, beat);
    delayCandidates(barSalience, bar);

    // Ratio likelihoods: bar period given beat period, beat given tatum.
    std::vector<double> barPeriods(nC), beatPeriods(nC), likelihood;
    for (unsigned c = 0; c < nC; ++c) {
        barPeriods[c] = bar[c].period;
        beatPeriods[c] = beat[c].period;
    }
    // One ratio model serves both pairs. Rows are the longer period's candidates, columns the
    // shorter one's; logFloor keeps the logarithm finite where a likelihood is 0.
    Matrix<double> barGivenBeat(nC, nC), beatGivenTatumLog(nC, nC);
    for (unsigned b = 0; b < nC; ++b) {
        beatGivenTatum(barPeriods, beat[b].period, params.ratioSigma, params.ratioWeights,
                       likelihood);
        for (unsigned m = 0; m < nC; ++m)
            barGivenBeat(m, b) = std::log(likelihood[m] + params.logFloor);
    }
    for (unsigned t = 0; t < nC; ++t) {
        beatGivenTatum(beatPeriods, tatum[t].period, params.ratioSigma, params.ratioWeights,
                       likelihood);
        for (unsigned b = 0; b < nC; ++b)
            beatGivenTatumLog(b, t) = std::log(likelihood[b] + params.logFloor);
    }

    // Joint state s = t * nC^2 + m * nC + b.
    const unsigned nStates = nC * nC * nC;
    std::vector<double> observation(nStates);
    for (unsigned s = 0; s < nStates; ++s) {
        // Undoes the numbering: with nC = 5, state 37 is b = 2, m = 2, t = 1, as 25 + 10 + 2 = 37.
        const unsigned b = s % nC, m = (s / nC) % nC, t = s / (nC * nC);
        // Weighted log saliences plus the two ratio terms, so adding here means multiplying
        // likelihoods.
        observation[s] = params.beatScoreWeight * std::log(beat[b].salience + params.logFloor) +
                         params.barScoreWeight * std::log(bar[m].salience + params.logFloor) +
                         params.tatumScoreWeight * std::log(tatum[t].salience + params.logFloor) +
                         barGivenBeat(m, b) + beatGivenTatumLog(b, t);
    }

    // The shift has to happen before advanceJointScores, which compares the candidates in slot 0
    // with those in slot 1.
    for (unsigned c = 0; c < nC; ++c) {
        periodCands[0][c] = periodCands[1][c];
        periodCands[1][c] = {beat[c].period, bar[c].period, tatum[c].period};
    }

    advanceJointScores(observation, f);

    const unsigned best = firstIndexOfMax(nStates, [&](unsigned s) { return jointScores(1, s); });
    const unsigned b = best % nC, m = (best / nC) % nC, t = best / (nC * nC);

    struct ZeroCheck {
        unsigned candidate, level;
        const char* message;
    };
    const ZeroCheck checks[] = {
        {b, beatLevel, "ERROR: Period estimate for beat zero.\n"},
        {m, barLevel, "ERROR: Period estimate for pattern zero.\n"},
        {t, tatumLevel, "ERROR: Period estimate for tatum zero.\n"},
    };
    for (const ZeroCheck& check : checks) {
        // A reference, so that the replacement also reaches the next frame, where these candidates
        // are the previous ones. Only the chosen candidate is changed.
        double& period = periodCands[1][check.candidate][check.level];
        if (period == 0.0) {
            writeConsoleLine(check.message);
            period = zeroPeriodReplacement;
        }
    }

    const unsigned row = f - flushedRows;
    ensurePulseRows(row + 1);
    // The real part is the period and the imaginary part the phase, both in seconds. The phase
    // starts at 0 because estimatePhase adds to it.
    pulseCache(row, beatLevel) = {periodCands[1][b][beatLevel], 0.0};
    pulseCache(row, barLevel) = {periodCands[1][m][barLevel], 0.0};
    pulseCache(row, tatumLevel) = {periodCands[1][t][tatumLevel], 0.0};
}

// One step of a Viterbi recursion without backtracking: scores are carried forward, but estimates
// of earlier frames are not revised. Row 1 of jointScores is the current frame, row 0 the one
// before.
void mTracker::advanceJointScores(const std::vector<double>& observation, unsigned f)
{
    const unsigned nC = params.nCandidates;
    const unsigned nStates = nC * nC * nC;
    // The first frame has no predecessor, so its observations are the scores.
    if (f == 0) {
        jointScores = Matrix<double>(2, nStates);
        for (unsigned s = 0; s < nStates; ++s)
            jointScores(1, s) = scoreOrImpossible(observation[s]);
        return;
    }

    std::vector<double> previous[3], current[3];
    Matrix<double> trans[3];
    for (unsigned level = 0; level < 3; ++level) {
        for (unsigned c = 0; c < nC; ++c) {
            previous[level].push_back(periodCands[0][c][level]);
            current[level].push_back(periodCands[1][c][level]);
        }
        // trans[level] has a row per previous candidate and a column per current one; each level
        // has its own deviation.
        meterLogTransLikes(previous[level], current[level], params.periodTransSigmas[level],
                           trans[level]);
    }
    // The transition from joint state r to s is the sum of the three levels'
    // terms, (beat + bar) + tatum, with state s = t nC^2 + m nC + b: the
    // entries of the Kronecker expansion of the level tables, taken directly.
    const Matrix<double>& beatT = trans[beatLevel];
    const Matrix<double>& barT = trans[barLevel];
    const Matrix<double>& tatumT = trans[tatumLevel];
    std::vector<double>& scratch = bestPathScratch;
    scratch.resize(bestPathScratchSize(nC));
    std::vector<double> updated(nStates);
    // The result is taken as each state's best score over its predecessors; this frame's
    // observation is added after it.
    bestPathScores(jointScores[1], beatT.begin(), barT.begin(), tatumT.begin(), nC,
                   scratch.data(), updated.data());
    for (unsigned s = 0; s < nStates; ++s)
        updated[s] = scoreOrImpossible(updated[s] + observation[s]);
    // When no state is reachable any more (all scores impossible), the
    // recursion starts over from this frame's observations instead of
    // staying stuck.
    const bool anyPossible =
        std::any_of(updated.begin(), updated.end(), [](double x) { return x > minusInfinity; });
    for (unsigned s = 0; s < nStates; ++s) {
        jointScores(0, s) = jointScores(1, s);
        jointScores(1, s) = anyPossible ? updated[s] : scoreOrImpossible(observation[s]);
    }
}

// Finds where in the chosen period the pulse falls. One period of comb output gives salience by
// position; its peaks become candidate times, and a best-path step over the frames picks one of
// them.
void mTracker::estimatePhase(unsigned level, unsigned last, unsigned f,
                             Matrix<double>& observations)
{
    const unsigned row = f - flushedRows;
    const double period = pulseCache(row, level).real();
    const double accentSrate = params.accentSrate;
    const unsigned nPeriods = params.nPeriods;
    const unsigned nPC = params.nPhaseCandidates;

    // The comb whose delay is nearest to the period, the earlier one on a tie. A period longer
    // than the longest delay, as the 7 s replacement may be, ends up at that delay.
    unsigned k = firstIndexOfMax(nPeriods, [&](unsigned i) {
        return -std::fabs(period * accentSrate - params.periods[i]);
    });
    const unsigned delay = params.periods[k];

    // One period of each bank's comb output at that delay, oldest first.
    Matrix<double> S(delay, nBanks);
    std::vector<double> line(delay);
    for (unsigned b = 0; b < nBanks; ++b) {
        resonators[b / ResonatorLanes::kLanes]->copyLine(b % ResonatorLanes::kLanes, k, line.data());
        for (unsigned m = 0; m < delay; ++m)
            S(m, b) = line[m];
    }

    std::vector<double> salience(delay, 0.0);
    // The weight is nBanks + 1 - b, so four banks count 5, 4, 3 and 2; even the highest group
    // keeps a say.
    if (level == beatLevel) {
        // The lowest band group weighs most.
        for (unsigned m = 0; m < delay; ++m)
            for (unsigned b = 0; b < nBanks; ++b)
                salience[m] += (nBanks + 1 - b) * S(m, b);
    } else {
        solvePattPhase(S, salience);
    }

    std::vector<unsigned> positions;
    peakPickHeight(salience, nPC, positions);
    // No peak at all: use the middle of the period as the single candidate, 25 for a delay of 50.
    if (positions[0] == salience.size())
        positions.assign(1, static_cast<unsigned>(std::ceil(delay * 0.5)));
    // A missing later peak repeats the one before it. The first falls back to 0, which also covers
    // a delay of 1, where the middle rounds up to 1 and lies outside the line.
    for (std::size_t l = 0; l < positions.size(); ++l)
        if (positions[l] >= delay)
            positions[l] = l == 0 ? 0 : positions[l - 1];

    // Comb output can be negative and so can its weighted sum; cutting at 0 keeps the logarithm
    // defined.
    for (std::size_t l = 0; l < positions.size(); ++l)
        observations(static_cast<unsigned>(l), level) =
            std::log(std::max(salience[positions[l]], 0.0) + params.logFloor);

    // Candidate times in signed arithmetic: in the first frames the delay
    // can reach back before the first sample.
    for (unsigned l = 0; l < nPC; ++l)
        phaseCands[0][l][level] = phaseCands[1][l][level];
    for (std::size_t l = 0; l < positions.size(); ++l) {
        // With last = 199, a delay of 50 and position 10 this is 161, and at a rate of 100 the
        // time becomes 1.61 + 0.005 = 1.615 s.
        const double sample = static_cast<double>(last) + 1.0 - static_cast<double>(delay) + 1.0 +
                              static_cast<double>(positions[l]);
        phaseCands[1][l][level] = sample / accentSrate + 0.5 / accentSrate;
    }

    // Done before the transition below, which needs the previous frame's delay from row 0.
    phaseDelays(0, level) = phaseDelays(1, level);
    phaseDelays(1, level) = delay;

    if (f == 0) {
        if (level == beatLevel)
            phaseScores = zeros3(2, nPC, 2);
        for (unsigned l = 0; l < nPC; ++l)
            phaseScores[1][l][level] = observations(l, level);
    } else {
        std::vector<double> previousTimes(nPC), currentTimes(nPC);
        for (unsigned l = 0; l < nPC; ++l) {
            previousTimes[l] = phaseCands[0][l][level];
            currentTimes[l] = phaseCands[1][l][level];
        }
        Matrix<double> transition;
        // The spacing handed over is the delay of the comb used in the previous frame, not the
        // period estimate itself.
        phaLogTransLikes(previousTimes, phaseDelays(0, level) / accentSrate, currentTimes,
                         params.phaseSigma, transition);
        // A separate vector, since phaseScores[1] is still read as the old score for the remaining
        // candidates.
        std::vector<double> updated(nPC);
        for (unsigned m = 0; m < nPC; ++m) {
            const unsigned from = firstIndexOfMax(nPC, [&](unsigned l) {
                return transition(l, m) + phaseScores[1][l][level];
            });
            updated[m] = transition(from, m) + phaseScores[1][from][level];
        }
        for (unsigned m = 0; m < nPC; ++m) {
            phaseScores[0][m][level] = phaseScores[1][m][level];
            phaseScores[1][m][level] = updated[m] + observations(m, level);
        }
    }

    const unsigned best = firstIndexOfMax(nPC, [&](unsigned l) { return phaseScores[1][l][level]; });
    const double phase = phaseCands[1][best][level];
    pulseCache(row, level) += std::complex<double>(0.0, phase);
    // There is no phase search for the tatum: it takes over the beat's phase, so a tatum pulse
    // falls on the beat.
    if (level == beatLevel)
        pulseCache(row, tatumLevel) += std::complex<double>(0.0, phase);
}

// The rows of finished frames never change, so each level's pulse list is
// continued from where the last call left it (see PulseTrack); only a flush
// of the cache starts the lists over.
void mTracker::rebuildTicks()
{
    const unsigned rows = pulseRows;
    std::vector<double>* ticks[3] = {&beatTicks, &barTicks, &tatumTicks};
    for (unsigned level = 0; level < 3; ++level) {
        std::vector<double>& periods = pulsePeriods[level];
        std::vector<double>& phases = pulsePhases[level];
        // Copies just the rows added since the last call. The length of periods is the count of
        // rows already copied, so whatever moves cache rows has to call restartTicks().
        for (unsigned r = static_cast<unsigned>(periods.size()); r < rows; ++r) {
            periods.push_back(pulseCache(r, level).real());
            phases.push_back(pulseCache(r, level).imag());
        }
        pulseTracks[level].update(periods.data(), phases.data(), rows, *ticks[level]);
    }
}

// Leaves the tick lists themselves alone: after a flush getMeters still returns the old ones until
// process() finishes another frame.
void mTracker::restartTicks()
{
    for (unsigned level = 0; level < 3; ++level) {
        pulseTracks[level].restart();
        pulsePeriods[level].clear();
        pulsePhases[level].clear();
    }
}

void mTracker::getLatestPeriodEsts(double& tatumPeriod, double& beatPeriod, double& barPeriod,
                                   double& tatumPhase, double& beatPhase,
                                   double& barPhase) const
{
    // Before the first estimate the cache holds a one-entry placeholder.
    if (pulseRows == 0 || pulseCache.nCols() < 3) {
        // Six times -1 tells callers that there is no estimate yet.
        tatumPeriod = beatPeriod = barPeriod = -1.0;
        tatumPhase = beatPhase = barPhase = -1.0;
        return;
    }
    const unsigned last = pulseRows - 1;
    tatumPeriod = pulseCache(last, tatumLevel).real();
    beatPeriod = pulseCache(last, beatLevel).real();
    barPeriod = pulseCache(last, barLevel).real();
    tatumPhase = pulseCache(last, tatumLevel).imag();
    beatPhase = pulseCache(last, beatLevel).imag();
    barPhase = pulseCache(last, barLevel).imag();
}

// Copies the lists, oldest pulse first. Before the first estimate each holds a single 0.
void mTracker::getMeters(std::vector<double>& tatum, std::vector<double>& beat,
                         std::vector<double>& bar) const
{
    tatum = tatumTicks;
    beat = beatTicks;
    bar = barTicks;
}

double mTracker::changeHalfTime(double seconds)
{
    const double leak = params.changeHalfTime(seconds);
    for (auto& bank : resonators)
        bank->changeGains(params.gains, params.leak);
    return leak;
}

double mTracker::periodicityAt(double periodSeconds) const
{
    const double delay = std::round(periodSeconds * params.accentSrate);
    if (!(delay >= 1.0) || delay > static_cast<double>(latestPeriodicity.size()))
        return 0.0;
    return latestPeriodicity[static_cast<std::size_t>(delay) - 1];  // delays are 1, 2, ...
}

// The mean beat salience over all delays. An empty vector gives 0, as the division happens inside
// the loop.
void mTracker::calculateBeatyness(std::vector<double>& values)
{
    double mean = 0.0;
    for (double v : values)
        mean += v / values.size();
    beatyness = mean;
}

// Drops the estimates before time and returns whether any were dropped. The newest row is kept so
// that getLatestPeriodEsts still has something to report.
bool mTracker::flushPulseCache(const double& time)
{
    const unsigned n = pulseCache.nCols() < 3 ? 0 : pulseRows;
    int b = -1;
    // Searches for the last row before time, not the first one at or after it, as phases need not
    // rise: for 1.0, 1.6, 1.4, 2.1 and time 1.5, b is 2 and three rows go, 1.6 among them.
    for (unsigned r = 0; r < n; ++r)
        if (pulseCache(r, tatumLevel).imag() < time)
            b = static_cast<int>(r);
    if (n > 0 && b == static_cast<int>(n) - 1)
        --b;  // the newest estimate always stays
    if (b < 0)
        return false;

    const unsigned dropped = static_cast<unsigned>(b) + 1;
    // Keeps f - flushedRows pointing at the right row for frames still to come.
    flushedRows += dropped;
    // Rows move to lower indices in rising order, so none is overwritten before it has been
    // copied.
    for (unsigned r = dropped; r < n; ++r)
        for (unsigned c = 0; c < 3; ++c)
            pulseCache(r - dropped, c) = pulseCache(r, c);
    pulseRows = n - dropped;
    restartTicks();  // the lists start again from the first kept estimate
    return true;
}

}  // namespace meterTracker

using meterTracker::mTracker;

// Copies the newest n values in their order, pads with zeros and returns how many are real: n = 3
// of 5 values takes the last three; n = 4 of 2 values gives both, then two zeros, and returns 2.
int copy_nvals(std::vector<double>& values, double* dst, int n)
{
    // Nothing is written to dst in this case, so it may be null.
    if (n <= 0)
        return 0;
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(n), values.size());
    std::copy(values.end() - static_cast<std::ptrdiff_t>(count), values.end(), dst);
    std::fill(dst + count, dst + n, 0.0);
    return static_cast<int>(count);
}

// The count on one line, then one value per line.
void print_vector(std::vector<double> values, FILE* file)
{
    std::fprintf(file, "%d\n", static_cast<int>(values.size()));
    for (double v : values)
        std::fprintf(file, "%.9f\n", v);
}

extern "C" {

// Null switches back to standard output.
void mTracker_set_console(FILE* stream)
{
    meterTracker::consoleStream.store(stream);
}

// The caller owns the tracker and has to release it with mTracker_close.
void* mTracker_init(int srate)
{
    return new mTracker(static_cast<unsigned>(srate));
}

void mTracker_close(void* tracker)
{
    delete static_cast<mTracker*>(tracker);
}

void mTracker_reset(void* tracker)
{
    static_cast<mTracker*>(tracker)->reset();
}

void mTracker_add_data(void* tracker, const double* samples, int count)
{
    // A negative count would turn into a huge unsigned one.
    if (count <= 0 || samples == nullptr)
        return;
    static_cast<mTracker*>(tracker)->addData(samples, static_cast<unsigned>(count));
}

// Returns 1 when there are new estimates and ticks to fetch, otherwise 0.
int mTracker_process(void* tracker)
{
    return static_cast<mTracker*>(tracker)->process() ? 1 : 0;
}

// Writes through all six pointers, so none may be null. The values are -1 before the first
// estimate.
void mTracker_get_period_est(void* tracker, double* tatumPeriod, double* beatPeriod,
                             double* barPeriod, double* tatumPhase, double* beatPhase,
                             double* barPhase)
{
    static_cast<mTracker*>(tracker)->getLatestPeriodEsts(*tatumPeriod, *beatPeriod, *barPeriod,
                                                         *tatumPhase, *beatPhase, *barPhase);
}

double mTracker_get_periodicity_at(void* tracker, double periodSeconds)
{
    return static_cast<mTracker*>(tracker)->periodicityAt(periodSeconds);
}

double mTracker_get_beatyness(void* tracker)
{
    return static_cast<mTracker*>(tracker)->getBeatyness();
}

// Needs no rebuild call: the three values are part of the keys of the cached priors, which are
// recomputed at the next frame.
void mTracker_change_myyValues(void* tracker, double barMyy, double beatMyy, double tatumMyy)
{
    meterTracker::Params& params = static_cast<mTracker*>(tracker)->parameters();
    params.barMyy = barMyy;
    params.beatMyy = beatMyy;
    params.tatumMyy = tatumMyy;
}

double mTracker_change_half_time(void* tracker, double seconds)
{
    return static_cast<mTracker*>(tracker)->changeHalfTime(seconds);
}

// Each count goes in as the capacity of its array and comes back as the number of ticks written.
// If the array is too small, the oldest ticks are the ones left out.
void mTracker_get_ticks(void* tracker, double* tatum, int* nTatum, double* beat, int* nBeat,
                        double* bar, int* nBar)
{
    std::vector<double> tatumTicks, beatTicks, barTicks;
    static_cast<mTracker*>(tracker)->getMeters(tatumTicks, beatTicks, barTicks);
    *nTatum = copy_nvals(tatumTicks, tatum, *nTatum);
    *nBeat = copy_nvals(beatTicks, beat, *nBeat);
    *nBar = copy_nvals(barTicks, bar, *nBar);
}

// Writes the number of lists, 3, then tatum, beat and bar, each preceded by its length. A null
// path does nothing; a file that cannot be opened is reported on standard error, not on the stream
// set by mTracker_set_console.
void mTracker_dump_metfile(void* tracker, const char* path)
{
    if (path == nullptr)
        return;
    FILE* file = std::fopen(path, "w");
    if (!file) {
        std::fputs("metertracker: failed to save meter data\n", stderr);
        return;
    }
    std::vector<double> tatumTicks, beatTicks, barTicks;
    static_cast<mTracker*>(tracker)->getMeters(tatumTicks, beatTicks, barTicks);
    std::fputs("3\n", file);
    print_vector(tatumTicks, file);
    print_vector(beatTicks, file);
    print_vector(barTicks, file);
    std::fclose(file);
}

}  // extern "C"
