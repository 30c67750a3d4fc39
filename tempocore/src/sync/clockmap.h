/* Carries stream-clock times over to another clock (Link's, JACK's, the
 * monotonic one).  The two clocks are read together: the other clock just
 * before and just after one stream-clock reading.  The stream clock may
 * advance in steps (an audio server's cycle start), is read in single
 * precision and may run at a rate a little off the other clock's (an audio
 * interface's crystal; a dummy driver on a loaded machine by percents), so
 * the map averages the pairs over short stretches and fits a straight line
 * through the latest stretches: offset and rate, which also carry a time
 * up to a beat ahead.  One writer (the timer thread). */
#ifndef CLOCKMAP_H
#define CLOCKMAP_H

/* A pair whose two readings of the other clock lie further apart than this
 * was interrupted between them and tells little. */
#define CLOCKMAP_WIDEST_BRACKET 200e-6
/* A pair this far from the map means one clock jumped (a new stream): the
 * map starts over. */
#define CLOCKMAP_JUMP 0.05
/* Stream seconds averaged into one point of the line, and points kept. */
#define CLOCKMAP_STRETCH 0.1
#define CLOCKMAP_STRETCHES 16

struct ClockMapStretch {
    double stream; /* mean stream time of the pairs */
    double offset; /* mean other-minus-stream */
    int pairs;
    /* The pair with the smallest offset: the stream clock at its freshest. */
    double lowestStream, lowestOffset;
};

struct ClockMap_t {
    ClockMapStretch done[CLOCKMAP_STRETCHES]; /* a ring of complete stretches */
    int doneCount = 0;
    int newest = -1;
    ClockMapStretch current = {0, 0, 0, 0, 0}; /* sums while it fills */
    /* Fit through each stretch's lowest offset instead of its mean: for a
     * clock whose lateness matters more than its noise (a stream clock read
     * as the last cycle's start, or one that stalls on a loaded machine,
     * reads late, never early). */
    bool lowerEnvelope = false;
    double currentStart = 0;
    /* The line: offset = base + rate x (stream - origin). */
    double origin = 0, base = 0, rate = 0;
    int pairs = 0; /* since the last reset */
};

/* Takes one pair: other-clock readings before and after the stream reading.
 * 0 when the pair was used, 1 when it was refused (too wide a bracket, or
 * non-finite readings). */
int clockmap_add_pair(ClockMap_t *map, double otherBefore, double stream, double otherAfter);
/* Forgets every pair; keeps the choice of envelope. */
void clockmap_reset(ClockMap_t *map);
/* Whether enough pairs were taken for the map to be trusted. */
int clockmap_ready(const ClockMap_t *map);
double clockmap_offset_at(const ClockMap_t *map, double streamTime);
double clockmap_to_other(const ClockMap_t *map, double streamTime);

#endif
