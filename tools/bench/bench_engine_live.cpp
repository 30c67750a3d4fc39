// Engine benchmark, live on the JACK rig: the engine (sequencer and meter ticker
// with its MIDI output on a JACK port) runs on generated 120 BPM drum music fed
// in 128-sample blocks at real-time pace, with MIDI clock, notes and phase
// controllers on. The stream clock is the server's frame clock, as the audio
// input on JACK reads it. Over the measurement window it prints:
//  - timer precision: how late each MIDI clock is handed to the output after
//    the moment it was due (the time the clock is meant for, less the
//    output's lead) (p50, p99, max);
//  - arrival at the receiving JACK port (the sink stamps each message by
//    cycle start plus frame offset): the clock's intervals (sd, p1, p99 against
//    the ideal 20.83 ms) and each beat note's distance from the tick time the
//    engine scheduled it for (p50, p99, max);
//  - the engine's CPU time as % of one core;
//  - the audio writer's time per block (p50, p99, worst case);
//  - the timer thread's wake-ups per second;
//  - the machine's floor for the same figures: an empty timed section on the
//    feeding thread, and a bare loop that only sleeps until absolute deadlines
//    at the timer's wake-up rate (how late it wakes, its CPU).
//
// Usage: bench_engine_live [seconds [--realtime-feeder] [--period FRAMES]]   (window,
//        default 60 s; --realtime-feeder runs the feeding thread, the stand-in for the
//        audio thread, with real-time priority where the system allows; --period sets
//        the server's period, default 128 frames)
//
// The MIDI port is owned by a child process, so its JACK thread does not count
// as engine CPU; the feeding thread's own CPU is taken out, its calls into the
// writer are counted in.
#include "meterticker.h"
#include "midioutput.h"
#include "rig.h"
#include "rig_hosts.h"
#include "sequencer.h"
#include "oscoutput.h"
#include "syncout.h"

#include <ableton/Link.hpp>

#include <jack/jack.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int sampleRate = 44100;
const int blockFrames = 128;
const double warmUpSeconds = 10.0; // tracker locks and the clock starts
double bpm = 120.0; /* the drums' tempo: --bpm */
const char sinkClient[] = "bench-midi-sink";

/* A client that is never activated: it only reads the server's frame clock. */
jack_client_t *clockClient = nullptr;
jack_nframes_t clockOrigin = 0;

double stream_seconds_at(jack_nframes_t frame) { return (double)(int32_t)(frame - clockOrigin) / sampleRate; }

double streamSeconds() { return stream_seconds_at(jack_frame_time(clockClient)); }

/* The stream clock handed to the engine, single precision as from the audio
 * layer. */
float stream_clock(void *)
{
    return (float)streamSeconds();
}

double thread_cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

double process_cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    size_t i = (size_t)std::ceil(p / 100.0 * v.size());
    return v[std::min(v.size() - 1, i > 0 ? i - 1 : 0)];
}

/* CPU seconds of every thread of this process, by thread id. */
std::map<int, double> thread_cpu_by_tid()
{
    std::map<int, double> cpu;
    const long ticks = sysconf(_SC_CLK_TCK);
    DIR *dir = opendir("/proc/self/task");
    if (!dir)
        return cpu;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream stat(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        /* Fields after the command name, which is in parentheses and may hold
         * spaces: state is field 3, utime 14, stime 15. */
        const size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; i++) {
            if (i == 14)
                utime = std::atof(field.c_str());
            if (i == 15)
                stime = std::atof(field.c_str());
        }
        cpu[std::atoi(e->d_name)] = (utime + stime) / ticks;
    }
    closedir(dir);
    return cpu;
}

/* Voluntary context switches of one thread of this process: each is a
 * sleep that ended, so their growth counts a sleeping loop's wake-ups. */
long voluntary_switches(int tid)
{
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    const std::string key = "voluntary_ctxt_switches:";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::atol(line.c_str() + key.size());
    return -1;
}

/* Child process: owns the MIDI input port the engine opens, until SIGTERM;
 * then writes the arrival frame and bytes of every Clock and Note On to
 * `arrivals`. */
