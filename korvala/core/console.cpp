#include "console.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<bool> verbose{false};
} // namespace

void console::setVerbose(bool on)
{
    verbose = on;
}

bool console::isVerbose()
{
    return verbose;
}

void console::progress(const char *format, ...)
{
    if (!verbose)
        return;
    // One buffer and one write, so lines from different threads do not interleave.
    char line[1024];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (length < 0)
        return;
    std::size_t end = std::min<std::size_t>(std::size_t(length), sizeof line - 2);
    line[end++] = '\n';
    std::fwrite(line, 1, end, stdout);
    std::fflush(stdout);
}
