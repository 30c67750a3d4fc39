// The program's console lines. Warnings and errors always go to standard error; progress
// and information lines (what the engine, the audio layer and the project loader are doing)
// are printed only when the program runs with --verbose.
#ifndef KORVALA_CONSOLE_H
#define KORVALA_CONSOLE_H

namespace console {

// The levels of a line, by name; the numbers are the engine's log levels.
enum class Level { Progress = 0, Information = 1, Warning = 2, Error = 3 };

void setVerbose(bool on);
bool isVerbose();
// Whether a line of that level is printed now.
bool shows(Level level);
// A printf-style line on standard error, a line feed added, when its level is shown. One
// write per line, so lines from different threads do not interleave. Any thread.
void log(Level level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// A printf-style progress line on standard output, a line feed added; nothing unless
// verbose. Any thread.
void progress(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace console

#endif
