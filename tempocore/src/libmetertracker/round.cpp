/*
 * Rounds by the distance to the floor: 2.5 becomes 3.
 */
#include "round.h"

#include <cmath>

namespace meterTracker {

unsigned round(double x)
{
  const double down = std::floor(x);
  return static_cast<unsigned>(x - down < 0.5 ? down : std::ceil(x));
}

}  // namespace meterTracker
