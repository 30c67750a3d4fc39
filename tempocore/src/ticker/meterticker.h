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
#include "midioutput.h"
#include "prediction.h"
#include "sequencer.h"

#include <atomic>
#include <cstdint>

/* Where the level notes and phase controllers go out. */
struct MeterTickerMidiMap {
    int channel;                     /* 0-based */
    int notes[METERLEVEL_COUNT];     /* bar, beat, tatum */
    int controllers[2];              /* bar, beat phase */
};

/* The ticker; its record is the ticker's own (meterticker_internal.h). */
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
/* The beat of the bar in progress, from 0 (timer thread); a bar the grid
 * shortened or lengthened once has other than meterticker_beats_per_bar. */
int meterticker_beat_in_bar(const MeterTicker_t *ticker);
void meterticker_timer_round(MeterTicker_t *ticker, double now);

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

/* What the tempo outputs, the engine handle and the tools read of a ticker.
 * The level's grid (bar, beat or tatum): its atomics may be read anywhere. */
const MeterLevelState *meterticker_level_state(const MeterTicker_t *ticker, int level);
/* Timer thread (and observers): the MIDI output's lead in the last round, and
 * the stream time each level's latest tick was meant for at the output. */
double meterticker_round_lead(const MeterTicker_t *ticker);
double meterticker_last_tick_time(const MeterTicker_t *ticker, int level);
/* The grid tempo line's time at the latest beat tick, NAN until known. */
double meterticker_grid_beat_line_time(MeterTicker_t *ticker);
/* 1 after a Start went out, until the Stop. */
int meterticker_midiclock_running(MeterTicker_t *ticker);
/* The ticker's sequencer (null offline) and MIDI output. */
Sequencer_t *meterticker_sequencer(const MeterTicker_t *ticker);
MidiOut_t *meterticker_midi_output(const MeterTicker_t *ticker);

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
/* Hold on (1) or off (0): the grid runs on along the line through its latest
 * beats while new estimates are kept back (meterticker_hold.cpp).  Control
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
