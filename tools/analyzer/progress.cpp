/*
 * Draws a progress bar that overwrites its own line, and lets messages appear between redraws.
 * RunProgress keeps a fraction for each file and merges them into one weighted figure for
 * ProgressBar. Its public methods hold the mutex, which redraw and the bar rely on, as neither
 * locks anything itself. A shownPercent of -1 means that no bar stands on the current line.
 */
#include "progress.h"

#include <algorithm>
#include <numeric>

namespace analyzer {

namespace {
const int barWidth = 40;  // characters
}

void ProgressBar::update(double fraction, const std::string& detail)
{
    if (!enabled)
        return;
    // Truncated, not rounded: 0.999 shows as 99%, so 100% appears only when the work is complete.
    const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
    if (percent == shownPercent && detail == shownDetail)
        return;
    shownPercent = percent;
    shownDetail = detail;
    const int filled = percent * barWidth / 100;
    // The precision cuts the row of marks to the filled part, and the width pads an empty string
    // for the rest: 47% gives 18 marks and 22 spaces. The literal must hold at least barWidth
    // marks.
    std::fprintf(out, "\r[%.*s%*s] %3d%%%s%s", filled, "########################################",
                 barWidth - filled, "", percent, detail.empty() ? "" : "  ", detail.c_str());
    std::fflush(out);
}

void ProgressBar::breakLine()
{
    if (enabled && shownPercent >= 0)
        std::fputc('\n', out);
    // Forgetting the percentage makes the next update draw even if nothing has changed.
    shownPercent = -1;
}

void ProgressBar::finish()
{
    // The line must end before the bar is disabled, because breakLine writes nothing once it is.
    breakLine();
    enabled = false;
}

RunProgress::RunProgress(std::FILE* out, bool enabled, std::vector<double> fileWeights)
    : out(out), bar(out, enabled), weights(std::move(fileWeights)), fractions(weights.size(), 0.0)
{
    totalWeight = std::accumulate(weights.begin(), weights.end(), 0.0);
}

void RunProgress::update(std::size_t file, double fraction)
{
    std::lock_guard<std::mutex> hold(lock);
    fractions[file] = fraction;
    redraw();
}

void RunProgress::fileDone(std::size_t file)
{
    std::lock_guard<std::mutex> hold(lock);
    fractions[file] = 1.0;
    ++filesDone;
    redraw();
}

void RunProgress::redraw()
{
    double fraction = 0.0;
    // Weights of 180 and 60 with fractions 0.5 and 1.0 give 150 / 240, or 62%. If the weights add
    // up to nothing, the files count equally.
    if (totalWeight > 0.0) {
        for (std::size_t i = 0; i < weights.size(); ++i)
            fraction += weights[i] * fractions[i];
        fraction /= totalWeight;
    } else {
        fraction = std::accumulate(fractions.begin(), fractions.end(), 0.0) / static_cast<double>(fractions.size());
    }
    const bool several = fractions.size() > 1;
    bar.update(fraction, several ? std::to_string(filesDone) + "/" + std::to_string(fractions.size()) + " files"
                                 : std::string());
}

void RunProgress::report(const std::string& message)
{
    std::lock_guard<std::mutex> hold(lock);
    bar.breakLine();
    std::fprintf(out, "korvala-analyze: %s\n", message.c_str());
    std::fflush(out);
}

void RunProgress::finish()
{
    std::lock_guard<std::mutex> hold(lock);
    bar.finish();
}

}  // namespace analyzer
