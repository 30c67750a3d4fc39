// QTempocore: the Qt bridge over the engine. Every window and every efektor reaches the
// engine through this object; it owns the engine handle and the audio input, remembers
// the user's switches so that they survive engine restarts, and turns the engine's polled
// state into signals every 30 ms on the GUI thread.
#ifndef QTEMPOCORE_H
#define QTEMPOCORE_H

#include <QList>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

#include "tempocore.h"

class AudioInterface;
class QTimer;

class QTempocore : public QObject
{
    Q_OBJECT

public:
    // Same numbers as the engine's MeterLevelID.
    enum MeterLevel { Bar = 0, Beat = 1, Tatum = 2 };
    Q_ENUM(MeterLevel)

    // Period of the GUI-side poll of phases, level and non-beatyness.
    static constexpr int pollIntervalMs = 30;
    // How often the MIDI output is checked for a port that went or came back.
    static constexpr int midiCheckIntervalMs = 1000;

    // What became of the MIDI output (the engine's TC_MIDI_ values).
    enum MidiOutputState { MidiOk = TC_MIDI_OK, MidiPortGone = TC_MIDI_PORT_GONE, MidiOutputLost = TC_MIDI_OUTPUT_LOST };

    QTempocore();
    ~QTempocore() override;

    // Creates the engine (first MIDI port) and the audio input. False when the engine could
    // not start; TEMPOCORE_ERROR_STATUS then tells why (3: no MIDI).
    bool init();

    int setSendPhase(int enabled);
    int getSendPhase() const { return sendPhase; }
    // The user's switches for the clock and the notes: what the check boxes show and the
    // settings keep. They hold through silence pauses and engine restarts.
    bool getMidiClockEnabled() const { return midiClockEnabled; }
    bool getMidiNoteEnabled() const { return midiNoteEnabled; }
    // "Stop on silence" holds the clock and the notes while the input is quiet. The pause is
    // separate from the user's switches: it never changes them, and ending it brings back
    // exactly what the user has switched on (the clock with a Start at the next beat).
    void setSilencePause(bool paused);
    bool isSilencePaused() const { return silencePaused; }
    // What the engine runs: the user's switch, unless a silence pause holds it.
    bool midiClockInForce() const { return midiClockEnabled && !silencePaused; }
    bool midiNotesInForce() const { return midiNoteEnabled && !silencePaused; }
    // Puts the switches in force on a new engine instance, whose outputs all start off.
    void reapplyMidiSwitches();

    // Hold: the engine's grid runs on at the last tempo and phase while the tracker keeps
    // listening, and rejoins it gently when let go. In force while the user holds, or while
    // the input is quiet with "Stop on silence" off (the tracker guesses wildly on nothing).
    void setHold(bool on);
    bool isHoldOn() const { return holdOn; }
    // quietFor: how long the input has been quiet already; the hold goes back to the
    // tempo and phase of then, not to what the tracker made of the quiet meanwhile.
    void setSilenceHold(bool on, double quietFor = 0.0);
    bool isSilenceHeld() const { return silenceHold; }
    bool holdInForce() const { return holdOn || silenceHold; }
    // Stop now and Start again at the next beat, or at the next beat that opens a bar, so
    // that receivers realign; nothing while no clock runs.
    void resyncClock(MeterLevel at);

    // Where the level notes and the phase controllers go out (the engine's defaults until
    // set). The engine keeps it across restarts.
    struct MidiMap
    {
        int channel = 0;  // 0-based
        int notes[3] = {64, 65, 66};  // bar, beat, tatum
        int controllers[2] = {64, 65};  // bar, beat phase
        bool operator==(const MidiMap &other) const;
    };
    // False (nothing changed) for a value out of range.
    bool setMidiMap(const MidiMap &map);
    const MidiMap &getMidiMap() const { return midiMap; }

    // Other MIDI ports of the application go the output's way: JACK or ALSA.
    bool midiOutputUsesJack() const { return engine && tc_midi_output_uses_jack(engine); }

    bool selectMidiDev(int index);
    int getMidiDevIndex();
    // The MIDI port last opened, also while it is gone or its server is lost; empty when
    // none was.
    QString getMidiPortName();
    // A new list, owned by the caller, with the MIDI output port names in port order.
    QList<QString> *getMidiDevList();

    // Phase callbacks run on the engine's timer thread, not on the GUI thread. The bridge
    // keeps every registration and registers it again with each new engine instance.
    void RegisterPhaseCallback(MeterLevelID level, void *udata, void (*fn)(void *, double));
    void UnregisterPhaseCallback(void *udata);
    // kind 0: Note On (channel a, note b, velocity c); any other kind: Control Change.
    void SendMidiMsg(int kind, int a, int b, int c);
    double GetAntiDelay();
    void SetAntiDelay(double seconds);
    void SyncEffects();
    void changeHalfTime(double seconds);
    void changeMyyValues(double bar, double beat, double tatum);

