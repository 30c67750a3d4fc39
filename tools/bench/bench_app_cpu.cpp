// CPU of the whole application with its window shown, as in the demo: a private JACK server,
// a 120 BPM drum loop into Korvala's input, a MIDI monitor as its output, and the real
// `korvala` binary on an Xvfb display. After a warm-up (the tracker locks on, the window is
// up) it reads every thread's utime+stime from /proc twice, `seconds` apart (default 60),
// and prints each thread's share and the whole process's, in % of one core, with each
// thread's wake-ups (voluntary context switches) per second, and the display server's CPU
// over the same time. Run times come from
// /proc's schedstat (nanoseconds), where the kernel has it, else from the clock ticks of
// stat (10 ms, too coarse to tell small changes apart).
//
// usage: bench_app_cpu [seconds]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "rig.h"

namespace {

constexpr double warmUpSeconds = 10.0;  // the tracker's first estimates and the window's first paints
constexpr double startTimeoutSeconds = 30.0;

struct Child
{
    std::string name;
    pid_t pid = -1;
};

// Starts a program with its output in `logPath`; it gets SIGTERM should this benchmark die.
Child spawn(const std::string &name, const std::vector<std::string> &args, const std::string &logPath,
            const std::vector<std::string> &env = {})
{
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed for " + name);
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            close(log);
        }
        for (const std::string &entry : env)
            putenv(strdup(entry.c_str()));
        std::vector<char *> argv;
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    return {name, pid};
}

bool alive(pid_t pid)
{
    return waitpid(pid, nullptr, WNOHANG) == 0;
}

// SIGTERM, then SIGKILL if it has not gone within a few seconds.
void stop(Child &child)
{
    if (child.pid <= 0)
        return;
    kill(child.pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(child.pid, nullptr, WNOHANG) != 0) {
            child.pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
    child.pid = -1;
}

// Xvfb on a free display number, which it tells us through a pipe.
std::string startXvfb(Child &xvfb, const std::string &logPath)
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    // The write end is inherited by Xvfb, which writes its display number there.
    xvfb = spawn("Xvfb", {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                 logPath);
    close(fds[1]);
    std::string number;
    pollfd readable{fds[0], POLLIN, 0};
    while (poll(&readable, 1, static_cast<int>(startTimeoutSeconds * 1000)) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    if (number.empty())
        throw std::runtime_error("Xvfb did not start; see " + logPath);
    return ":" + number;
}

struct ThreadTimes
{
    std::string name;
    double seconds = 0;  // on a CPU
    unsigned long long wakeUps = 0;  // voluntary context switches
};

// utime + stime of a /proc stat line: fields 14 and 15, counted after the ")" of the name.
unsigned long long statTicks(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return utime + stime;
}

// Nanoseconds on a CPU, the first field of schedstat; -1 without it.
double schedstatSeconds(const std::string &path)
{
    std::ifstream in(path);
    unsigned long long ns = 0;
    if (!(in >> ns))
        return -1;
    return ns * 1e-9;
}

unsigned long long voluntarySwitches(const std::string &statusPath)
{
    std::ifstream in(statusPath);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stoull(line.substr(line.find(':') + 1));
    return 0;
}

double runSeconds(const std::string &base)
{
    const double scheduled = schedstatSeconds(base + "/schedstat");
    return scheduled >= 0 ? scheduled : statTicks(base + "/stat") / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::map<int, ThreadTimes> threadTimes(pid_t pid)
{
    std::map<int, ThreadTimes> times;
    const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(taskDir.c_str());
    if (!dir)
        return times;
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string base = taskDir + "/" + entry->d_name;
        ThreadTimes t;
        std::ifstream comm(base + "/comm");
        std::getline(comm, t.name);
        t.seconds = runSeconds(base);
        t.wakeUps = voluntarySwitches(base + "/status");
        times[std::atoi(entry->d_name)] = t;
    }
    closedir(dir);
    return times;
}

std::string statusLine(pid_t pid, const std::string &key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0)
            return line.substr(key.size() + 1);
    return "?";
}

std::string lastLine(const std::string &path)
{
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty())
            last = line;
    return last;
}

std::string windowGeometry(const std::string &display)
{
    // The title names the project; Korvala starts without one.
    const std::string command = "xwininfo -display " + display + " -name 'Korvala' 2>/dev/null";
    FILE *out = popen(command.c_str(), "r");
    if (!out)
        return "";
    std::string width, height;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out)) {
        std::string line(buffer);
        std::string value = line.substr(line.rfind(' ') + 1);
        value.erase(value.find_last_not_of("\n") + 1);
        if (line.find("  Width:") != std::string::npos)
            width = value;
        if (line.find("  Height:") != std::string::npos)
            height = value;
    }
    pclose(out);
    return width.empty() ? "" : width + " x " + height;
}

double runSecondsOfAllThreads(const std::map<int, ThreadTimes> &threads)
{
    double sum = 0;
    for (const auto &entry : threads)
        sum += entry.second.seconds;
    return sum;
}