pid_t start_midi_sink(const std::string &arrivals)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    {
        rig::MidiMonitor sink(sinkClient);
        int sig = 0;
        sigwait(&set, &sig);
        const std::vector<rig::MidiMessage> got = sink.messages();
        std::printf("MIDI messages received by the port: %zu\n", got.size());
        std::fflush(stdout);
        std::FILE *out = std::fopen(arrivals.c_str(), "w");
        for (const rig::MidiMessage &m : got)
            if (out && !m.bytes.empty() && (m.bytes[0] == 0xF8 || (m.bytes[0] & 0xF0) == 0x90))
                std::fprintf(out, "%u %u %u %.6f\n", m.frame, m.bytes[0], m.bytes.size() > 1 ? m.bytes[1] : 0,
                             m.jackSeconds);
        if (out)
            std::fclose(out);
    }
    _exit(0);
}

struct Arrival {
    jack_nframes_t frame;
    unsigned status, data;
    double jackSeconds; /* the server's time for the frame (jack_get_time's clock) */
};

std::vector<Arrival> read_arrivals(const std::string &path)
{
    std::vector<Arrival> arrivals;
    std::ifstream in(path);
    Arrival a{};
    while (in >> a.frame >> a.status >> a.data >> a.jackSeconds)
        arrivals.push_back(a);
    return arrivals;
}

/* Records how late each clock leaves, relative to the ticker's beat grid. */
struct ClockLateness {
    MeterTicker_t *ticker = nullptr;
    std::atomic<int> timerTid{0};
    std::atomic<bool> measuring{false};
    std::vector<double> lateness; /* seconds; timer thread only while measuring */
    /* Stream time each clock was meant for (what the output was told); timer thread. */
    std::vector<double> scheduledClocks;
    /* Stream time each beat note was scheduled for; timer thread while measuring. */
    std::vector<double> beatNotes;
};

const unsigned beatNote = 65;

void on_send(void *udata, const unsigned char *bytes, int length, double meantFor)
{
    ClockLateness *c = static_cast<ClockLateness *>(udata);
    if (!c->measuring.load())
        return;
    const MeterLevelState &beat = (*meterticker_level_state(c->ticker, METERLEVEL_BEAT));
    if (length == 3 && bytes[0] == 0x90 && bytes[1] == beatNote) {
        c->beatNotes.push_back(beat.prevTick.load() - meterticker_get_anti_delay(c->ticker));
        return;
    }
    if (length != 1 || bytes[0] != 0xF8)
        return;
    const double sent = streamSeconds();
    c->timerTid.store((int)gettid());
    // The observer runs on the timer thread, inside the round: the clock was
    // due to be handed over one lead before the time it is meant for.
    const double due = meantFor - meterticker_round_lead(c->ticker);
    c->lateness.push_back(sent - due);
    c->scheduledClocks.push_back(meantFor);
}

struct Feeder {
    Sequencer_t *seq = nullptr;
    const std::vector<float> *samples = nullptr;
    std::atomic<bool> measuring{false};
    std::vector<double> writerMicros; /* per block while measuring */
    /* An empty timed section after each block: what preemption and the
     * machine alone add to a measured call. */
    std::vector<double> floorMicros;
    double writerSecondsMeasured = 0;
    double cpuAtStart = 0, cpuAtEnd = 0; /* this thread's CPU over the window */
    std::atomic<bool> windowOpen{false}, windowClosed{false};
    std::atomic<bool> requestOpen{false}, requestClose{false};
    std::atomic<int> tid{0};
    bool realtime = false;
};

/* The audio thread of a live stream usually runs with real-time priority;
 * take it when the system allows, and say so. */
