#include "rig_hosts.h"

#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <time.h>

namespace rig {

double monotonicSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

std::vector<PeerBeat> peerBeats(const std::vector<std::string>& lines)
{
    std::vector<PeerBeat> out;
    for (const std::string& l : lines) {
        double beat, at, phase;
        if (std::sscanf(l.c_str(), "beat %lf at %lf phase %lf", &beat, &at, &phase) != 3)
            continue;
        if (!out.empty() && out.back().beat == beat)
            out.back().lastAt = at;
        else
            out.push_back({beat, at, at, phase});
    }
    return out;
}

bool renumberedBeat(const PeerBeat& beat, const PeerBeat* before)
{
    return before && beat.lastAt - before->lastAt < 0.1;
}

std::vector<std::pair<double, int>> peerChanges(const std::vector<std::string>& lines, const char* what)
{
    std::vector<std::pair<double, int>> out;
    const std::string pattern = std::string(what) + " %d at %lf";
    for (const std::string& l : lines) {
        int value;
        double at;
        if (std::sscanf(l.c_str(), pattern.c_str(), &value, &at) == 2)
            out.push_back({at, value});
    }
    return out;
}

std::vector<double> peerTempos(const std::vector<std::string>& lines, std::size_t from)
{
    std::vector<double> out;
    for (std::size_t i = from; i < lines.size(); i++) {
        int peers, playing;
        double tempo, phase, quantum;
        if (std::sscanf(lines[i].c_str(), "peers %d tempo %lf phase %lf quantum %lf playing %d", &peers, &tempo,
                        &phase, &quantum, &playing) == 5)
            out.push_back(tempo);
    }
    return out;
}

JackClockPairs::JackClockPairs()
    : worker_([this] {
          while (!done_.load()) {
              const double before = monotonicSeconds();
              const double jack = jack_get_time() * 1e-6;
              const double after = monotonicSeconds();
              if (after - before < 50e-6) {
                  std::lock_guard<std::mutex> hold(lock_);
                  pairs_.push_back({jack, 0.5 * (before + after)});
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
      })
{
}

JackClockPairs::~JackClockPairs() { stop(); }

void JackClockPairs::stop()
{
    done_.store(true);
    if (worker_.joinable())
        worker_.join();
}

double JackClockPairs::toMonotonic(double jackSeconds) const
{
    std::lock_guard<std::mutex> hold(lock_);
    const Pair* nearest = nullptr;
    for (const Pair& p : pairs_)
        if (!nearest || std::fabs(p.jack - jackSeconds) < std::fabs(nearest->jack - jackSeconds))
            nearest = &p;
    return nearest ? nearest->monotonic + (jackSeconds - nearest->jack) : NAN;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t i = (std::size_t)std::ceil(p / 100.0 * values.size());
    return values[std::min(values.size() - 1, i > 0 ? i - 1 : 0)];
}

double nearestDistance(double t, const std::vector<double>& times)
{
    double best = INFINITY;
    for (double x : times)
        best = std::min(best, std::fabs(x - t));
    return best;
}

}  // namespace rig
