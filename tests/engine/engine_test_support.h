// Helpers shared by the engine tests: a log handler that keeps every
// formatted line, and a bounded wait for work done on engine threads.
#ifndef ENGINE_TEST_SUPPORT_H
#define ENGINE_TEST_SUPPORT_H

#include "tempocore.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct LoggedLine {
    int level;
    std::string text;
};

// Installs itself as the engine's log handler for its lifetime.  Engine
// threads log concurrently, so the lines are kept under a lock.
class LogCapture {
public:
    LogCapture()
    {
        tc_logmsg_handler = &LogCapture::handler;
        tc_logmsg_handler_udata = this;
    }
    ~LogCapture()
    {
        tc_logmsg_handler = nullptr;
        tc_logmsg_handler_udata = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<LoggedLine> lines() const
    {
        std::lock_guard<std::mutex> hold(lock);
        return kept;
    }
    bool contains(const std::string &text) const
    {
        for (const LoggedLine &line : lines())
            if (line.text == text)
                return true;
        return false;
    }
    int occurrences(const std::string &text) const
    {
        int found = 0;
        for (const LoggedLine &line : lines())
            found += line.text == text;
        return found;
    }

private:
    static void handler(int level, void *udata, const char *fmt, va_list args)
    {
        char text[1024];
        vsnprintf(text, sizeof text, fmt, args);
        LogCapture *self = static_cast<LogCapture *>(udata);
        std::lock_guard<std::mutex> hold(self->lock);
        self->kept.push_back({level, text});
    }

    mutable std::mutex lock;
    std::vector<LoggedLine> kept;
};

// Waits for a condition reached by another thread; false after the timeout.
inline bool eventually(const std::function<bool()> &condition,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

#endif
