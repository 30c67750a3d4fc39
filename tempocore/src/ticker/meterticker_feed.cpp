/* The input feed: the audio consumer, the tracker and its estimates. */
#include "meterticker_internal.h"

/* ---- consumer side ---- */

double meterticker_compute_input_level(const float *samples, int count)
{
    float sum = 0.0f;
    for (int i = 0; i < count; i++)
        sum += samples[i] * samples[i];
    float meanSquare = count > 0 ? sum / (float)count : 0.0f;
    if (meanSquare == 0.0f)
        return -100.0;
    // 10, not 20: the level is 10 log10 of the RMS value.
    return (float)(10.0 * log10(sqrt((double)meanSquare)));
}

void meterticker_store_estimates(MeterTicker_t *ticker, double barPeriod, double barRef, double beatPeriod,
                                 double beatRef, double tatumPeriod, double tatumRef)
{
    if (!(tatumPeriod > 0 && beatPeriod > 0 && barPeriod > 0))
        return;
    if (ticker->hold.load()) {
        const double kept[2 * METERLEVEL_COUNT] = {barPeriod, barRef, beatPeriod, beatRef, tatumPeriod, tatumRef};
        std::copy(kept, kept + 2 * METERLEVEL_COUNT, ticker->heldBack);
        ticker->estimatesHeldBack = true;
        return;
    }
    ticker->estimatesHeldBack = false;
    MeterLevelState *levels = ticker->levels;
    levels[METERLEVEL_BAR].period.store(barPeriod);
    levels[METERLEVEL_BAR].ref.store(barRef);
    levels[METERLEVEL_BEAT].period.store(beatPeriod);
    levels[METERLEVEL_BEAT].ref.store(beatRef);
    levels[METERLEVEL_TATUM].period.store(tatumPeriod);
    levels[METERLEVEL_TATUM].ref.store(tatumRef);
    ticker->estimatesStored.fetch_add(1, std::memory_order_release);
}

namespace {

/* Copies the samples into cleanInput with NaN and Inf as 0, so that one
 * broken sample cannot spoil the tracker's whole history; returns how many
 * were replaced. */
int copy_finite(MeterTicker_t *ticker, const float *samples, int count)
{
    int replaced = 0;
    for (int i = 0; i < count; i++) {
        float x = samples[i];
        if (!std::isfinite(x)) {
            x = 0.0f;
            replaced++;
        }
        ticker->cleanInput[i] = x;
    }
    return replaced;
}

void note_nonfinite(MeterTicker_t *ticker, int replaced)
{
    if (replaced == 0)
        return;
    ticker->nonFiniteSamples.fetch_add((uint64_t)replaced);
    if (ticker->nonFiniteReported)
        return;
    ticker->nonFiniteReported = true;
    tc_logmsg(2, "MeterTicker: the audio input delivers non-finite samples (NaN or Inf): %d in a stretch of "
                 "audio were analysed as silence, and so will be any later ones",
              replaced);
}

void feed_tracker(MeterTicker_t *ticker, const float *samples, int count)
{
    static_assert(SEQUENCER_RING_LENGTH * sizeof(double) <= 256 * 1024, "the copy lives on the stack");
    double copy[SEQUENCER_RING_LENGTH];
    for (int i = 0; i < count; i++)
        copy[i] = samples[i];
    mTracker_add_data(ticker->tracker, copy, count);
}

/* Converts the stretch to the tracker's rate in pieces that fit the output
 * buffer, so any ratio works without allocating here. */
void feed_tracker_resampled(MeterTicker_t *ticker, int count)
{
    SRC_DATA data = {};
    data.data_in = ticker->cleanInput;
    data.input_frames = count;
    data.src_ratio = trackerSampleRate / ticker->inputRate;
    data.end_of_input = 0;
    for (;;) {
        data.data_out = ticker->resampled;
        data.output_frames = SEQUENCER_RING_LENGTH;
        int err = src_process(ticker->resampler, &data);
        if (err != 0) {
            tc_logmsg(3, "MeterTicker: resampling failed: %s", src_strerror(err));
            return;
        }
        if (data.output_frames_gen > 0)
            feed_tracker(ticker, ticker->resampled, (int)data.output_frames_gen);
        data.data_in += data.input_frames_used;
        data.input_frames -= data.input_frames_used;
        if (data.input_frames == 0 && data.output_frames_gen < data.output_frames)
            return;
    }
}

} // namespace

int meterticker_set_input_rate(MeterTicker_t *ticker, double sampleRate)
{
    if (!(sampleRate > 0) || !src_is_valid_ratio(trackerSampleRate / sampleRate)) {
        tc_logmsg(3, "MeterTicker: input rate %g Hz cannot be converted to %d Hz", sampleRate, trackerSampleRate);
        return 1;
    }
    SRC_STATE *converter = nullptr;
    if (sampleRate != trackerSampleRate) {
        int err = 0;
        converter = src_new(resamplerQuality, 1, &err);
        if (!converter) {
            tc_logmsg(3, "MeterTicker: no resampler for %g Hz: %s", sampleRate, src_strerror(err));
            return 1;
        }
    }
    SRC_STATE *previous = nullptr;
    {
        std::lock_guard<std::mutex> hold(ticker->trackerLock);
        previous = ticker->resampler;
        ticker->resampler = converter;
        ticker->inputRate = sampleRate;
    }
    if (previous)
        src_delete(previous);
    tc_logmsg(0, "MeterTicker: input at %g Hz%s", sampleRate, converter ? ", resampled for the tracker" : "");
    return 0;
}

