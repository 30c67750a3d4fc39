// Ends the test process with a message when a step blocks, instead of hanging the run:
// a call that waits for a dead server or a stuck device never comes back.
#ifndef KORVALA_RIG_WATCHDOG_H
#define KORVALA_RIG_WATCHDOG_H

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

namespace rig {

class Watchdog
{
public:
    // beforeExit undoes what the end of the process would not (a stopped server ignores
    // the SIGTERM it gets when its parent dies).
    explicit Watchdog(int seconds, const char *what = "a step", std::function<void()> beforeExit = {})
        : thread([this, seconds, what, beforeExit] {
              for (int i = 0; i < seconds * 100 && !done; ++i)
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              if (!done) {
                  std::fprintf(stderr, "watchdog: %s blocked for %d s\n", what, seconds);
                  if (beforeExit)
                      beforeExit();
                  std::_Exit(3);
              }
          })
    {
    }
    ~Watchdog()
    {
        done = true;
        thread.join();
    }

private:
    std::atomic<bool> done{false};
    std::thread thread;
};

} // namespace rig

#endif
