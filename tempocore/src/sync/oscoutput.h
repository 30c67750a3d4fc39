/* Tempo, ticks and phases as OSC messages over UDP to one target, sent from
 * the timer thread.  A send never waits: the socket is non-blocking and a
 * message the kernel cannot take at once is dropped. */
#ifndef OSCOUTPUT_H
#define OSCOUTPUT_H

#include "syncround.h"

#include <stddef.h>

typedef struct OscOut_t OscOut_t;

/* Checks "host:port" (an IPv6 host in brackets: "[::1]:9000") and resolves
 * the host.  0 when it is usable; otherwise 1 and the reason in message
 * (when given). */
int oscoutput_check_target(const char *target, char *message, size_t messageSize);
/* A sender to the target, or null (reason in message) when it is not
 * usable.  Resolves the host: call on the control thread. */
OscOut_t *oscoutput_open(const char *target, char *message, size_t messageSize);
void oscoutput_close(OscOut_t *osc);
const char *oscoutput_target(const OscOut_t *osc);
/* Messages the kernel refused so far (no listener, full buffer). */
unsigned long oscoutput_dropped(OscOut_t *osc);
/* Timer thread. */
void oscoutput_on_round(OscOut_t *osc, const SyncRound *round);

#endif
