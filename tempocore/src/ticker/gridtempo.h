/* A least-squares line through the latest points of a beat grid (their
 * times against their counts): the grid's tempo and its phase with the
 * corrections of single beats averaged out.  A value record with no threads:
 * the timer thread owns it. */
#ifndef GRIDTEMPO_H
#define GRIDTEMPO_H

#define GRIDTEMPO_TICKS 32

struct GridTempo_t {
    double times[GRIDTEMPO_TICKS];
    double counts[GRIDTEMPO_TICKS];
    int size; /* ticks in the line, the latest at next - 1 */
    int next;
};

void gridtempo_reset(GridTempo_t *tempo);
/* A beat tick reached: count (ticks since start) at time (seconds).  The line
 * starts again from this tick when the tempo moved (an interval more than a
 * few percent off the line's period, or a tracker period `estimate` that
 * left it: the band changed tempo, or the grid rejoins another). */
void gridtempo_add_tick(GridTempo_t *tempo, double count, double time, double estimate);
/* Seconds per beat of the line; NAN with fewer than two ticks. */
double gridtempo_period(const GridTempo_t *tempo);
/* The line's time at a tick count; NAN with fewer than two ticks. */
double gridtempo_time_at(const GridTempo_t *tempo, double count);

#endif
