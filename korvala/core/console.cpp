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

bool console::shows(Level level)
{
    return level >= Level::Warning || verbose;
}

namespace {

// One buffer and one write, so lines from different threads do not interleave.
void writeLine(std::FILE *to, const char *format, va_list args)
{
    char line[1024];
    const int length = std::vsnprintf(line, sizeof line - 1, format, args);
    if (length < 0)
        return;
    std::size_t end = std::min<std::size_t>(std::size_t(length), sizeof line - 2);
    line[end++] = '\n';
    std::fwrite(line, 1, end, to);
    std::fflush(to);
}

} // namespace

void console::log(Level level, const char *format, ...)
{
    if (!shows(level))
        return;
    va_list args;
    va_start(args, format);
    writeLine(stderr, format, args);
    va_end(args);
}

void console::progress(const char *format, ...)
{
    if (!verbose)
        return;
    va_list args;
    va_start(args, format);
    writeLine(stdout, format, args);
    va_end(args);
}