bool make_realtime()
{
    sched_param param{};
    param.sched_priority = 70;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

void feed(Feeder *f)
{
    f->tid.store((int)gettid());
    if (f->realtime)
        f->realtime = make_realtime();
    const size_t blocks = f->samples->size() / blockFrames;
    for (size_t b = 0; b < blocks; b++) {
        // Paced by the stream clock, which on a busy machine runs slower than
        // the wall clock, as audio from the server would be.
        const double due = (double)b * blockFrames / sampleRate;
        while (streamSeconds() < due)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (f->requestOpen.load() && !f->windowOpen.load() && !f->windowClosed.load()) {
            f->cpuAtStart = thread_cpu_seconds();
            f->windowOpen.store(true);
        }
        if (f->requestClose.load() && !f->windowClosed.load()) {
            f->cpuAtEnd = thread_cpu_seconds();
            f->windowClosed.store(true);
            f->windowOpen.store(false);
        }
        const auto t0 = Clock::now();
        sequencer_audio_cb(f->samples->data() + b * blockFrames, blockFrames, f->seq, streamSeconds());
        const auto t1 = Clock::now();
        const auto t2 = Clock::now();
        const auto t3 = Clock::now();
        if (f->windowOpen.load()) {
            const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
            f->writerMicros.push_back(us);
            f->writerSecondsMeasured += us * 1e-6;
            f->floorMicros.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
        }
    }
}

struct ArrivalFigures {
    std::vector<double> intervalsMs, beatOffsetsMs;
    std::vector<double> beatArrivals; /* stream time */
    double intervalSdMs = NAN;
};

/* Clock intervals and beat-note offsets of the messages that arrived within
 * [from, to] of stream time. */
ArrivalFigures arrival_figures(const std::vector<Arrival> &arrivals, double from, double to,
                               const std::vector<double> &scheduledBeats)
{
    ArrivalFigures f;
    double lastClock = NAN;
    for (const Arrival &a : arrivals) {
        const double t = stream_seconds_at(a.frame);
        if (t < from || t > to)
            continue;
        if (a.status == 0xF8) {
            if (!std::isnan(lastClock))
                f.intervalsMs.push_back((t - lastClock) * 1e3);
            lastClock = t;
        } else if (a.data == beatNote) {
            // The schedule is recorded as notes are handed over, a lead and
            // more before they arrive: a note arriving at the window's start
            // may have been handed over before it and is not judged.
            if (scheduledBeats.empty() || t < scheduledBeats.front() - 0.1 || t > scheduledBeats.back() + 0.1)
                continue;
            f.beatArrivals.push_back(t);
            double best = INFINITY;
            for (double s : scheduledBeats)
                best = std::min(best, std::fabs(t - s));
            f.beatOffsetsMs.push_back(best * 1e3);
        }
    }
    double mean = 0, squares = 0;
    for (double x : f.intervalsMs)
        mean += x / f.intervalsMs.size();
    for (double x : f.intervalsMs)
        squares += (x - mean) * (x - mean);
    if (f.intervalsMs.size() > 1)
        f.intervalSdMs = std::sqrt(squares / (f.intervalsMs.size() - 1));
    return f;
}

struct BareLoopFigures {
    std::vector<double> lateMicros;
    double cpuSeconds = 0;
    double wallSeconds = 0;
};

/* The floor of a timer thread on this machine: a loop that does nothing but
 * sleep until absolute monotonic deadlines `interval` apart, with the timer
 * slack the engine's timer thread asks for. */
BareLoopFigures bare_wake_loop(double seconds, double interval)
{
    BareLoopFigures figures;
    std::thread loop([&] {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        const double cpu0 = thread_cpu_seconds();
        const auto start = Clock::now();
        const size_t wakes = (size_t)(seconds / interval);
        figures.lateMicros.reserve(wakes);
        for (size_t i = 1; i <= wakes; i++) {
            const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>((double)i * interval));
            std::this_thread::sleep_until(due);
            figures.lateMicros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - due).count());
        }
        figures.cpuSeconds = thread_cpu_seconds() - cpu0;
        figures.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    });
    loop.join();
    return figures;
}

} // namespace

/* Link beat-grid error: a second Link instance in this process (a peer)
 * notes where the session puts each whole beat; the beat notes' arrival at
 * the JACK port (stream time) are carried over to Link's clock by pairs of
 * readings of both clocks this thread takes as it goes. */
struct LinkGridProbe {
    ableton::Link peer{120.0};
    std::atomic<bool> measuring{false};
    std::atomic<bool> stop{false};
    std::vector<double> peerBeats;  /* seconds, Link's clock, first passed */
    std::vector<double> tempos;     /* the session's tempo as the peer reads it */
    struct ClockPair {
        double stream, link;
    };
    std::vector<ClockPair> pairs;
    std::thread worker;