double meterticker_get_input_rate(MeterTicker_t *ticker)
{
    std::lock_guard<std::mutex> hold(ticker->trackerLock);
    return ticker->inputRate;
}

uint64_t meterticker_get_nonfinite_count(MeterTicker_t *ticker) { return ticker->nonFiniteSamples.load(); }

namespace {
/* The loudest input block over the latest few estimates (a slow beat
 * leaves estimates with no hit in them), and a new span for the next. */
double recent_loudest_level(MeterTicker_t *ticker)
{
    double loudest = -HUGE_VAL;
    for (double level : ticker->loudestPerEstimate)
        loudest = std::max(loudest, level);
    ticker->loudestNext = (ticker->loudestNext + 1) % METERTICKER_LEVEL_SPANS;
    ticker->loudestPerEstimate[ticker->loudestNext] = -HUGE_VAL;
    return loudest;
}

/* Passes the tracker's latest estimate through the confidence gate: whether
 * it may reach the levels.  A beat found again after it was lost moves the
 * grid as any move does (limit_grid_move: taken up within two ticks). */
bool estimate_is_confident(MeterTicker_t *ticker, double beatPeriod)
{
    const int before = ticker->gate.state;
    const ConfidenceReading reading = {mTracker_get_periodicity_at(ticker->tracker, beatPeriod), beatPeriod,
                                       recent_loudest_level(ticker)};
    const int state = confidencegate_observe(&ticker->gate, reading);
    if (state == before)
        return state == CONFIDENCE_LOCKED;
    ticker->confidence.store(state);
    tc_logmsg(0, state == CONFIDENCE_LOCKED ? "MeterTicker: beat locked" : "MeterTicker: beat lost");
    return state == CONFIDENCE_LOCKED;
}

} // namespace

namespace {

/* The tracker's latest estimate by MeterLevelID (bar, beat, tatum). */
struct TrackerEstimate {
    double period[METERLEVEL_COUNT];
    double ref[METERLEVEL_COUNT];
};

/* The tracker's C interface lists the levels tatum, beat, bar: the engine's
 * one conversion from that order. */
TrackerEstimate latest_estimate(void *tracker)
{
    TrackerEstimate e{};
    mTracker_get_period_est(tracker, &e.period[METERLEVEL_TATUM], &e.period[METERLEVEL_BEAT], &e.period[METERLEVEL_BAR],
                            &e.ref[METERLEVEL_TATUM], &e.ref[METERLEVEL_BEAT], &e.ref[METERLEVEL_BAR]);
    return e;
}

} // namespace

int meterticker_cbfun(const float *samples, int count, void *udata, double time)
{
    MeterTicker_t *ticker = static_cast<MeterTicker_t *>(udata);
    if (count > SEQUENCER_RING_LENGTH)
        count = SEQUENCER_RING_LENGTH;
    note_nonfinite(ticker, copy_finite(ticker, samples, count));
    double level = meterticker_compute_input_level(ticker->cleanInput, count);
    ticker->level.store(level);
    ticker->nonBeatyness.store(level);
    double &loudest = ticker->loudestPerEstimate[ticker->loudestNext];
    loudest = std::max(loudest, level);

    std::lock_guard<std::mutex> hold(ticker->trackerLock);
    meterticker_apply_held_estimates(ticker, time);
    tapratio_take_request(ticker, time);
    if (ticker->resampler)
        feed_tracker_resampled(ticker, count);
    else
        feed_tracker(ticker, ticker->cleanInput, count);
    if (mTracker_process(ticker->tracker)) {
        const TrackerEstimate e = latest_estimate(ticker->tracker);
        if (estimate_is_confident(ticker, e.period[METERLEVEL_BEAT]))
            tapratio_store_estimates_at(ticker, time, e.period[METERLEVEL_BAR], e.ref[METERLEVEL_BAR],
                                        e.period[METERLEVEL_BEAT], e.ref[METERLEVEL_BEAT], e.period[METERLEVEL_TATUM],
                                        e.ref[METERLEVEL_TATUM]);
    }
    return 0;
}

int meterticker_has_estimates(MeterTicker_t *ticker)
{
    for (const MeterLevelState &state : ticker->levels)
        if (state.period.load() > 0)
            return 1;
    return 0;
}

int meterticker_get_confidence(MeterTicker_t *ticker) { return ticker->confidence.load(); }

void meterticker_change_half_time(MeterTicker_t *ticker, double seconds)
{
    std::lock_guard<std::mutex> hold(ticker->trackerLock);
    mTracker_change_half_time(ticker->tracker, seconds);
}

void meterticker_change_myyValues(MeterTicker_t *ticker, double barMyy, double beatMyy, double tatumMyy)
{
    std::lock_guard<std::mutex> hold(ticker->trackerLock);
    mTracker_change_myyValues(ticker->tracker, barMyy, beatMyy, tatumMyy);
}
