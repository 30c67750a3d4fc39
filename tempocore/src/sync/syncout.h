/* The tempo outputs of one engine (Link, JACK transport, OSC): their
 * switches, which outlive the meter tickers of the engine, and the observer
 * through which each ticker's timer thread feeds them after every round. */
#ifndef SYNCOUT_H
#define SYNCOUT_H

#include "meterticker.h"

#include <stddef.h>

typedef struct SyncOut_t SyncOut_t;

SyncOut_t *syncout_init(void);
/* No ticker may be attached any more. */
void syncout_close(SyncOut_t *sync);
/* Feeds the outputs from this ticker's rounds from now on (a new ticker of
 * the same engine after a restart). */
void syncout_attach(SyncOut_t *sync, MeterTicker_t *ticker);

/* Control thread.  0 on success. */
int syncout_enable_link(SyncOut_t *sync, int on);
int syncout_link_enabled(SyncOut_t *sync);
int syncout_link_peers(SyncOut_t *sync);
int syncout_link_quantum(SyncOut_t *sync);
void syncout_link_call_times(SyncOut_t *sync, double *latest, double *longest);
int syncout_enable_jack_transport(SyncOut_t *sync, int on);
int syncout_jack_transport_enabled(SyncOut_t *sync);
/* Empty or null target: off.  1 (reason in message) for a bad target; the
 * previous target then stays. */
int syncout_set_osc_target(SyncOut_t *sync, const char *target, char *message, size_t messageSize);
/* The OSC target in use, "" when off. Valid until the next call. */
const char *syncout_osc_target(SyncOut_t *sync);

#endif