    double now() const { return peer.clock().micros().count() * 1e-6; }
    void run()
    {
        double lastBeat = NAN, lastPair = -1;
        while (!stop.load()) {
            const auto t = peer.clock().micros();
            const auto session = peer.captureAppSessionState();
            const double beat = session.beatAtTime(t, 4);
            if (measuring.load() && std::isfinite(lastBeat) && std::floor(beat) > std::floor(lastBeat)) {
                peerBeats.push_back(session.timeAtBeat(std::floor(beat), 4).count() * 1e-6);
                tempos.push_back(session.tempo());
            }
            lastBeat = beat;
            take_pair(&lastPair);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    /* Every 10 ms a stream reading bracketed by two of Link's clock. */
    void take_pair(double *lastPair)
    {
        const double before = now();
        const double stream = streamSeconds();
        const double after = now();
        if (after - before < 50e-6 && after - *lastPair >= 0.01) {
            pairs.push_back({stream, (before + after) / 2});
            *lastPair = after;
        }
    }
    double link_time_at(double stream) const
    {
        const ClockPair *nearest = nullptr;
        for (const ClockPair &p : pairs)
            if (!nearest || std::fabs(p.stream - stream) < std::fabs(nearest->stream - stream))
                nearest = &p;
        return nearest ? nearest->link + (stream - nearest->stream) : NAN;
    }
};

/* --hosts: Link across test hosts (tools/rig/hosts-net, this program on host
 * a): korvala-rig-linkpeer on hosts b and c prints every whole beat it passes
 * on CLOCK_MONOTONIC; the beat notes' JACK times at the port are carried to
 * that clock by pairs of readings. For each delay of b's and c's links (2 ms
 * jitter) the peers' beats against the notes; then (at 5 ms) c's link is cut
 * until c has lost every other peer (at least 5 s: Link keeps a silent peer
 * that long) and restored: the rejoin time is from the restore until c counts
 * them all again. */
namespace hostsrun {

using rig::monotonicSeconds;

const int delaysMs[] = {0, 5, 20};
const int jitterMs = 2;
const int cutDelayMs = 5;

bool hosts_net(const std::vector<std::string> &args)
{
    std::string command = KORVALA_HOSTS_NET;
    for (const std::string &a : args)
        command += " " + a;
    return std::system(command.c_str()) == 0;
}

/* korvala-rig-linkpeer --beats inside a host; its lines as they come. */
struct HostPeer {
    pid_t pid = -1;
    int fd = -1;
    std::thread reader;
    std::mutex lock;
    std::vector<std::string> lines;

    explicit HostPeer(const char *host)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            execl(KORVALA_HOSTS_NET, "hosts-net", "exec", host, KORVALA_LINKPEER, "--beats", (char *)nullptr);
            _exit(127);
        }
        close(fds[1]);
        fd = fds[0];
        reader = std::thread([this] {
            FILE *in = fdopen(fd, "r");
            char line[256];
            while (in && fgets(line, sizeof line, in)) {
                std::lock_guard<std::mutex> hold(lock);
                lines.push_back(line);
            }
            if (in)
                fclose(in);
        });
    }
    ~HostPeer()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (reader.joinable())
            reader.join();
    }
    std::vector<std::string> copy()
    {
        std::lock_guard<std::mutex> hold(lock);
        return lines;
    }
    /* The first time after `after` the peer counted `peers` others, or NaN. */
    double counted_at(int peers, double after)
    {
        for (const auto &[at, n] : rig::peerChanges(copy(), "peers"))
            if (n == peers && at > after)
                return at;
        return NAN;
    }
};

struct Window {
    int delayMs;
    double from, to; /* CLOCK_MONOTONIC */
};

struct Run {
    std::unique_ptr<HostPeer> b, c;
    rig::JackClockPairs pairs;
    std::vector<Window> windows;
    double cutAt = NAN, goneAt = NAN, restoredAt = NAN, backAt = NAN, engineBackAt = NAN;
};

