/* Carries stream-clock times over to another clock (Link's, JACK's, the
 * monotonic one).  The two clocks are read together: the other clock just
 * before and just after one stream-clock reading.  The stream clock may
 * advance in steps (an audio server's cycle start) and is read in single
 * precision, so one pair is off by up to a step; the mean offset over many
 * pairs is what the timer thread acts on too, since it plans its sleeps
 * from such readings.  One writer (the timer thread). */
#ifndef CLOCKMAP_H
#define CLOCKMAP_H

struct ClockMap_t {
    double offset = 0.0; /* other clock minus stream clock, seconds */
    int pairs = 0;       /* pairs taken into the offset since the last reset */
};

/* A pair whose two readings of the other clock lie further apart than this
 * was interrupted between them and tells little. */
#define CLOCKMAP_WIDEST_BRACKET 200e-6
/* A pair this far from the offset means one clock jumped (a new stream):
 * the map starts over. */
#define CLOCKMAP_JUMP 0.05

/* Takes one pair: other-clock readings before and after the stream reading.
 * 0 when the pair was used, 1 when it was refused (too wide a bracket, or
 * non-finite readings). */
int clockmap_add_pair(ClockMap_t *map, double otherBefore, double stream, double otherAfter);
void clockmap_reset(ClockMap_t *map);
/* Whether enough pairs were taken for the offset to be trusted. */
int clockmap_ready(const ClockMap_t *map);
double clockmap_to_other(const ClockMap_t *map, double streamTime);
double clockmap_to_stream(const ClockMap_t *map, double otherTime);

#endif
