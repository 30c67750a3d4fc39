// The progress display on standard error: one bar for the whole run.
#ifndef KORVALA_ANALYZER_PROGRESS_H
#define KORVALA_ANALYZER_PROGRESS_H

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace analyzer {

class ProgressBar {
public:
    ProgressBar(std::FILE* out, bool enabled) : out(out), enabled(enabled) {}
    ~ProgressBar() { finish(); }

    // detail follows the percentage ("3/16 files"); the bar is redrawn when
    // either changes.
    void update(double fraction, const std::string& detail = std::string());
    // Ends the bar's line so that other text can follow; the next update
    // draws the bar anew.
    void breakLine();
    void finish();  // ends the bar's line, once

private:
    std::FILE* out;
    bool enabled;
    int shownPercent = -1;
    std::string shownDetail;
};

// Progress of several files analysed at once, each weighted by its length,
// and the lines the run reports meanwhile. Safe to call from any thread.
class RunProgress {
public:
    RunProgress(std::FILE* out, bool enabled, std::vector<double> weights);

    void update(std::size_t file, double fraction);
    void fileDone(std::size_t file);
    // Writes "korvala-analyze: " and the message as a line of its own.
    void report(const std::string& message);
    void finish();

private:
    void redraw();

    std::mutex lock;
    std::FILE* out;
    ProgressBar bar;
    std::vector<double> weights, fractions;
    double totalWeight = 0.0;
    std::size_t filesDone = 0;
};

}  // namespace analyzer

#endif
