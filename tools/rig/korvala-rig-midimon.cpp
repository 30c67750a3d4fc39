// Records every MIDI message reaching a JACK MIDI input port; in monitor mode also prints,
// once per second, the tempo the MIDI clock implies and the notes seen.
#include "rig_cli.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <map>
#include <thread>

namespace {

// Drains the messages a JACK callback has collected about every 10 ms, writes them out as text
// records and feeds them to a running summary. The main loop does all the printing and file
// writing, so slow output does not hold up the audio thread. Run time and summary times are read
// from the monitor's own clock, the one the arrival times use, rather than from the wall clock. A
// stop signal, the duration or a lost server ends the loop, after which lost messages are
// reported.
const char* const kUsage =
    "usage: korvala-rig-midimon [--output FILE] [--monitor] [--duration SECONDS]\n"
    "                           [--from PORT]... [--name CLIENT] [--port NAME]\n"
    "Owns the JACK MIDI input port CLIENT:NAME on the server JACK_DEFAULT_SERVER names and\n"
    "records every message reaching it, one line each: arrival in seconds since the start,\n"
    "then the bytes in hex (\"0.510839 90 40 64\"). Runs until Ctrl-C/SIGTERM or --duration.\n"
    "\n"
    "  --output FILE          write the records to FILE (default: standard output)\n"
    "  --monitor              print once per second the MIDI clock's tempo and the notes seen\n"
    "                         (records then go only to --output, if given)\n"
    "  --duration SECONDS     stop after this long\n"
    "  --from PORT            connect this output port to ours (repeatable); senders such as\n"
    "                         Korvala may instead connect to us themselves\n"
    "  --name CLIENT          JACK client name (default korvala-rig-midimon)\n"
    "  --port NAME            port name (default in)\n"
    "  --help                 this text\n"
    "\n"
    "example: korvala-rig-midimon --monitor --output midi.txt\n";

// MIDI clock runs at 24 per beat, so at 120 BPM this window holds about 96 clocks.
constexpr double kTempoWindowSeconds = 2.0;   // clocks used for the tempo figure

std::atomic<bool> stopRequested{false};

void requestStop(int)
{
    stopRequested.store(true);
}

void writeRecord(std::FILE* out, const rig::MidiMessage& message)
{
    std::fprintf(out, "%.6f", message.seconds);
    for (std::uint8_t byte : message.bytes)
        std::fprintf(out, " %02x", byte);
    std::fputc('\n', out);
}

// What monitor mode gathers between two summary lines.
class Summary {
public:
    // Clock, start, continue and stop carry no channel and are compared as whole bytes, while
    // note-ons are masked to drop the channel. The bytes 92 3c 40 count under {2, 60} and print as
    // "ch3:60 x1". A note-on with velocity 0 means note-off in MIDI and is not counted.
    void add(const rig::MidiMessage& m)
    {
        if (m.bytes.empty())
            return;
        const std::uint8_t status = m.bytes[0];
        if (status == 0xF8)
            clockTimes_.push_back(m.seconds);
        else if (status == 0xFA)
            events_ += " start";
        else if (status == 0xFB)
            events_ += " continue";
        else if (status == 0xFC)
            events_ += " stop";
        else if ((status & 0xF0) == 0x90 && m.bytes.size() >= 3 && m.bytes[2] > 0)
            ++notes_[{status & 0x0F, m.bytes[1]}];
    }

    void print(double now)
    {
        // Times are appended in arrival order, so the expired ones are at the front. Clocks stay
        // across summaries until they leave the window, whereas notes and events are cleared after
        // each line.
        while (!clockTimes_.empty() && clockTimes_.front() < now - kTempoWindowSeconds)
            clockTimes_.pop_front();
        // With fewer than three clocks the result is 0, which prints as a dash.
        const double bpm = rig::tempoFromClockTimes({clockTimes_.begin(), clockTimes_.end()});
        if (bpm > 0)
            std::printf("%7.1f s  tempo %6.1f BPM", now, bpm);
        else
            std::printf("%7.1f s  tempo      - BPM", now);
        std::printf("  notes");
        if (notes_.empty())
            std::printf(" -");
        for (const auto& [note, count] : notes_)
            std::printf(" ch%d:%d x%d", note.first + 1, note.second, count);
        std::printf("%s\n", events_.c_str());
        std::fflush(stdout);
        notes_.clear();
        events_.clear();
    }

private:
    std::deque<double> clockTimes_;
    std::map<std::pair<int, int>, int> notes_;   // (channel, note) -> note-ons
    std::string events_;
};

int monitor(const rig::cli::Options& options)
{
    // Stays null with --monitor and no --output: messages then reach the summary but are not
    // recorded. Without either option the records go to standard output.
    std::FILE* records = nullptr;
    if (options.has("output")) {
        records = std::fopen(options.text("output").c_str(), "w");
        if (!records)
            throw std::runtime_error("cannot write " + options.text("output"));
    } else if (!options.has("monitor")) {
        records = stdout;
    }
    const double duration = options.number("duration", 0, 0, 1e9);

    rig::MidiMonitor midi(options.text("name", "korvala-rig-midimon"), options.text("port", "in"));
    for (const std::string& port : options.all("from"))
        midi.connectFrom(port);
    std::fprintf(stderr, "korvala-rig-midimon: listening on %s\n", midi.portName().c_str());

    Summary summary;
    // In seconds since the monitor was created, so the first summary comes about one second in.
    double nextSummary = 1.0;
    int status = 0;
    while (!stopRequested.load()) {
        if (midi.serverGone()) {
            std::fprintf(stderr, "korvala-rig-midimon: the JACK server went away\n");
            // Breaks instead of returning, so that the loss report and the closing of the file
            // below still happen.
            status = 1;
            break;
        }
        // takeNew() hands out what arrived since the previous call, so a message is written and
        // counted once.
        for (const rig::MidiMessage& message : midi.takeNew()) {
            if (records)
                writeRecord(records, message);
            summary.add(message);
        }
        // Flushing each pass lets a reader follow the records while the program runs.
        if (records)
            std::fflush(records);
        const double now = midi.now();
        if (options.has("monitor") && now >= nextSummary) {
            summary.print(now);
            nextSummary += 1.0;
        }
        if (duration > 0 && now >= duration)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Goes to standard error, like the other notices, to keep the records on standard output
    // parseable.
    if (midi.lostMessages() > 0)
        std::fprintf(stderr, "korvala-rig-midimon: %llu messages lost (reader too slow)\n",
                     static_cast<unsigned long long>(midi.lostMessages()));
    if (records && records != stdout)
        std::fclose(records);
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace rig::cli;
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    try {
        Options options(argc, argv, {"help", "monitor"},
                        {"output", "duration", "from", "name", "port"});
        if (options.has("help")) {
            std::printf("%s", kUsage);
            return 0;
        }
        // Has to come before the monitor opens its JACK client, since a failed open is where
        // libjack prints its own messages.
        rig::setJackMessagesQuiet(true);
        return monitor(options);
    } catch (const UsageError& e) {
        // A bad command line exits with 2 and other errors with 1, so scripts can tell them apart.
        std::fprintf(stderr, "korvala-rig-midimon: %s (see --help)\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvala-rig-midimon: %s\n", e.what());
        return 1;
    }
}
