// A progress bar on standard error for long files.
#ifndef KORVALA_ANALYZER_PROGRESS_H
#define KORVALA_ANALYZER_PROGRESS_H

#include <cstdio>

namespace analyzer {

class ProgressBar {
public:
    ProgressBar(std::FILE* out, bool enabled) : out(out), enabled(enabled) {}
    ~ProgressBar() { finish(); }

    void update(double fraction);
    void finish();  // ends the bar's line, once

private:
    std::FILE* out;
    bool enabled;
    int shownPercent = -1;
};

}  // namespace analyzer

#endif
