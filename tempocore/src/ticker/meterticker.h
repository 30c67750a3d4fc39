/* The meter ticker: the sequencer's audio consumer that feeds the meter
 * tracker, and a timer that keeps the running phases of bar, beat and
 * tatum (sleeping until the next moment a row or callback is due), fires the
 * tick table (tick advance, MIDI clock, notes, phase
 * controllers) and calls the registered phase callbacks.
 *
 * Threads:
 *  - consumer thread (meterticker_cbfun): writes level, nonBeatyness and each
 *    level's period and ref; calls the tracker under trackerLock;
 *  - timer thread (meterticker_timer_step_until and what it calls): writes the
 *    levels' tick fields and the tick rows; sends MIDI; calls phase callbacks;
 *  - control thread: everything else (readers, switches, registry changes,
 *    anti-delay, tracker parameters).
 * Shared scalars are atomics with the single writer listed here.
 *
 * Offline use (tests, file analysis): meterticker_create makes a ticker
 * without sequencer and threads; the caller hands it audio through
 * meterticker_cbfun and runs meterticker_timer_step at simulated times
 * (1 ms apart, or each at the time meterticker_timer_step_until named, as
 * the live timer thread does).
 */
#ifndef METERTICKER_H
#define METERTICKER_H

#include "common.h"
#include "confidencegate.h"
#include "gridtempo.h"
#include "metergrid.h"
#include "midioutput.h"
#include "prediction.h"
#include "sequencer.h"
#include "tapratio.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>

struct SRC_STATE_tag; /* libsamplerate's converter */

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

