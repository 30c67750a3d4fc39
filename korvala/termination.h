// What Korvala does when it is asked to end (Ctrl-C, SIGTERM, SIGHUP) while its window is up.
#ifndef TERMINATION_H
#define TERMINATION_H

// Closes every open dialog, then every window the normal way (the main window saves the
// settings as when the user closes it), and quits the event loop. Runs on the GUI thread.
void closeEverythingForTermination();

#endif
