/* Korvala as JACK's timebase master: bar, beat and tick from the tracker,
 * the transport rolling while Korvala's MIDI clock runs.  Opened and closed
 * on the control thread; fed from the timer thread; JACK's timebase
 * callback reads only what the timer thread published. */
#ifndef JACKTRANSPORT_H
#define JACKTRANSPORT_H

#include "syncround.h"

#define JACKTRANSPORT_TICKS_PER_BEAT 1920.0

typedef struct JackTransport_t JackTransport_t;

/* Opens a client of its own on the running server and becomes timebase
 * master; null (with the reason logged) when no server runs or JACK
 * refuses. */
JackTransport_t *jacktransport_open(const char *clientName);
/* Gives up the timebase, stops the transport if it rolled on our Start and
 * closes the client; no round may be running. */
void jacktransport_close(JackTransport_t *transport);
/* Whether a JACK server can be reached now (opens and closes a client). */
int jacktransport_server_running(void);
/* Timer thread. */
void jacktransport_on_round(JackTransport_t *transport, const SyncRound *round);

/* The position at JACK time nowMicros of a grid whose beat gridBeat was at
 * beatMicros, beatMicros apart: what the timebase callback reports. */
struct JackTransportGrid {
    double beatMicros;   /* JACK time of the latest beat tick */
    double periodMicros; /* beat period */
    long long gridBeat;
    int quantum;
    double bpm;
};
struct JackTransportBarBeatTick {
    int bar;  /* from 1 */
    int beat; /* in the bar, from 1 */
    int tick; /* 0 .. JACKTRANSPORT_TICKS_PER_BEAT - 1 */
    double barStartTick;
};
JackTransportBarBeatTick jacktransport_bbt_at(const JackTransportGrid *grid, double nowMicros);

#endif
