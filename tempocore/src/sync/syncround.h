/* What the timer thread tells the tempo outputs (Link, JACK transport, OSC)
 * after each round: the tick events of the round and the tracker's tempo
 * and bar, taken from the meter ticker by syncout. */
#ifndef SYNCROUND_H
#define SYNCROUND_H

#include "tempocore.h"

/* Reads the stream clock (seconds) now, so that an output can pair it with
 * a reading of its own clock. */
typedef double (*syncround_clock_fn)(void *udata);
/* Seconds from now until a message meant for streamTime reaches the MIDI
 * port, on the machine's clock; NAN when the output cannot tell. */
typedef double (*syncround_landing_fn)(void *udata, double streamTime);

struct SyncRound {
    double now;                     /* stream time of the round */
    double lead;                    /* how long before their time the round's ticks go out */
    double phases[METERLEVEL_COUNT]; /* full phases at now + anti-delay + lead */
    long long tickCount[METERLEVEL_COUNT];
    bool ticked[METERLEVEL_COUNT];  /* the level ticked in this round */
    bool phaseStep;                 /* the beat phase passed a 1/32 step */
    /* Stream time at which the latest beat tick was due at the output, that
     * is without the anti-delay: where its MIDI went out. */
    double beatTickTime;
    double nextBeatTickTime; /* the same for the next beat tick, already placed */
    /* The beat grid's current period, from the latest tick to the next one
     * already placed: the tick grid reaches the next beat there, so an
     * output extrapolating with it lands on the engine's next tick. */
    double beatPeriod;
    double bpm; /* the grid's tempo: the beat rate the MIDI clock runs at */
    /* The line of that tempo through the latest beats (gridtempo.h): its
     * time at the latest beat tick, at the output as beatTickTime (NAN while
     * the line has fewer than two beats). */
    double lineBeatTime;
    int quantum;       /* beats per bar, at least 1 */
    /* Whole beats along the bar grid at the latest beat tick: bars times
     * quantum plus the beat in the bar (from 0). */
    long long gridBeat;
    bool playing;      /* Korvala's MIDI clock runs (Start sent, no Stop since) */
    bool playChanged;  /* playing changed in this round */
    syncround_clock_fn streamClock;
    void *streamClockData;
    syncround_landing_fn landing;
    void *landingData;
};

/* The bar-grid beat of a beat tick: the bar's count and the beat in it
 * (from 0) as the grid has them, in bars of quantum beats. */
long long syncround_grid_beat(long long bars, int beatInBar, int quantum);
/* The grid beat of the tick after one at previous: one more, moved by the
 * fewest beats (back or forth, at most half a bar) that give it the beat in
 * the bar that barBeat (syncround_grid_beat of the new tick) has.  So the
 * count never runs back by a bar when the bar grid wavers. */
long long syncround_next_grid_beat(long long previous, long long barBeat, int quantum);

#endif
