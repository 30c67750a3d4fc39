// Shared pieces of the application tests: the engine, PortAudio and RtMidi on a private
// JACK dummy server, and helpers to wait on the Qt event loop.
#ifndef KORVALA_TESTS_APPRIG_H
#define KORVALA_TESTS_APPRIG_H

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rig.h"

class Session;
class QWidget;

namespace apptest {

// Runs the Qt event loop until `done` holds or `seconds` have passed; returns `done()`.
bool waitFor(const std::function<bool()> &done, double seconds);
// Runs the Qt event loop for a while (timers, the session's poll).
void spin(double seconds);

// The input ports of the open PortAudio stream, by channel.
std::vector<std::string> streamInputPorts();
// Waits for the open stream's input port of `channel` and connects `player` to it.
void feedStream(rig::JackPlayer &player, int channel = 0);

// Switches the main window's "MIDI events" box on, as a performer does before a test that
// listens for the beat notes (a fresh install has it off); false when the window has none.
bool switchMidiEventsOn(QWidget *mainWindow);

// A signal of constant value: its level is exact and steady.
std::vector<float> constant(float value, double seconds);

// MIDI bytes of interest.
constexpr std::uint8_t midiClock = 0xF8, midiStart = 0xFA, midiStop = 0xFC;
int countStatus(const std::vector<rig::MidiMessage> &messages, std::uint8_t status);
std::vector<double> clockTimes(const std::vector<rig::MidiMessage> &messages);
// Note On with non-zero velocity for `note` on channel 1.
int countNoteOn(const std::vector<rig::MidiMessage> &messages, int note);

// A private server, a MIDI sink (so that the engine finds an output port) and a session
// whose engine runs on them. Players made with makePlayer() before start() appear in
// PortAudio's device list.
class EngineRig
{
public:
    explicit EngineRig(int sampleRate = rig::kSampleRate, int periodFrames = rig::kPeriodFrames);
    ~EngineRig();

    rig::MidiMonitor &midi() { return *monitor; }
    rig::JackPlayer &makePlayer(const std::string &name);
    // Creates the session and its engine; false when the engine did not start.
    bool start();
    // start(), then the default input opened with a click track at `bpm` playing into it
    // for `seconds`.
    bool startOnClickTrack(double bpm, double seconds);
    Session &session() { return *latest; }
    // Hands the session to an owner that deletes it (the main window); session() and
    // deviceIndex() go on using it while that owner lives.
    Session *releaseBridge() { return core.release(); }
    int deviceIndex(const QString &name) const;

    std::unique_ptr<rig::JackServer> server;
    std::unique_ptr<rig::MidiMonitor> monitor;
    std::vector<std::unique_ptr<rig::JackPlayer>> players;
    std::unique_ptr<Session> core;
    Session *latest = nullptr;
};

} // namespace apptest

#endif
