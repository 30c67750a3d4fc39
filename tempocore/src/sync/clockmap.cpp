#include "clockmap.h"

#include <cmath>

namespace {

/* Pairs before the map is trusted: a few timer rounds' worth, enough to
 * average a stepping stream clock. */
const int clockmapReadyPairs = 16;

void fit_line(ClockMap_t *map)
{
    // Least squares through the complete stretches and the filling one.
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double origin = map->current.pairs > 0 ? map->current.stream / map->current.pairs
                                                 : map->done[map->newest].stream;
    auto add = [&](double x, double y, double weight) {
        x -= origin;
        n += weight;
        sx += weight * x;
        sy += weight * y;
        sxx += weight * x * x;
        sxy += weight * x * y;
    };
    for (int i = 0; i < map->doneCount; i++) {
        const ClockMapStretch &d = map->done[i];
        if (map->lowerEnvelope)
            add(d.lowestStream, d.lowestOffset, 1.0);
        else
            add(d.stream, d.offset, 1.0);
    }
    if (map->current.pairs > 0) {
        const ClockMapStretch &c = map->current;
        if (map->lowerEnvelope)
            add(c.lowestStream, c.lowestOffset, 1.0);
        else
            add(c.stream / c.pairs, c.offset / c.pairs, 1.0);
    }
    const double spread = n * sxx - sx * sx;
    map->origin = origin;
    if (n >= 2 && spread > 1e-12) {
        map->rate = (n * sxy - sx * sy) / spread;
        map->base = (sy - map->rate * sx) / n;
    } else {
        map->rate = 0;
        map->base = sy / n;
    }
}

void close_stretch(ClockMap_t *map)
{
    map->newest = (map->newest + 1) % CLOCKMAP_STRETCHES;
    ClockMapStretch &slot = map->done[map->newest];
    slot.stream = map->current.stream / map->current.pairs;
    slot.offset = map->current.offset / map->current.pairs;
    slot.pairs = map->current.pairs;
    slot.lowestStream = map->current.lowestStream;
    slot.lowestOffset = map->current.lowestOffset;
    if (map->doneCount < CLOCKMAP_STRETCHES)
        map->doneCount++;
    map->current = {0, 0, 0, 0, 0};
}

} // namespace

int clockmap_add_pair(ClockMap_t *map, double otherBefore, double stream, double otherAfter)
{
    if (!std::isfinite(otherBefore) || !std::isfinite(stream) || !std::isfinite(otherAfter))
        return 1;
    const double bracket = otherAfter - otherBefore;
    if (bracket < 0 || bracket > CLOCKMAP_WIDEST_BRACKET)
        return 1;
    const double offset = 0.5 * (otherBefore + otherAfter) - stream;
    if (map->pairs > 0 && std::fabs(offset - clockmap_offset_at(map, stream)) > CLOCKMAP_JUMP)
        clockmap_reset(map);
    if (map->current.pairs == 0)
        map->currentStart = stream;
    else if (stream - map->currentStart >= CLOCKMAP_STRETCH)
        close_stretch(map);
    if (map->current.pairs == 0)
        map->currentStart = stream;
    if (map->current.pairs == 0 || offset < map->current.lowestOffset) {
        map->current.lowestStream = stream;
        map->current.lowestOffset = offset;
    }
    map->current.stream += stream;
    map->current.offset += offset;
    map->current.pairs++;
    map->pairs++;
    fit_line(map);
    return 0;
}

void clockmap_reset(ClockMap_t *map)
{
    const bool lowerEnvelope = map->lowerEnvelope;
    *map = ClockMap_t();
    map->lowerEnvelope = lowerEnvelope;
}

int clockmap_ready(const ClockMap_t *map) { return map->pairs >= clockmapReadyPairs; }

double clockmap_offset_at(const ClockMap_t *map, double streamTime)
{
    return map->base + map->rate * (streamTime - map->origin);
}

double clockmap_to_other(const ClockMap_t *map, double streamTime)
{
    return streamTime + clockmap_offset_at(map, streamTime);
}