    // Used by the audio layer around a device change: the engine's time base must start
    // together with the new stream. RunTempocore re-applies the user's state to the new
    // engine instance (callbacks, anti-delay, tracker settings, MIDI port).
    void StopTempocore();
    void RunTempocore();

    // What one poll reads from the engine, and what it emits from that. A value goes out
    // only when it differs from what the previous poll saw (a NaN always differs), so a poll
    // over a stopped or silent engine costs its listeners nothing.
    struct PollReading
    {
        double bar, beat, tatum;  // full phases
        double level;             // dB
        double nonBeatyness;
    };
    struct PollEmission
    {
        double barPhase, beatPhase, tatumPhase;  // fractional phases
        int level;                               // dB, truncated towards zero
        bool barMoved, beatMoved, tatumMoved;    // the phase differs from the previous poll's
        bool levelChanged;                       // level differs from the last one emitted
        bool nonBeatynessChanged;
        bool barTick, beatTick, tatumTick;       // entered a new whole number
    };
    // previous: the full phases of the previous poll; lastLevel: the level last emitted, none
    // before the first emission.
    static PollEmission evaluatePoll(const PollReading &now, const PollReading &previous, std::optional<int> lastLevel,
                                     double lastNonBeatyness);

    // The user's choices the bridge re-applies to every new engine instance.
    std::optional<double> getHalfTime() const { return halfTime; }
    std::optional<std::vector<double>> getMyyValues() const { return myyValues; }

    AudioInterface *getAudioInterface() const { return audio; }
    TempoCore_t *getEngine() const { return engine; }
    bool isPolling() const;
    MidiOutputState getMidiOutputState() const { return midiState; }
    // The text the window shows for a MIDI output state; empty for MidiOk.
    static QString midiStateMessage(MidiOutputState state, const QString &portName);

public slots:
    void startProcessing();
    void stopProcessing();
    void updateOutputs();
    void enableMidiClockOutput(int enabled);
    void enableMidiNoteOutput(int enabled);
    void sendMidiTestNote(QTempocore::MeterLevel lvl);
    // The bar or beat phase controller alone, for MIDI learn.
    void sendMidiTestController(QTempocore::MeterLevel lvl);
    // Runs once a second: notices a MIDI port that went away or came back, or a lost
    // audio server, and reconnects a port that is back.
    void checkMidiOutput();

signals:
    void nonBeatynessChange(double nbt);
    void bpmChange(double bpm);
    void bar(bool blink);
    void beat(bool blink);
    void tatum(bool blink);
    void barPhase(double phase);
    void beatPhase(double phase);
    void tatumPhase(double phase);
    void barFullPhase(double phase);
    void beatFullPhase(double phase);
    void tatumFullPhase(double phase);
    void audioLevelChange(int db);
    // Once at the end of every poll, changed or not: for listeners that count polls (the
    // silence logic counts how long a level has held).
    void polled();
    // The audio input could not be opened or started, or its stream stopped by itself
    // (the audio server went away). The text names the device and the reason.
    void audioProblem(const QString &message);
    // The MIDI output changed state; message is what the user should read (empty when
    // all is well again).
    void midiOutputStateChanged(int state, const QString &message);
    // Hold came into force or went out of it (the user's or the silence's).
    void holdChanged(bool inForce);

private:
    struct PhaseRegistration
    {
        MeterLevelID level;
        void *udata;
        void (*fn)(void *, double);
    };

    void reapplyToNewEngine();
    void reselectMidiPortByName();
    void applyMidiClock();
    void applyMidiNotes();
    void applyEngineSwitch(bool on, bool &engineOn, int (*engineSwitch)(TempoCore_t *, int));
    QString midiPortName(int index);

    AudioInterface *audio;
    int sendPhase;
    TempoCore_t *engine;
    bool midiClockEnabled;
    bool midiNoteEnabled;
    double nonBeatyness;
    double lastNonBeatyness;
    double lastBarPhase, lastBeatPhase, lastTatumPhase;
    QTimer *pollTimer;
    QTimer *midiCheckTimer;
    MidiOutputState midiState = MidiOk;
    std::optional<int> lastLevel;  // last emitted with audioLevelChange

    bool silencePaused = false;
    // What the engine was last told, so that it hears only changes: one Stop per stop, and
    // no Start re-armed by a switch that did not change.
    bool engineClockOn = false;
    bool engineNotesOn = false;

    // What belongs to one engine instance but must outlive it.
    std::vector<PhaseRegistration> phaseRegistrations;
    double antiDelay = 0.0;
    std::optional<double> halfTime;
    std::optional<std::vector<double>> myyValues;
    QString chosenMidiPort;

    bool holdOn = false;
    bool silenceHold = false;
    MidiMap midiMap;
    void applyHold(bool wasInForce, double lookback = 0.0);
};

#endif
