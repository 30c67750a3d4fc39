/* Korvala as a source on the Link protocol: the session's tempo, beat grid
 * and play state follow the tracker.  Created and switched on the control
 * thread; fed from the timer thread (linkoutput_on_round); never touched by
 * the audio thread. */
#ifndef LINKOUTPUT_H
#define LINKOUTPUT_H

#include "syncround.h"

typedef struct LinkOut_t LinkOut_t;

/* A Link instance, not yet in any session (no network traffic until
 * enabled); null when it cannot be created. */
LinkOut_t *linkoutput_init(void);
/* Leaves the session and releases the instance; no round may be running. */
void linkoutput_close(LinkOut_t *link);
void linkoutput_enable(LinkOut_t *link, int on);
int linkoutput_is_enabled(LinkOut_t *link);
/* Other peers in the session (0 while off). */
int linkoutput_peers(LinkOut_t *link);
/* The quantum last published (0 before the first beat). */
int linkoutput_quantum(LinkOut_t *link);
/* Longest and latest time a round spent in Link's calls, seconds. */
void linkoutput_call_times(LinkOut_t *link, double *latest, double *longest);
/* Timer thread: at each beat tick steers the session, by its tempo alone,
 * onto the line of the grid's tempo where its MIDI is due at the gear (so
 * its beat time never runs back), and keeps its play state: Korvala's clock
 * running, the session plays (again at the next bar after a peer stopped
 * it). */
void linkoutput_on_round(LinkOut_t *link, const SyncRound *round);

#endif
