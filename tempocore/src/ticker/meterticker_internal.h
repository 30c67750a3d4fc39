/* What the files of the meter ticker share among themselves: the tuning
 * constants and the helpers one file defines for another.  Not for use
 * outside the ticker. */
#ifndef METERTICKER_INTERNAL_H
#define METERTICKER_INTERNAL_H

#include "meterticker.h"

#include "meterTrackerC.h"

#include <samplerate.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <vector>
#include <mutex>
#include <thread>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

const int trackerSampleRate = 44100;
/* The tracker looks at band envelopes of a few hundred Hz; the fastest sinc
 * converter keeps those intact at a fraction of the better ones' cost. */
const int resamplerQuality = SRC_SINC_FASTEST;
/* How often the timer looks for the first estimate the confidence gate lets
 * through: the first tick follows it by at most this much plus a beat. */
const int waitForEstimatesMs = 50;
/* The waiting is logged twice a second. */
const unsigned waitsPerLogLine = 500 / waitForEstimatesMs;
const int roundPauseMs = 1;
/* Pause after a round when the next due event cannot be told (no grid yet,
 * a level whose tick is still behind the clock, the registry busy): the old
 * fixed pace, so nothing is ever more than this late. */
const double roundPauseSeconds = 1e-3;
/* Added to a computed due time, so that the round at that time sees the wrap
 * (or reaches the tick) despite rounding in the phase and anti-delay
 * arithmetic. */
const double dueRoundingMargin = 1e-9;
/* Added to each deadline of the timer thread: the stream clock may run a
 * little slower than the monotonic one and is read in single precision. */
const double deadlineMarginSeconds = 20e-6;
/* A round that found nothing due means the stream clock had not reached the
 * deadline (a coarse single-precision reading late in a long session); look
 * again after at least this long instead of at once. */
const double idleRoundRetrySeconds = 0.25e-3;
/* How far ahead of their moment rounds may run together (see
 * run_rounds_ahead): about the pace at which new estimates come in. */
const double roundsAheadSeconds = 10e-3;
/* Upper bound on one sleep of the timer thread. */
const double longestPauseSeconds = 0.5;
/* Bound on how long close waits for a round or callback in progress. */
const int timerStopGraceMs = 2000;
/* Bound on how long close waits for a cancelled timer thread to end. */
const int timerCancelGraceMs = 500;
const double callbackMultiplier[METERLEVEL_COUNT] = {64.0, 32.0, 16.0};
/* The most a tick interval may differ from the tracker's period when the
 * grid moves (a release of Hold, a new tempo, a new phase): larger moves are
 * taken up over two ticks. */
const double largestMoveShare = 0.25;
const char *const levelNames[METERLEVEL_COUNT] = {"BAR", "BEAT", "TATUM"};
const int levelNotes[METERLEVEL_COUNT] = {64, 65, 66};
const int levelControllers[METERLEVEL_COUNT] = {64, 65, 66};

} // namespace

/* A level's grid as the round found it, before the tick rows advance it. */
struct GridSnapshot {
    double prev, next, count;
};


/* tick rows (meterticker_rows.cpp) */
void printout_on_beat(const double *phases, void *argument, int, double now, double);
void midi_clock_at_beat(const double *phases, void *argument, int, double, double sendTime);
void midi_clock_update(const double *, void *argument, int, double, double sendTime);
/* sendTime NAN: at once (the control thread's switches). */
void send_note_off(MidiNoteOut *note, double sendTime = NAN);
void midi_notes_update(const double *, void *argument, int param, double, double sendTime);
void midi_ctrls_update(const double *phases, void *argument, int, double, double sendTime);
void init_tick_table(MeterTicker_t *ticker);
bool passed_whole_number(double lastFraction, double fraction, double lastScaled, double scaled);
double wrap_due(const MeterLevelState &state, double phase, double multiplier, double offset);
bool row_can_send(const TickEntry &row);

/* the MIDI clock's schedule (meterticker_clock.cpp) */
double next_clock_time(const MidiClockOut &clock, const TickEntry &row, const GridSnapshot &grid, double period);
void send_due_clocks(TickEntry *row, const GridSnapshot &grid, const double *phases, double scaled, double period,
                     double t, double antiDelay, double now);

/* the timer thread (meterticker_timer.cpp) */
void *meterticker_timer_thread(void *arg);

/* the phase callback registry (meterticker_phases.cpp) */
void release_registry(MeterTicker_t *ticker);
/* The callbacks write into the round's sink: its output at `sendTime`. */
void call_phase_callbacks(MeterTicker_t *ticker, const double *phases, double sendTime);
bool callbacks_due(MeterTicker_t *ticker, const double *phases, double *due);

#endif
