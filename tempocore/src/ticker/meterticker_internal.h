/* What the files of the meter ticker share among themselves: the tuning
 * constants and the helpers one file defines for another.  Not for use
 * outside the ticker. */
#ifndef METERTICKER_INTERNAL_H
#define METERTICKER_INTERNAL_H

#include "meterticker.h"
#include "confidencegate.h"
#include "gridtempo.h"
#include "metergrid.h"
#include "tapratio.h"

#include <cmath>
#include <condition_variable>

struct SRC_STATE_tag; /* libsamplerate's converter */

#include "meterTrackerC.h"

#include <samplerate.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <vector>
#include <mutex>
#include <thread>

#ifdef __linux__
#include <sys/prctl.h>
#endif

/* Handler of a tick row: the three full phases of the round, the row's
 * argument and param, the round's time (without anti-delay) and the stream
 * time the row's messages are meant for. */
typedef void (*meterticker_tick_fn)(const double *phases, void *argument, int param, double now, double sendTime);

struct MidiClockOut {
    MidiOut_t *out = nullptr;
    const MeterLevelState *levels = nullptr; /* the ticker's: where bars start */
    std::atomic<int> enabled{0};
    std::atomic<int> startPending{0}; /* a Start is due at the next beat */
    /* The pending Start waits for the beat that opens a bar (control thread
     * writes, before startPending). */
    std::atomic<int> startAtBar{0};
    /* Set by the timer thread after a Start; whoever clears it with an
     * exchange owes the Stop. */
    std::atomic<int> running{0};
    /* Timer thread only: the last clock sent, as the 24th of a beat it stands
     * for (the beat grid's scaled phase) and the round time it went out for;
     * NAN while the clock is off or waiting for its Start. */
    double lastIndex = NAN;
    double lastAt = NAN;
};

struct MidiNoteOut {
    MidiOut_t *out = nullptr;
    std::atomic<int> enabled{0};
    /* The mapping (control thread writes, timer thread reads). */
    std::atomic<int> channel{0};
    std::atomic<int> note{0};
    int velocity = 127;
    /* What the last Note On went out as (timer thread writes, before
     * sounding): its Note Off must match it even when the mapping changed. */
    std::atomic<int> sentChannel{0};
    std::atomic<int> sentNote{0};
    /* Set by the timer thread after a Note On; whoever clears it with an
     * exchange owes the Note Off. */
    std::atomic<int> sounding{0};
};

struct MidiCtrlOut {
    MidiOut_t *out = nullptr;
    int level = 0;
    std::atomic<int> enabled{0};
    /* The mapping (control thread writes, timer thread reads). */
    std::atomic<int> channel{0};
    std::atomic<int> controller{0};
};

struct TickEntry {
    int level;
    double multiplier; /* firings per period of the level */
    double offset;     /* in units of multiplier x phase */
    meterticker_tick_fn handler;   /* null ends the table */
    void *argument;
    int param;
    double last; /* the row's fraction in the previous round */
    /* phase x multiplier - offset in the previous round; NAN before the
     * first.  A timer that wakes only when work is due may see a row once
     * per row period with the same fraction each time. */
    double lastScaled = NAN;
};

struct PhaseCallback {
    int level;
    double multiplier; /* 64 bar, 32 beat, 16 tatum */
    tc_phase_cb_fn function;
    void *userData;
    std::atomic<PhaseCallback *> next{nullptr};
    double last = 0.0; /* timer thread only */
    double lastScaled = NAN; /* timer thread only: as in TickEntry */
};

/* Registry guard values. */
enum { REGISTRY_FREE = 0, REGISTRY_CHANGING = 1, REGISTRY_WALKING = 2 };

#define METERTICKER_TICK_ROWS 14
/* Estimates (about half a second each) over which the gate takes the
 * input's level: longer than the slowest beat. */
#define METERTICKER_LEVEL_SPANS 4
#define METERTICKER_RECENT_ESTIMATES 32

/* An estimate as it went into the levels, at the stream time of its block. */
struct MeterTickerRecentEstimate {
    double time = NAN;
    double values[2 * METERLEVEL_COUNT] = {}; /* bar, beat, tatum: period, ref */
    double gridBeatPeriod = 0.0;              /* the grid's tempo then; 0 unknown */
};

struct MeterTicker_t {
    Sequencer_t *sequencer = nullptr; /* null for an offline ticker */
    TCThread timer;
    std::atomic<int> stop{0};
    void *tracker = nullptr;
    MeterLevelState levels[METERLEVEL_COUNT];
    std::atomic<double> level{-100.0}; /* dB */
    std::atomic<double> nonBeatyness{0.0};
    MidiOut_t *midiOut = nullptr;
    bool ownsMidiOut = true; /* false: the engine's, only borrowed */
    MidiClockOut clock;
    MidiNoteOut notes[METERLEVEL_COUNT];
    MidiCtrlOut ctrls[METERLEVEL_COUNT];
    TickEntry ticks[METERTICKER_TICK_ROWS + 1];
    std::atomic<PhaseCallback *> callbacks{nullptr};
    int midiPort = 0;
    std::atomic<double> antiDelay{0.0}; /* seconds added to the clock */
    std::atomic<int> guard{REGISTRY_FREE};
    std::mutex trackerLock;

