// The private JACK server and small libjack helpers.
#include "rig.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace rig {
namespace {

constexpr const char* kUnsetMarker = "\x01";
constexpr double kStartTimeoutSeconds = 5.0;     // one start, until it accepts clients
constexpr double kSlotWaitSeconds = 200.0;       // all starts, while the machine has no slot
constexpr int kMaxHungStarts = 3;
constexpr double kStopTimeoutSeconds = 5.0;

std::atomic<bool> jackQuiet{false};

void jackMessage(const char* text)
{
    if (!jackQuiet.load(std::memory_order_relaxed))
        std::fprintf(stderr, "%s\n", text);
}

void silentJackMessage(const char*) {}

void silentAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

// Absolute path of a program on PATH, looked up before fork() so the child only execs.
std::string findOnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    throw std::runtime_error("rig: " + program + " not found on PATH (install jackd2)");
}

// libjack's server registry (/dev/shm/jack-shm-registry) has eight entries, and jackd reclaims
// an entry only for a new server of the same name. Every uniquely named server that was not shut
// down cleanly (a crashed test, SIGKILL) leaves its entry behind, so after eight of them no
// server starts on the machine any more. Free the entries whose process is gone, under the
// registry's own semaphore, as libjack itself does when it registers a server.
void reclaimDeadServerEntries()
{
    constexpr key_t kRegistrySemaphoreKey = 0x282929;
    constexpr std::uint32_t kRegistryMagic = 0x4a41434b;   // "JACK"
    constexpr std::size_t kFirstEntry = 24, kEntrySize = 264, kEntries = 8;

    int fd = open("/dev/shm/jack-shm-registry", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info {};
    void* map = MAP_FAILED;
    if (fstat(fd, &info) == 0 && std::size_t(info.st_size) >= kFirstEntry + kEntries * kEntrySize)
        map = mmap(nullptr, std::size_t(info.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED)
        return;
    auto* bytes = static_cast<unsigned char*>(map);
    std::uint32_t magic = 0, headerLength = 0;
    std::memcpy(&magic, bytes, sizeof magic);
    std::memcpy(&headerLength, bytes + 16, sizeof headerLength);
    const int semaphore = semget(kRegistrySemaphoreKey, 1, 0);
    sembuf lock{0, -1, SEM_UNDO}, unlock{0, 1, SEM_UNDO};
    if (magic == kRegistryMagic && headerLength == kFirstEntry + kEntries * kEntrySize &&
        semaphore >= 0 && semop(semaphore, &lock, 1) == 0) {
        for (std::size_t i = 0; i < kEntries; ++i) {
            unsigned char* entry = bytes + kFirstEntry + i * kEntrySize;
            pid_t pid = 0;
            std::memcpy(&pid, entry, sizeof pid);
            if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH)
                std::memset(entry, 0, kEntrySize);
        }
        semop(semaphore, &unlock, 1);
    }
    munmap(map, std::size_t(info.st_size));
}

std::string uniqueServerName()
{
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    char name[64];
    std::snprintf(name, sizeof name, "korvala-%d-%u-%04x", int(getpid()), counter++,
                  unsigned(random() & 0xffff));
    return name;
}

std::string tailOfFile(const std::string& path, std::size_t maxBytes = 2000)
{
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    return text.size() > maxBytes ? text.substr(text.size() - maxBytes) : text;
}

bool waitForExit(pid_t pid, double timeoutSeconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Starts are serialised across the machine, which also makes the processes waiting for a
// server slot queue up instead of racing for it; and jackd servers starting at the same
// moment sometimes never accept a client.
class StartLock {
public:
    explicit StartLock(std::chrono::steady_clock::time_point deadline)
    {
        // Read-only is enough for flock() and lets every user share the file.
        fd_ = open("/tmp/korvala-rig-start.lock", O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0)
            return;   // no lock to be had: start unserialised rather than not at all
        while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                close(fd_);
                throw std::runtime_error("rig: timed out waiting for other tests to start their jackd");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~StartLock()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    StartLock(const StartLock&) = delete;
    StartLock& operator=(const StartLock&) = delete;

private:
    int fd_ = -1;
};

// jackd's environment: ours, with the library that keeps jackd from deleting the shared
// metadata database preloaded (see jackd_keep_metadata.cpp), when it is there.
std::vector<std::string> jackdEnvironment()
{
    std::vector<std::string> env;
    std::string preload;
    for (char** var = environ; *var; ++var) {
        if (std::strncmp(*var, "LD_PRELOAD=", 11) == 0)
            preload = *var + 11;
        else
            env.emplace_back(*var);
    }
#ifdef KORVALA_RIG_JACKD_SHIM
    const std::string shim = KORVALA_RIG_JACKD_SHIM;
    // The loader splits LD_PRELOAD at spaces and colons.
    if (shim.find_first_of(" :") == std::string::npos && access(shim.c_str(), R_OK) == 0)
        preload += (preload.empty() ? "" : ":") + shim;
#endif
    if (!preload.empty())
        env.push_back("LD_PRELOAD=" + preload);
    return env;
}

bool serverAcceptsClients(const std::string& name)
{
    jack_status_t status;
    jack_client_t* probe = jack_client_open("korvala-rig-probe",
                                            jack_options_t(JackNoStartServer | JackServerName),
                                            &status, name.c_str());
    if (!probe)
        return false;
    jack_client_close(probe);
    return true;
}

}  // namespace

void setJackMessagesQuiet(bool quiet)
{
    jackQuiet.store(quiet, std::memory_order_relaxed);
    jack_set_error_function(quiet ? silentJackMessage : jackMessage);
    jack_set_info_function(quiet ? silentJackMessage : jackMessage);
}

void silenceAudioLibraryNoise()
{
    snd_lib_error_set_handler(silentAlsaMessage);
    setJackMessagesQuiet(true);
}

void removeServerShm(const std::string& serverName)
{
    // jackd names its files jack_<server>_<n>_<m> and jack_sem.<uid>_<server>_<client>.
    const std::string plain = "jack_" + serverName + "_";
    const std::string semInfix = "_" + serverName + "_";
    DIR* dir = opendir("/dev/shm");
    if (!dir)
        return;
    std::vector<std::string> doomed;
    while (dirent* entry = readdir(dir)) {
        std::string file = entry->d_name;
        bool ours = file.rfind(plain, 0) == 0 ||
                    (file.rfind("jack_sem.", 0) == 0 && file.find(semInfix) != std::string::npos);
        if (ours)
            doomed.push_back("/dev/shm/" + file);
    }
    closedir(dir);
    for (const std::string& path : doomed)
        unlink(path.c_str());
}

std::vector<std::string> findPorts(const std::string& pattern, bool inputs)
{
    jack_status_t status;
    jack_client_t* client = jack_client_open("korvala-rig-ports", JackNoStartServer, &status);
    if (!client)
        throw std::runtime_error("rig: no JACK server to list ports of");
    std::vector<std::string> names;
    if (const char** ports = jack_get_ports(client, nullptr, nullptr,
                                            inputs ? JackPortIsInput : JackPortIsOutput)) {
        std::regex wanted(pattern);
        for (const char** p = ports; *p; ++p)
            if (std::regex_search(*p, wanted))
                names.push_back(*p);
        jack_free(ports);
    }
    jack_client_close(client);
    return names;
}

std::vector<std::string> waitForPorts(const std::string& pattern, bool inputs, double timeoutSeconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        std::vector<std::string> ports = findPorts(pattern, inputs);
        if (!ports.empty() || std::chrono::steady_clock::now() >= deadline)
            return ports;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

JackServer::JackServer(int sampleRate, int periodFrames)
{
    const std::string jackd = findOnPath("jackd");
    saveEnvironment();
    setenv("JACK_NO_START_SERVER", "1", 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);

    // jackd allows eight servers per machine ("Too many servers already active"): when that
    // many tests run at once, wait for a slot instead of failing.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(long(kSlotWaitSeconds * 1000));
    int hangs = 0;
    std::string lastLog;
    try {
        StartLock lock(deadline);
        for (;;) {
            if (launch(jackd, sampleRate, periodFrames) == StartResult::Up)
                return;
            lastLog = log();
            stopProcess();
            unlink(logPath_.c_str());
            const bool noSlot = lastLog.find("Too many servers") != std::string::npos;
            if (!noSlot && ++hangs >= kMaxHungStarts)
                break;
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(noSlot ? 50 : 200));
        }
    } catch (...) {
        restoreEnvironment();
        throw;
    }
    restoreEnvironment();
    throw std::runtime_error("rig: could not start jackd " + name_ + "; its log:\n" + lastLog);
}

JackServer::StartResult JackServer::launch(const std::string& jackd, int sampleRate, int periodFrames)
{
    name_ = uniqueServerName();
    reclaimDeadServerEntries();
    const char* tmp = std::getenv("TMPDIR");
    logPath_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name_ + ".jackd.log";
    removeServerShm(name_);
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);

    // Before -d, -p would be the port maximum; after it, the driver's period. --sync makes
    // every cycle wait for all clients, so a client late on a busy machine delays the cycle
    // instead of losing its block.
    std::vector<std::string> args = {jackd, "-n", name_, "--no-realtime", "--sync", "-d", "dummy",
                                     "-r", std::to_string(sampleRate),
                                     "-p", std::to_string(periodFrames),
                                     "-C", "2", "-P", "2"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = jackdEnvironment();
    std::vector<char*> envp;
    for (std::string& var : env)
        envp.push_back(var.data());
    envp.push_back(nullptr);

    const pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0)
        throw std::runtime_error(std::string("rig: fork failed: ") + std::strerror(errno));
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    pid_ = child;

    const bool wasQuiet = jackQuiet.load(std::memory_order_relaxed);
    setJackMessagesQuiet(true);
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration<double>(kStartTimeoutSeconds);
    bool up = false;
    while (!up && running() && std::chrono::steady_clock::now() < deadline) {
        up = serverAcceptsClients(name_);
        if (!up)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    setJackMessagesQuiet(wasQuiet);
    return up ? StartResult::Up : StartResult::Failed;
}

JackServer::~JackServer()
{
    stop();
}

bool JackServer::running() const
{
    if (pid_ <= 0)
        return false;
    // WNOWAIT only asks; the child is reaped in stop().
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    if (waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    return info.si_pid == 0;
}

std::string JackServer::log() const
{
    return tailOfFile(logPath_);
}

void JackServer::stop()
{
    if (pid_ > 0) {
        stopProcess();
        unlink(logPath_.c_str());
        restoreEnvironment();
    }
}

void JackServer::stopProcess()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    if (!waitForExit(pid_, kStopTimeoutSeconds)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    removeServerShm(name_);
}

void JackServer::saveEnvironment()
{
    savedEnv_.clear();
    for (const char* var : {"JACK_DEFAULT_SERVER", "JACK_NO_START_SERVER", "JACK_NO_AUDIO_RESERVATION"}) {
        const char* value = std::getenv(var);
        savedEnv_.emplace_back(var, value ? value : kUnsetMarker);
    }
}

void JackServer::restoreEnvironment()
{
    for (const auto& [var, value] : savedEnv_) {
        if (value == kUnsetMarker)
            unsetenv(var.c_str());
        else
            setenv(var.c_str(), value.c_str(), 1);
    }
    savedEnv_.clear();
}

}  // namespace rig
