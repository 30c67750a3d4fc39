// jack_client_open, one at a time across the machine, for every process built with the rig.
//
// libjack binds a client's notification socket at /dev/shm/jack_<client>_<uid>_0: the path
// holds the client's name but not its server's. While a client opens, its server connects to
// that path. Test processes on private servers open clients of the same names ("feeder",
// "Korvala", "Korvala MIDI") at the same time, and then one process replaces the
// other's socket: a server connects to the wrong process or finds no socket, and the open
// fails ("Cannot open ... client") or the client misses its notifications. This definition
// takes the place of libjack's for the whole process (PortAudio and RtMidi included) and
// holds a machine-wide lock around the real call.
#include <jack/jack.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <thread>

namespace {

// An open that waits longer for a hung server does not hold up the others for good.
constexpr auto kLockWait = std::chrono::seconds(10);

class ClientOpenLock
{
public:
    ClientOpenLock()
    {
        fd = open("/tmp/korvala-rig-client-open.lock", O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            return;   // no lock to be had: open unserialised rather than not at all
        const auto deadline = std::chrono::steady_clock::now() + kLockWait;
        while (flock(fd, LOCK_EX | LOCK_NB) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~ClientOpenLock()
    {
        if (fd >= 0)
            close(fd);
    }
    ClientOpenLock(const ClientOpenLock &) = delete;
    ClientOpenLock &operator=(const ClientOpenLock &) = delete;

private:
    int fd = -1;
};

using ClientOpen = jack_client_t *(*)(const char *, jack_options_t, jack_status_t *, ...);

} // namespace

extern "C" jack_client_t *jack_client_open(const char *name, jack_options_t options, jack_status_t *status, ...)
{
    static const auto real = reinterpret_cast<ClientOpen>(dlsym(RTLD_NEXT, "jack_client_open"));
    if (!real) {
        if (status)
            *status = jack_status_t(JackFailure);
        return nullptr;
    }
    // The only optional argument a client passes: the server's name.
    const char *serverName = nullptr;
    if (options & JackServerName) {
        va_list args;
        va_start(args, status);
        serverName = va_arg(args, const char *);
        va_end(args);
    }
    ClientOpenLock lock;
    return (options & JackServerName) ? real(name, options, status, serverName) : real(name, options, status);
}