    bool ticking = false;       /* timer thread: the first ticks are placed */
    unsigned waitsForEstimates = 0; /* timer thread: steps that found none yet */
    bool roundsStarted = false; /* timer thread */
    double lastRoundTime = 0.0; /* timer thread: clock + anti-delay + lead of the last round */
    /* Timer thread: the MIDI output's lead in the last round. Rounds run this
     * far ahead of the clock, so that a message can be handed to an output
     * that writes it at its exact time before that time comes. */
    double roundLead = 0.0;
    /* Stream time each level's latest tick was meant for at the output (its
     * grid point less the anti-delay: where its MIDI goes); timer thread. */
    double lastTickTime[METERLEVEL_COUNT] = {NAN, NAN, NAN};
    /* Bar and tatum follow the beat (timer thread). */
    MeterGrid grid;
    bool consumerAdded = false; /* control thread */

    /* Input blocks arrive at the stream's rate; the tracker always runs at
     * 44100 Hz.  The converter and the buffers below are used by the
     * consumer thread under trackerLock and replaced by the control thread
     * under it too; there is no converter at 44100 Hz. */
    double inputRate = 44100.0;
    SRC_STATE_tag *resampler = nullptr;
    float cleanInput[SEQUENCER_RING_LENGTH];
    float resampled[SEQUENCER_RING_LENGTH];
    /* NaN and Inf samples replaced by 0 (consumer thread writes). */
    std::atomic<uint64_t> nonFiniteSamples{0};
    bool nonFiniteReported = false; /* consumer thread */
    std::atomic<const MeterTickerObserver *> observer{nullptr}; /* outlives the ticker */

    /* The confidence gate: the tracker's estimates reach the levels only
     * while it holds the beat locked, so nothing ticks before the music and
     * the grid runs on at the last confident estimate when the beat is lost.
     * gate: consumer thread; confidence: its state, for readers. */
    ConfidenceGate gate;
    /* The loudest input block in each of the latest estimates' spans, the
     * current at loudestNext (consumer thread). */
    double loudestPerEstimate[METERTICKER_LEVEL_SPANS] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    int loudestNext = 0;
    std::atomic<int> confidence{CONFIDENCE_LISTENING};

    /* The performer's taps: the level they chose and its life (tapratio.h). */
    TapState tap;

    /* The beat's line (gridtempo.h) through the tracker's latest grid
     * points, which the beat ticks run on.  gridTempo: timer thread;
     * gridBeatPeriod (seconds per beat, 0 until the line has a few beats)
     * and gridBeatLineTime (the latest beat tick on the line, NAN until
     * then): timer thread writes, in this order. */
    GridTempo_t gridTempo = {};
    /* Estimates stored into the levels so far: the consumer bumps it after
     * the levels (release), the timer compares it with estimatesSeen to look
     * at each estimate once.  beatPeriodSeen and beatPeriodBefore are the
     * beat periods of the latest estimate the timer saw and of the one before
     * it: a move waits for two that agree.  Timer thread. */
    std::atomic<unsigned> estimatesStored{0};
    unsigned estimatesSeen = 0;
    double beatPeriodSeen = 0.0, beatPeriodBefore = 0.0;
    std::atomic<double> gridBeatPeriod{0.0};
    std::atomic<double> gridBeatLineTime{NAN};

    /* Hold: the grid runs on along that line, at the tempo the clock had,
     * while new estimates are kept back; on release each level moves onto
     * the tracker's grid as after any move (at most a quarter of its period
     * off per tick, on the grid after two).
     *  - hold: control thread;
     *  - heldBack, estimatesHeldBack, holdSeen: whoever stores estimates
     *    (consumer). */
    std::atomic<int> hold{0};
    /* A hold may go back to the estimates in force a while ago (input that
     * fell quiet a while before it counts as silence): the control thread
     * writes holdLookback, then bumps lookbacks; the consumer keeps recent
     * and answers the request. */
    MeterTickerRecentEstimate recent[METERTICKER_RECENT_ESTIMATES];
    int recentNext = 0;
    std::atomic<double> holdLookback{0.0};
    std::atomic<unsigned> lookbacks{0};
    unsigned lookbacksSeen = 0;
    double heldBack[2 * METERLEVEL_COUNT] = {};
    bool estimatesHeldBack = false;
    bool holdSeen = false;

    std::mutex wakeLock;        /* lets close interrupt the timer's sleep */
    std::condition_variable wake;
    /* Counts switches that may have made something due sooner than the
     * timer's deadline (control thread, under wakeLock). */
    std::atomic<unsigned> outputChanges{0};
};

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

void meterticker_update_next_tick(const double *phases, void *state, int param, double now, double sendTime);

/* the timer thread (meterticker_timer.cpp) */
void *meterticker_timer_thread(void *arg);

/* the phase callback registry (meterticker_phases.cpp) */
void release_registry(MeterTicker_t *ticker);
/* The callbacks write into the round's sink: its output at `sendTime`. */
void call_phase_callbacks(MeterTicker_t *ticker, const double *phases, double sendTime);
bool callbacks_due(MeterTicker_t *ticker, const double *phases, double *due);

#endif