/* Where the level notes and phase controllers go out. */
struct MeterTickerMidiMap {
    int channel;                     /* 0-based */
    int notes[METERLEVEL_COUNT];     /* bar, beat, tatum */
    int controllers[2];              /* bar, beat phase */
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

#define METERTICKER_TICK_ROWS 15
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

struct MeterTicker_t;
/* Told of every round at its end, on the timer thread, with the round's
 * full phases and stream time; must return quickly. */
struct MeterTickerObserver {
    void (*round)(void *udata, MeterTicker_t *ticker, const double *phases, double now);
    void *udata;
    /* Steps per beat at which the observer needs a round of its own (0:
     * the ticks' rounds are enough).  Written by the observer's owner, which
     * then calls meterticker_outputs_changed. */
    std::atomic<double> beatSteps{0.0};
    /* Nonzero while the observer reads clocks of its own in a round (a tempo
     * output that pairs the round's time with its own clock): the timer then
     * runs every round at its moment, none ahead of it.  Observer's owner
     * writes. */
    std::atomic<int> liveRounds{0};
};

struct MeterTicker_t {
    Sequencer_t *sequencer = nullptr; /* null for an offline ticker */
    TCThread timer;
    std::atomic<int> stop{0};
    std::atomic<int> printout{0};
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
    std::atomic<int> syncRequest{0};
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
    /* The beat's latest estimated period and the one before it (timer
     * thread): a move waits for two that agree. */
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

/* Creates the tracker and the MIDI output (port midiPort, negative = 0), adds
 * the ticker as the sequencer's consumer and starts the timer thread.
 * 0, or 1 (tracker, consumer), 3 (MIDI) or a thread-creation error number. */
int meterticker_init(Sequencer_t *seq, int midiPort, MeterTicker_t **out);
/* The same on a MIDI output that stays the caller's: the ticker neither opens
 * nor closes its port (it sends Stop and Note Offs when it closes).  0, 1 or a
 * thread-creation error number. */
int meterticker_init_shared(Sequencer_t *seq, MidiOut_t *midiOut, MeterTicker_t **out);
/* Stops the timer thread, closes the MIDI output, removes the consumer and
 * releases tracker, registry and record. */
void meterticker_close(MeterTicker_t *ticker);

/* A ticker without sequencer and threads, driving the given MIDI output
 * (taken over and released by meterticker_close; port 0 is opened if none
 * is).  1 when the tracker cannot be created. */
int meterticker_create(MidiOut_t *midiOut, MeterTicker_t **out);

/* Rate in Hz of the samples handed to meterticker_cbfun (44100 until set).
 * Call before that audio flows: it allocates the converter that brings
 * the samples to the tracker's 44100 Hz.  0, or 1 for a rate the converter
 * cannot take (the previous rate then stays). */
int meterticker_set_input_rate(MeterTicker_t *ticker, double sampleRate);
double meterticker_get_input_rate(MeterTicker_t *ticker);
/* Non-finite input samples replaced by 0 so far. */
uint64_t meterticker_get_nonfinite_count(MeterTicker_t *ticker);

/* The audio consumer: input level, tracker feeding, new estimates (those the
 * confidence gate lets through).  Samples that are NaN or infinite count as
 * 0. */
int meterticker_cbfun(const float *samples, int count, void *ticker, double time);
/* Stores one estimate; one with any non-positive period is ignored. */
void meterticker_store_estimates(MeterTicker_t *ticker, double barPeriod, double barRef,
                                 double beatPeriod, double beatRef, double tatumPeriod, double tatumRef);
int meterticker_has_estimates(MeterTicker_t *ticker);
/* The confidence gate's state (a ConfidenceState). */
int meterticker_get_confidence(MeterTicker_t *ticker);

/* One step of the timer thread at stream time now (seconds, no anti-delay).
 * Until the first estimate it only looks for one and returns 50; then it
 * anchors the ticks on the estimate, runs one round and returns 1.  The
 * result is the pause in ms before the next step. */
int meterticker_timer_step(MeterTicker_t *ticker, double now);
/* The same step for a timer that sleeps until work is due: the result is
 * the stream time (no anti-delay) of the next step, the earliest moment at
 * which a tick row or a phase callback wraps (never later than the next
 * tick of any level), now + 50 ms while waiting for estimates, and 1 ms
 * after the round when that moment cannot be told. */
double meterticker_timer_step_until(MeterTicker_t *ticker, double now);
/* After a round: the stream time at which the next one has work. */
double meterticker_next_due(MeterTicker_t *ticker);
/* The beat's first tick at the first point of its grid at or after now; bar
 * and tatum from it. */
void meterticker_place_first_ticks(MeterTicker_t *ticker, double now);
/* Beats per bar of the grid, as tempo outputs take it (timer thread). */
int meterticker_beats_per_bar(const MeterTicker_t *ticker);
void meterticker_timer_round(MeterTicker_t *ticker, double now);
void meterticker_update_next_tick(const double *phases, void *state, int param, double now, double sendTime);

/* Full phases of bar, beat, tatum at the stream clock (or at now) plus the
 * anti-delay. */
void meterticker_get_phases(MeterTicker_t *ticker, double *phases);
void meterticker_get_phases_at(MeterTicker_t *ticker, double now, double *phases);
/* Beat or tatum only. */
double meterticker_get_phase(MeterTicker_t *ticker, int meterlevel);
double meterticker_full_phase(const MeterLevelState *state, double t);
double meterticker_get_level(MeterTicker_t *ticker);
double meterticker_get_nonbeatyness(MeterTicker_t *ticker);
/* The grid's tempo (the beat rate the MIDI clock runs at), or the tracker's
 * estimate until the grid has two beats on its line. */
double meterticker_get_bpm(MeterTicker_t *ticker);
/* Seconds per beat of the grid's tempo, the same fallback; 0 before any
 * estimate. */
double meterticker_grid_beat_period(MeterTicker_t *ticker);
void meterticker_set_anti_delay(MeterTicker_t *ticker, double seconds);
double meterticker_get_anti_delay(MeterTicker_t *ticker);
void meterticker_change_half_time(MeterTicker_t *ticker, double seconds);
void meterticker_change_myyValues(MeterTicker_t *ticker, double barMyy, double beatMyy, double tatumMyy);
double meterticker_compute_input_level(const float *samples, int count);

void meterticker_register_phase_cb(MeterTicker_t *ticker, int level, void *udata, tc_phase_cb_fn fn);
/* When it returns, the removed callback is not running and will not be
 * called again.  Must not be called from a phase callback. */
void meterticker_unregister_phase_cb(MeterTicker_t *ticker, void *udata);

/* The observer of the rounds from now on (null: none); it must stay valid
 * until the ticker is closed. */
void meterticker_set_observer(MeterTicker_t *ticker, const MeterTickerObserver *observer);
/* A switched output may be due before the timer's deadline: it works out
 * its next deadline again at once.  The MIDI switches call it themselves. */
void meterticker_outputs_changed(MeterTicker_t *ticker);

/* MIDI switches (control thread). */
void meterticker_midiclock_out(MeterTicker_t *ticker, int on);
/* 1 while the clock is switched on (playing or waiting for its Start). */
int meterticker_midiclock_enabled(MeterTicker_t *ticker);
void meterticker_midinote_out(MeterTicker_t *ticker, int on);
void meterticker_midiphase_out(MeterTicker_t *ticker, int on);
/* Stop if a Start went out since the last Stop, and Note Off for every
 * sounding note: what a port needs before it closes. The switches keep their
 * state. */
void meterticker_silence_midi(MeterTicker_t *ticker);
/* Hold on (1) or off (0): see the hold fields of MeterTicker_t.  Control
 * thread. */
void meterticker_set_hold(MeterTicker_t *ticker, int on);
/* Hold on, going back to the estimates that were in force secondsAgo before
 * the consumer's next block (rejoined as after a hold); 0 holds what is in
 * force now. */
void meterticker_set_hold_since(MeterTicker_t *ticker, double secondsAgo);
int meterticker_get_hold(MeterTicker_t *ticker);
/* Brings kept-back estimates in once the hold is off, and goes back as a
 * hold asked; the consumer calls it with every block (now: the block's
 * stream time), an offline caller whenever it likes. */
void meterticker_apply_held_estimates(MeterTicker_t *ticker, double now);
/* meterticker_store_estimates for the block at stream time `time`, kept
 * for a hold that goes back. */
void meterticker_store_estimates_at(MeterTicker_t *ticker, double time, double barPeriod, double barRef,
                                    double beatPeriod, double beatRef, double tatumPeriod, double tatumRef);
/* Resynchronises a running clock: Stop now, Start at the next beat
 * (METERLEVEL_BEAT) or at the next beat that opens a bar (METERLEVEL_BAR).
 * Nothing while the clock is off. */
void meterticker_resync(MeterTicker_t *ticker, int level);
/* Channel 0..15, notes and controllers 0..127; 1 (nothing changed) for a
 * value out of range.  A sounding note ends as it went out; a controller
 * that moves away gets 0 on its old number (a sustain pedal left down would
 * hold the receiver's notes). */
int meterticker_set_midi_map(MeterTicker_t *ticker, const MeterTickerMidiMap *map);
bool meterticker_midi_map_valid(const MeterTickerMidiMap *map);
void meterticker_get_midi_map(MeterTicker_t *ticker, MeterTickerMidiMap *map);
/* kind 0 Note On (channel a, note b, velocity c), else Control Change. */
void meterticker_send_midi_message(MeterTicker_t *ticker, int kind, int a, int b, int c);

#endif