// The display server's share is shown beside Korvala's: how the window's images reach it
// moves work between the two processes.
void measure(pid_t korvala, pid_t displayServer, double seconds)
{
    const bool fine = schedstatSeconds("/proc/" + std::to_string(korvala) + "/schedstat") >= 0;
    const auto before = threadTimes(korvala);
    const double serverBefore = runSecondsOfAllThreads(threadTimes(displayServer));
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto after = threadTimes(korvala);
    const double serverAfter = runSecondsOfAllThreads(threadTimes(displayServer));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (after.empty())
        throw std::runtime_error("korvala ended during the measurement");

    struct Row
    {
        int tid;
        std::string name;
        double cpu;
        double wakeUps;
    };
    std::vector<Row> rows;
    double whole = 0;
    for (const auto &[tid, now] : after) {
        const auto was = before.find(tid);
        const bool old = was != before.end();
        const double used = now.seconds - (old ? was->second.seconds : 0.0);
        const unsigned long long woke = now.wakeUps - (old ? was->second.wakeUps : 0);
        rows.push_back({tid, now.name, 100.0 * used / elapsed, woke / elapsed});
        whole += 100.0 * used / elapsed;
    }
    std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.cpu > b.cpu; });

    std::printf("korvala CPU over %.1f s, %% of one core (%s):\n", elapsed,
                fine ? "schedstat, ns" : "clock ticks of 10 ms");
    std::printf("  %-8s %-16s %8s %11s\n", "tid", "thread", "% core", "wake-ups/s");
    for (const Row &row : rows)
        std::printf("  %-8d %-16s %8.2f %11.1f%s\n", row.tid, row.name.c_str(), row.cpu, row.wakeUps,
                    row.tid == korvala ? "  (GUI)" : "");
    // The threads that lived through the window: one that ended in it is not counted.
    std::printf("  %-25s %8.2f\n", "whole process", whole);
    std::printf("memory: VmRSS %s, VmHWM %s\n", statusLine(korvala, "VmRSS").c_str(),
                statusLine(korvala, "VmHWM").c_str());
    std::printf("display server (Xvfb), whole process: %.2f %% of one core\n",
                100.0 * (serverAfter - serverBefore) / elapsed);
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it comes, also into a file
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: bench_app_cpu [seconds]\n");
        return 2;
    }
    char workTemplate[] = "/tmp/bench-app-cpu-XXXXXX";
    if (!mkdtemp(workTemplate)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string work = workTemplate;
    mkdir((work + "/config").c_str(), 0755);
    mkdir((work + "/config/Lindqvo").c_str(), 0755);
    // The demo's settings: MIDI clock on, so that the engine sends what it does on stage.
    std::ofstream(work + "/config/Lindqvo/Korvala.conf") << "[Korvala]\nMidiClockEnabled=true\n";

    Child xvfb, monitor, player, korvala;
    int status = 0;
    // Outside the try: the children must end before their server does, also on failure.
    std::unique_ptr<rig::JackServer> server;
    try {
        server = std::make_unique<rig::JackServer>();
        const std::string display = startXvfb(xvfb, work + "/xvfb.log");
        monitor = spawn("monitor", {KORVALA_RIG_MIDIMON, "--monitor", "--name", "bench-synth"}, work + "/monitor.log");
        if (rig::waitForPorts("^bench-synth:", true, startTimeoutSeconds).empty())
            throw std::runtime_error("the MIDI monitor did not start");
        player = spawn("player",
                       {KORVALA_RIG_PLAYER, "--signal", "drums", "--bpm", "120", "--seconds", "16", "--loop",
                        "--to-match", "^Korvala:in_", "--wait", "60", "--name", "bench-drums"},
                       work + "/player.log");
        korvala = spawn("korvala", {KORVALA_APP}, work + "/korvala.log",
                        {"DISPLAY=" + display, "XDG_CONFIG_HOME=" + work + "/config", "QT_QPA_PLATFORM=xcb"});
        if (rig::waitForPorts("^Korvala:in_", true, startTimeoutSeconds).empty())
            throw std::runtime_error("korvala opened no audio input; see " + work + "/korvala.log");
        std::this_thread::sleep_for(std::chrono::duration<double>(warmUpSeconds));
        if (!alive(korvala.pid))
            throw std::runtime_error("korvala ended; see " + work + "/korvala.log");
        const std::string window = windowGeometry(display);
        std::printf("window: %s\n", window.empty() ? "NOT FOUND" : (window + " pixels, shown on Xvfb " + display).c_str());
        measure(korvala.pid, xvfb.pid, seconds);
        std::printf("MIDI monitor, last report: %s\n", lastLine(work + "/monitor.log").c_str());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_app_cpu: %s\n", e.what());
        status = 1;
    }
    stop(korvala);
    stop(player);
    stop(monitor);
    stop(xvfb);
    server.reset();
    if (status == 0)
        std::system(("rm -rf '" + work + "'").c_str());
    return status;
}