/* Everything the runs need, timed on this thread while the engine plays. */
void measure(Run &run, double seconds, SyncOut_t *sync)
{
    for (int delay : delaysMs) {
        for (const char *host : {"b", "c"})
            hosts_net({"delay", host, std::to_string(delay), std::to_string(jitterMs)});
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double from = monotonicSeconds();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        run.windows.push_back({delay, from, monotonicSeconds()});
    }
    for (const char *host : {"b", "c"})
        hosts_net({"delay", host, std::to_string(cutDelayMs), std::to_string(jitterMs)});
    std::this_thread::sleep_for(std::chrono::seconds(3));
    run.cutAt = monotonicSeconds();
    hosts_net({"cut", "c"});
    while (monotonicSeconds() < run.cutAt + 10 &&
           (monotonicSeconds() < run.cutAt + 5 || !std::isfinite(run.goneAt = run.c->counted_at(0, run.cutAt))))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    run.restoredAt = monotonicSeconds();
    hosts_net({"restore", "c"});
    while (monotonicSeconds() < run.restoredAt + 10 && !(std::isfinite(run.backAt) && std::isfinite(run.engineBackAt))) {
        if (!std::isfinite(run.engineBackAt) && syncout_link_peers(sync) >= 3)
            run.engineBackAt = monotonicSeconds();
        if (!std::isfinite(run.backAt))
            run.backAt = run.c->counted_at(3, run.restoredAt);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    run.pairs.stop();
}

std::vector<double> beat_errors_ms(HostPeer &peer, const Window &w, const std::vector<double> &notes)
{
    std::vector<double> errors;
    const std::vector<rig::PeerBeat> beats = rig::peerBeats(peer.copy());
    for (size_t i = 0; i < beats.size(); i++) {
        // A beat is judged where the peer first passed it.
        const rig::PeerBeat &beat = beats[i];
        if (!rig::renumberedBeat(beat, i > 0 ? &beats[i - 1] : nullptr) && beat.firstAt >= w.from && beat.firstAt <= w.to)
            errors.push_back(rig::nearestDistance(beat.firstAt, notes) * 1e3);
    }
    return errors;
}

void print(Run &run, const std::vector<Arrival> &arrivals)
{
    std::vector<double> notes;
    for (const Arrival &a : arrivals)
        if (a.status == 0x90 && a.data == beatNote)
            notes.push_back(run.pairs.toMonotonic(a.jackSeconds));
    for (const Window &w : run.windows)
        for (auto [name, peer] : {std::pair{"b", run.b.get()}, std::pair{"c", run.c.get()}}) {
            const std::vector<double> e = beat_errors_ms(*peer, w, notes);
            std::printf("hosts: link delay %d ms +- %d ms, host %s: beats vs Korvala's beat notes (%zu): p50 %.3f ms,"
                        " p99 %.3f ms, max %.3f ms (goal p99 <= 1 ms)\n",
                        w.delayMs, jitterMs, name, e.size(), percentile(e, 50), percentile(e, 99), percentile(e, 100));
        }
    std::printf("hosts: c's link cut (delay %d ms +- %d ms): c alone after %.2f s, restored at %.2f s; c counts all"
                " others again %.2f s after the restore, the engine counts it %.2f s after (goal <= 2 s)\n",
                cutDelayMs, jitterMs, run.goneAt - run.cutAt, run.restoredAt - run.cutAt, run.backAt - run.restoredAt,
                run.engineBackAt - run.restoredAt);
}

} // namespace hostsrun

/* One tempo in every output: the MIDI clock as it arrives (its intervals on
 * the server's frames), the engine's (the number; JACK transport's BBT and
 * OSC carry the same), and the Link session as a peer reads it at each beat. */
void print_tempi(const std::vector<double> &clockIntervalsMs, double engineBpm, const std::vector<double> &linkBpm)
{
    double sum = 0;
    for (double x : clockIntervalsMs)
        sum += x;
    const double clockBpm = clockIntervalsMs.empty() ? NAN : 60000.0 / 24 / (sum / clockIntervalsMs.size());
    std::printf("tempo: MIDI clock at the JACK port %.3f BPM; the engine's (the number, BBT, OSC) %.3f BPM (%+.3f %%)",
                clockBpm, engineBpm, (engineBpm / clockBpm - 1) * 100);
    if (!linkBpm.empty())
        std::printf("; Link as a peer reads it at each beat: median %.3f BPM (%+.3f %%), p1 %.3f, p99 %.3f",
                    percentile(linkBpm, 50), (percentile(linkBpm, 50) / clockBpm - 1) * 100, percentile(linkBpm, 1),
                    percentile(linkBpm, 99));
    std::printf("\n");
}

bool has_flag(int argc, char **argv, const char *flag)
{
    for (int i = 1; i < argc; i++)
        if (std::string(argv[i]) == flag)
            return true;
    return false;
}

