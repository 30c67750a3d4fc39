#include "onsets.h"

#include <cmath>

namespace {

const OnsetsRateSetup kRateSetups[] = {
    {44100.0, 1024, 36, 0.1161},
    {32000.0, 1024, 36, 0.16},
    {22050.0, 512, 18, 0.1161},
    {16000.0, 512, 18, 0.16},
    {8000.0, 256, 9, 0.16},
};

}  // namespace

const OnsetsRateSetup* onsetsRateSetup(double srate)
{
  for (const OnsetsRateSetup& setup : kRateSetups)
    if (std::fabs(srate - setup.srate) < 0.01) return &setup;
  return nullptr;
}
