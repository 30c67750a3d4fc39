// Ends the test process with a message when a step blocks, instead of hanging the run.
#ifndef KORVALA_TESTS_WATCHDOG_H
#define KORVALA_TESTS_WATCHDOG_H

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace apptest {

class Watchdog
{
public:
    explicit Watchdog(int seconds)
        : thread([this, seconds] {
              for (int i = 0; i < seconds * 10 && !done; ++i)
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              if (!done) {
                  std::fprintf(stderr, "watchdog: blocked for %d s\n", seconds);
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

} // namespace apptest

#endif
