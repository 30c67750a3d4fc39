#include "progress.h"

#include <algorithm>

namespace analyzer {

namespace {
const int barWidth = 40;  // characters
}

void ProgressBar::update(double fraction)
{
    if (!enabled)
        return;
    const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
    if (percent == shownPercent)
        return;
    shownPercent = percent;
    const int filled = percent * barWidth / 100;
    std::fprintf(out, "\r[%.*s%*s] %3d%%", filled, "########################################",
                 barWidth - filled, "", percent);
    std::fflush(out);
}

void ProgressBar::finish()
{
    if (enabled && shownPercent >= 0)
        std::fputc('\n', out);
    enabled = false;
}

}  // namespace analyzer
