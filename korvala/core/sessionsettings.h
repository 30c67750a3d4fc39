// SessionSettings: the session's part of what Korvala keeps between runs in the user's
// settings (organisation "Lindqvo", application "Korvala"), read and written in one place.
// A value out of range is brought into range, a missing one takes its default, a device that
// is gone stays saved for when it is back: reading never fails and loses nothing. Window
// places and sizes are the windows' own and stay with them.
#ifndef KORVALA_SESSIONSETTINGS_H
#define KORVALA_SESSIONSETTINGS_H

#include <QSettings>
#include <QString>

#include <optional>
#include <vector>

class Session;

namespace sessionsettings {

// The tracker's half-life before the user has ever chosen one, in tenths of a second.
constexpr int defaultHalfLifeTenths = 30;
// What the settings dialog's latency slider reaches.
constexpr double maxAntiLatencySeconds = 0.5;
constexpr int tempoRangeCount = 3;

struct Values
{
    int halfLifeTenths = defaultHalfLifeTenths;
    bool midiClock = true;
    // A fresh install sends the clock alone: notes and phase controllers on channel 1 would
    // play whatever listens there (a sustain pedal held down 64 times a second).
    bool midiNotes = false;
    bool sendPhase = false;
    // Off unless the user switched it on: Link's discovery reaches every machine on the
    // network.
    bool link = false;
    bool jackTransport = false;
    QString oscTarget;
    std::optional<double> antiLatency;  // seconds, 0 to maxAntiLatencySeconds
    int tempoRange = 0;                 // 0: the tracker's own start
    std::optional<int> silenceThreshold;
    std::optional<int> silenceRelease;

    // The devices. None: nothing to write, the saved value stays.
    std::optional<QString> audioInput;
    std::optional<std::vector<int>> audioChannels;  // per channel: 1 used, 0 not
    std::optional<QString> midiOutput;
    // Written as "no saved input" (the default input was chosen).
    bool forgetAudioInput = false;
};

// The user's settings file.
QSettings open();
Values read(const QSettings &settings);
void write(QSettings &settings, const Values &values);

// Opens the saved audio input with its channels (the engine starts with it) and the saved
// MIDI port. An input that is not there gives the default input; a port that is not there is
// taken as soon as it appears. True when the saved input was not found: its name is to stay
// saved (see takeDevices).
bool restoreDevices(Session &session, const Values &saved);
// The devices in use into values. keepSavedAudioInput: the input in use is the stand-in for
// a saved one that is missing, whose name stays.
void takeDevices(Session &session, bool keepSavedAudioInput, Values &values);

} // namespace sessionsettings

#endif
