// The program's console lines. Warnings and errors always go to standard error; progress
// lines (what the engine, the audio layer and the project loader are doing) are printed on
// standard output only when the program runs with --verbose.
#ifndef KORVALA_CONSOLE_H
#define KORVALA_CONSOLE_H

namespace console {

void setVerbose(bool on);
bool isVerbose();
// A printf-style progress line, a line feed added; nothing unless verbose. Any thread.
void progress(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace console

#endif