int main(int argc, char **argv)
{
    const double window = argc > 1 ? std::atof(argv[1]) : 60.0;
    bool realtime = false;
    bool withLink = false;
    bool withDeadOsc = false;
    bool withHosts = false;
    int period = rig::kPeriodFrames;
    bool usable = window > 0;
    for (int i = 2; i < argc && usable; i++) {
        const std::string arg = argv[i];
        if (arg == "--realtime-feeder")
            realtime = true;
        else if (arg == "--link")
            withLink = true;
        else if (arg == "--osc-to-nobody")
            withDeadOsc = true;
        else if (arg == "--hosts")
            withHosts = true;
        else if (arg == "--period" && i + 1 < argc)
            period = std::atoi(argv[++i]);
        else if (arg == "--bpm" && i + 1 < argc)
            bpm = std::atof(argv[++i]);
        else
            usable = false;
    }
    if (!usable || period < 16 || period > 8192 || !(bpm >= 40 && bpm <= 240) || (withHosts && !withLink)) {
        std::fprintf(stderr, "usage: bench_engine_live [seconds [--realtime-feeder] [--period FRAMES] [--bpm BPM] [--link [--hosts]] [--osc-to-nobody]]\n"
                             "  --bpm: the drums' tempo (default 120)\n"
                             "  --link: Link on, its beat grid measured against the engine's beat ticks;\n"
                             "          only inside tools/rig/netns-run\n"
                             "  --hosts: also Link peers on test hosts b and c, for link delays of 0, 5 and 20 ms\n"
                             "           (2 ms jitter; seconds each) and a cut of c's link; only inside\n"
                             "           tools/rig/hosts-net --in a\n"
                             "  --osc-to-nobody: OSC sent to a port on 127.0.0.1 nobody listens on\n");
        return 2;
    }
    if (withHosts && !getenv("KORVALA_HOSTS_DIR")) {
        std::fprintf(stderr, "bench_engine_live: --hosts runs only on a test host: "
                             "tools/rig/hosts-net --in a bench_engine_live ... --link --hosts\n");
        return 2;
    }
    if (withLink && !withHosts && !rig::onlyLoopbackNetwork()) {
        std::fprintf(stderr, "bench_engine_live: --link runs only in a private network namespace: "
                             "tools/rig/netns-run bench_engine_live ... --link\n");
        return 2;
    }
    rig::silenceAudioLibraryNoise();
    rig::JackServer server(sampleRate, period);
    const std::string arrivalsPath = "/tmp/bench_engine_live-arrivals-" + std::to_string(getpid()) + ".txt";
    const pid_t sink = start_midi_sink(arrivalsPath);
    for (int i = 0; i < 500 && rig::findPorts(sinkClient, true).empty(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (rig::findPorts(sinkClient, true).empty()) {
        std::fprintf(stderr, "bench_engine_live: the MIDI sink did not come up\n");
        kill(sink, SIGTERM);
        return 1;
    }

    clockClient = jack_client_open("bench-clock", JackNoStartServer, nullptr);
    Sequencer_t *seq = clockClient ? sequencer_init() : nullptr;
    MeterTicker_t *ticker = nullptr;
    if (!seq || meterticker_init(seq, 0, &ticker) != 0) {
        std::fprintf(stderr, "bench_engine_live: engine did not start\n");
        kill(sink, SIGTERM);
        return 1;
    }
    SyncOut_t *sync = syncout_init();
    syncout_attach(sync, ticker);
    std::unique_ptr<LinkGridProbe> probe;
    if (withLink) {
        probe = std::make_unique<LinkGridProbe>();
        probe->peer.enable(true);
        probe->worker = std::thread([&] { probe->run(); });
        syncout_enable_link(sync, 1);
    }
    std::unique_ptr<hostsrun::Run> hosts;
    if (withHosts) {
        hosts = std::make_unique<hostsrun::Run>();
        hosts->b = std::make_unique<hostsrun::HostPeer>("b");
        hosts->c = std::make_unique<hostsrun::HostPeer>("c");
    }
    if (withDeadOsc) {
        const std::string target = "127.0.0.1:" + std::to_string(rig::unusedLoopbackUdpPort());
        char message[256];
        if (syncout_set_osc_target(sync, target.c_str(), message, sizeof message) != 0) {
            std::fprintf(stderr, "bench_engine_live: %s\n", message);
            return 1;
        }
    }
    ClockLateness clocks;
    clocks.ticker = ticker;
    clocks.lateness.reserve((size_t)(window * bpm / 60.0 * 24 * 2));
    clocks.scheduledClocks.reserve(clocks.lateness.capacity());
    clocks.beatNotes.reserve((size_t)(window * bpm / 60.0 * 2));
    midioutput_set_send_observer(meterticker_midi_output(ticker), on_send, &clocks);

    const double hostsSeconds = withHosts ? 3 * (window + 2) + 30 : 0;
    const rig::Signal music = rig::drumPattern(bpm, warmUpSeconds + window + 2.0 + hostsSeconds);
    Feeder feeder;
    feeder.seq = seq;
    feeder.samples = &music.samples;
    feeder.realtime = realtime;
    feeder.writerMicros.reserve((size_t)(window * sampleRate / blockFrames) + 16);
    feeder.floorMicros.reserve(feeder.writerMicros.capacity());

    clockOrigin = jack_frame_time(clockClient);
    sequencer_register_gettime_cb(seq, nullptr, stream_clock);
    sequencer_start(seq);
    std::thread feeding(feed, &feeder);

    std::this_thread::sleep_for(std::chrono::duration<double>(warmUpSeconds / 2));
    meterticker_midiclock_out(ticker, 1);
    meterticker_midinote_out(ticker, 1);
    meterticker_midiphase_out(ticker, 1);
    std::this_thread::sleep_for(std::chrono::duration<double>(warmUpSeconds / 2));

    feeder.requestOpen.store(true);
    while (!feeder.windowOpen.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::map<int, double> threads0 = thread_cpu_by_tid();
    std::map<int, long> switches0;
    for (const auto &t : threads0)
        switches0[t.first] = voluntary_switches(t.first);
    const double cpu0 = process_cpu_seconds();
    const double wall0 = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    const double stream0 = streamSeconds();
    rig::ClockWander wander(streamSeconds, stream0, stream0 + window);
    clocks.measuring.store(true);
    if (probe)
        probe->measuring.store(true);
    std::this_thread::sleep_for(std::chrono::duration<double>(window));
    clocks.measuring.store(false);
    if (probe)
        probe->measuring.store(false);
    feeder.requestClose.store(true);
    while (!feeder.windowClosed.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double cpu1 = process_cpu_seconds();
    const std::map<int, double> threads1 = thread_cpu_by_tid();
    const int timerTid = clocks.timerTid.load();
    const long timerWakes = voluntary_switches(timerTid) - switches0[timerTid];
    const double wall1 = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    const double stream1 = streamSeconds();
    wander.stop();
    const double bpmSeen = meterticker_get_bpm(ticker);
    if (hosts)
        hostsrun::measure(*hosts, window, sync);

    feeding.join();
    double linkLatest = 0, linkLongest = 0;
    syncout_link_call_times(sync, &linkLatest, &linkLongest);
    const int linkPeers = syncout_link_peers(sync);
    meterticker_close(ticker);
    sequencer_close(seq);
    syncout_close(sync);
    kill(sink, SIGTERM);
    waitpid(sink, nullptr, 0);
    const std::vector<Arrival> arrivals = read_arrivals(arrivalsPath);
    const ArrivalFigures arrived = arrival_figures(arrivals, stream0, stream1, clocks.beatNotes);
    std::remove(arrivalsPath.c_str());
    std::vector<double> gridErrorMs;
    if (probe) {
        probe->stop.store(true);
        probe->worker.join();
        probe->peer.enable(false);
        std::vector<double> beatNotesOnLink;
        for (double t : arrived.beatArrivals)
            beatNotesOnLink.push_back(probe->link_time_at(t));
        for (double b : probe->peerBeats) {
            double best = INFINITY;
            for (double t : beatNotesOnLink)
                best = std::min(best, std::fabs(t - b));
            gridErrorMs.push_back(best * 1e3);
        }
    }
    jack_client_close(clockClient);

    const double timerWakesPerSecond = timerWakes / (wall1 - wall0);
    const BareLoopFigures bare =
        bare_wake_loop(std::min(window, 10.0), timerWakesPerSecond > 0 ? 1.0 / timerWakesPerSecond : 1e-3);

    const double wall = wall1 - wall0;
    const double feederCpu = feeder.cpuAtEnd - feeder.cpuAtStart;
    const double engineCpu = (cpu1 - cpu0) - feederCpu + feeder.writerSecondsMeasured;
    std::vector<double> lateMs;
    for (double s : clocks.lateness)
        lateMs.push_back(s * 1e3);

    std::printf("measurement window: %.1f s of %.0f BPM drum music, tracked tempo %.2f BPM\n", wall, bpm, bpmSeen);
    std::printf("the JACK server's frame clock (the stream clock here) wandered %.2f ms around a steady pace against"
                " the monotonic clock (a dummy driver on a busy machine runs cycles late and catches up: all timing"
                " figures below then carry it)\n",
                wander.range() * 1e3);
    std::printf("MIDI clock hand-over lateness after its scheduled time less the lead (%zu clocks): p50 %.3f ms, p99 %.3f ms, max %.3f ms"
                " (target p99 <= 1.0 ms)\n",
                lateMs.size(), percentile(lateMs, 50), percentile(lateMs, 99), percentile(lateMs, 100));
    if (withDeadOsc)
        std::printf("OSC: sent to a port on 127.0.0.1 nobody listens on, the whole window\n");
    if (probe)
        std::printf("Link beat grid vs the beat notes at the JACK port (%zu beats, %d peer): p50 %.3f ms, p99 %.3f ms, max %.3f ms"
                    " (goal p99 <= 2 ms); Link calls per round: longest %.1f us\n",
                    gridErrorMs.size(), linkPeers, percentile(gridErrorMs, 50), percentile(gridErrorMs, 99),
                    percentile(gridErrorMs, 100), linkLongest * 1e6);
    if (hosts)
        hostsrun::print(*hosts, arrivals);
    print_tempi(arrived.intervalsMs, bpmSeen, probe ? probe->tempos : std::vector<double>());
    std::printf("MIDI arrival at the JACK port (%zu clock intervals): interval sd %.3f ms, p1 %.3f ms, p99 %.3f ms"
                " (ideal %.3f ms; targets sd <= 0.1, p1..p99 within +-0.25)\n",
                arrived.intervalsMs.size(), arrived.intervalSdMs, percentile(arrived.intervalsMs, 1),
                percentile(arrived.intervalsMs, 99), 60000.0 / bpm / 24);
    std::vector<double> scheduledMs;
    for (size_t i = 1; i < clocks.scheduledClocks.size(); i++)
        scheduledMs.push_back((clocks.scheduledClocks[i] - clocks.scheduledClocks[i - 1]) * 1e3);
    std::printf("  the same intervals as scheduled by the engine (%zu): p1 %.3f ms, p99 %.3f ms (the clock's own"
                " schedule, which takes up the grid's corrections; arrival adds what differs)\n",
                scheduledMs.size(), percentile(scheduledMs, 1), percentile(scheduledMs, 99));
    std::printf("beat notes at the JACK port (%zu): from the scheduled tick p50 %.3f ms, p99 %.3f ms, max %.3f ms"
                " (target max <= 0.5 ms)\n",
                arrived.beatOffsetsMs.size(), percentile(arrived.beatOffsetsMs, 50),
                percentile(arrived.beatOffsetsMs, 99), percentile(arrived.beatOffsetsMs, 100));
    std::printf("engine CPU: %.2f %% of one core (process %.2f s, feeder thread %.3f s, writer calls %.3f s;"
                " target < 3 %%)\n",
                100.0 * engineCpu / wall, cpu1 - cpu0, feederCpu, feeder.writerSecondsMeasured);
    std::printf("feeding thread: %s; JACK period %d frames\n", feeder.realtime ? "SCHED_FIFO 70" : "normal priority",
                period);
    std::printf("audio writer per block (%zu blocks): p50 %.2f us, p99 %.2f us, worst %.2f us (target < 20 us)\n",
                feeder.writerMicros.size(), percentile(feeder.writerMicros, 50),
                percentile(feeder.writerMicros, 99), percentile(feeder.writerMicros, 100));
    std::printf("empty timed section on the same thread: p99 %.2f us, worst %.2f us (the machine's own noise)\n",
                percentile(feeder.floorMicros, 99), percentile(feeder.floorMicros, 100));
    std::printf("timer thread: %.0f wake-ups per second\n", timerWakesPerSecond);
    std::printf("floor, a bare loop sleeping until deadlines at that rate afterwards (%zu wakes): late by p50 %.3f ms,"
                " p99 %.3f ms, max %.3f ms; CPU %.2f %% of one core\n",
                bare.lateMicros.size(), percentile(bare.lateMicros, 50) * 1e-3, percentile(bare.lateMicros, 99) * 1e-3,
                percentile(bare.lateMicros, 100) * 1e-3, 100.0 * bare.cpuSeconds / bare.wallSeconds);
    std::printf("CPU per thread over the window (%% of one core; /proc tick resolution):");
    for (const auto &t : threads1) {
        const auto before = threads0.find(t.first);
        const double used = t.second - (before == threads0.end() ? 0.0 : before->second);
        const char *role = t.first == feeder.tid.load()         ? " feeder"
                           : t.first == clocks.timerTid.load()  ? " timer"
                           : t.first == (int)getpid()           ? " main"
                                                                : "";
        std::printf(" %d%s %.2f,", t.first, role, 100.0 * used / wall);
    }
    std::printf("\n");
    return 0;
}
