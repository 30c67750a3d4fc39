#include "clockmap.h"

#include <cmath>

namespace {

/* Pairs averaged before the offset is trusted, and the length of the
 * running mean after that: about a second of timer rounds, long enough to
 * average a stepping stream clock to well under a millisecond, short enough
 * to follow the drift between two crystals. */
const int clockmapReadyPairs = 16;
const int clockmapMeanLength = 256;

} // namespace

int clockmap_add_pair(ClockMap_t *map, double otherBefore, double stream, double otherAfter)
{
    if (!std::isfinite(otherBefore) || !std::isfinite(stream) || !std::isfinite(otherAfter))
        return 1;
    const double bracket = otherAfter - otherBefore;
    if (bracket < 0 || bracket > CLOCKMAP_WIDEST_BRACKET)
        return 1;
    const double offset = 0.5 * (otherBefore + otherAfter) - stream;
    if (map->pairs > 0 && std::fabs(offset - map->offset) > CLOCKMAP_JUMP)
        map->pairs = 0;
    if (map->pairs == 0) {
        map->offset = offset;
        map->pairs = 1;
        return 0;
    }
    // A plain mean until the running mean's length, then an exponential one.
    const int weight = map->pairs < clockmapMeanLength ? map->pairs + 1 : clockmapMeanLength;
    map->offset += (offset - map->offset) / weight;
    if (map->pairs < clockmapMeanLength)
        map->pairs++;
    return 0;
}

void clockmap_reset(ClockMap_t *map) { map->pairs = 0; }

int clockmap_ready(const ClockMap_t *map) { return map->pairs >= clockmapReadyPairs; }

double clockmap_to_other(const ClockMap_t *map, double streamTime) { return streamTime + map->offset; }

double clockmap_to_stream(const ClockMap_t *map, double otherTime) { return otherTime - map->offset; }
