// Session: one run of Korvala without its windows. It owns the engine handle and the audio
// input and holds the user's switches that decide what is in force (MIDI clock and notes
// against the silence pause and solo, Hold against taps and silence); the engine handle
// keeps what it was told through every restart. On the GUI thread it turns the engine's
// polled state into signals every 30 ms and watches the MIDI output and the audio stream.
// Every window reaches the engine through it; the windows show and edit it, they never
// restart the engine themselves.
#ifndef KORVALA_SESSION_H
#define KORVALA_SESSION_H

#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <cstdarg>
#include <optional>
#include <vector>

#include "efektormodel.h"
#include "tempocore.h"

class AudioInterface;
class QTimer;

class Session : public QObject, public EfektorEngine
{
    Q_OBJECT

public:
    // The engine's MeterLevelID as a Qt enum: one order, bar, beat, tatum, everywhere.
    enum MeterLevel { Bar = METERLEVEL_BAR, Beat = METERLEVEL_BEAT, Tatum = METERLEVEL_TATUM };
    Q_ENUM(MeterLevel)

    // Period of the GUI-side poll of the phases and the input level.
    static constexpr int pollIntervalMs = 30;
    // How often the MIDI output is checked for a port that went or came back.
    static constexpr int midiCheckIntervalMs = 1000;

    // What became of the MIDI output (the engine's TC_MIDI_ values).
    // MidiNoPort: none is open and none was chosen that could come back.
    enum MidiOutputState {
        MidiOk = TC_MIDI_OK,
        MidiPortGone = TC_MIDI_PORT_GONE,
        MidiOutputLost = TC_MIDI_OUTPUT_LOST,
        MidiNoPort = TC_MIDI_OUTPUT_LOST + 1
    };

    Session();
    ~Session() override;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Creates the engine (first MIDI port) and the audio input, with the engine's log going
    // through this session, and starts the MIDI output's watch. False when the engine could
    // not start (the log tells why). Without any MIDI port the engine runs with MIDI off
    // (hasMidiPort false): audio, Link, transport and OSC work.
    bool init();
    bool startedWithoutMidiPort() const { return noMidiPortAtStart; }

    TempoCore_t *getEngine() const { return engine; }
    AudioInterface *getAudioInterface() const { return audio; }

    // The one way to change the audio input (list index, -1 the system's default): the
    // engine stops, the stream is reopened on the chosen device, a new engine instance
    // starts with it (its time base starts with the stream); the engine handle keeps every
    // switch through it.
    // The first call starts the engine the session was created with.
    void changeAudioDevice(int index);

    // The user's switches for the clock and the notes: what the check boxes show and the
    // settings keep. They hold through silence pauses and engine restarts.
    void enableMidiClockOutput(int enabled);
    void enableMidiNoteOutput(int enabled);
    bool getMidiClockEnabled() const { return midiClockEnabled; }
    bool getMidiNoteEnabled() const { return midiNoteEnabled; }
    // The phase controllers; 1 when there is no engine.
    int setSendPhase(int enabled);
    int getSendPhase() const { return sendPhase ? 1 : 0; }
    // "Stop on silence" holds the clock and the notes while the input is quiet. The pause is
    // separate from the user's switches: it never changes them, and ending it brings back
    // exactly what the user has switched on (the clock with a Start at the next beat).
    void setSilencePause(bool paused);
    bool isSilencePaused() const { return silencePaused; }
    // What the engine runs: the user's switch, unless a silence pause holds it.
    bool midiClockInForce() const { return midiClockEnabled && !silencePaused; }
    bool midiNotesInForce() const { return midiNoteEnabled && !silencePaused; }

    // Solo plays one efektor alone: the phase controllers and the notes are switched off
    // and the user's settings of both are given back when it ends. While solo lasts the
    // switches still take changes; ending solo puts back what it saved.
    void beginSolo();
    void endSolo();
    bool isSoloing() const { return soloing; }

    double getAntiDelay();
    void setAntiDelay(double seconds);
    void changeHalfTime(double seconds);
    void changeMyyValues(double bar, double beat, double tatum);
    std::optional<double> getHalfTime() const { return halfTime; }
    std::optional<std::vector<double>> getMyyValues() const;

    // Opens the MIDI output port `index` and keeps the choice for engine restarts. The
    // audio input is not touched.
    bool selectMidiDev(int index);
    int getMidiDevIndex();
    // The MIDI port last opened, also while it is gone or its server is lost; empty when
    // none was.
    QString getMidiPortName();
    // A new list, owned by the caller, with the MIDI output port names in port order.
    QList<QString> *getMidiDevList();
    // The port to take as soon as it is there (a saved choice whose port is missing now).
    void setWantedMidiPort(const QString &name);
    // While no port is open: opens the wanted port once it is listed. True when it did.
    bool takeWantedMidiPort();
    // A JACK server that answered only after the start (or again after it went away):
    // the engine's client is opened, and when the input in use is not one the user chose
    // on another API, the default input (the JACK one) is taken. Once a second is enough.
    void adoptLateJackServer();

    // The efektors' way to the engine. Phase callbacks run on the engine's timer thread and
    // send into the sink they are handed; the session keeps every registration and registers
    // it again with each new engine instance. sendMidi, for the GUI thread, goes straight to
    // the engine's MIDI output: kind 0 a Note On (channel, note, velocity), any other kind a
    // Control Change.
    void registerPhase(MeterLevelID level, void *userData, tc_phase_cb_fn fn) override;
    void unregisterPhase(void *userData) override;
    void sendMidi(int kind, int channel, int number, int value) override;

    // What one poll reads from the engine, and what it emits from that. A value goes out
    // only when it differs from what the previous poll saw (a NaN always differs), so a poll
    // over a stopped or silent engine costs its listeners nothing.
    struct PollReading
    {
        double bar, beat, tatum;  // full phases
        double level;             // dB, for the level meter
        double inputLevelDb;      // the same input level in dB, for the silence watch
    };
    struct PollEmission
    {
        double barPhase, beatPhase, tatumPhase;  // fractional phases
        int level;                               // dB, truncated towards zero
        bool barMoved, beatMoved, tatumMoved;    // the phase differs from the previous poll's
        bool levelChanged;                       // level differs from the last one emitted
        bool inputLevelDbChanged;
        bool barTick, beatTick, tatumTick;       // entered a new whole number
    };
    // previous: the full phases of the previous poll; lastLevel: the level last emitted, none
    // before the first emission.
    static PollEmission evaluatePoll(const PollReading &now, const PollReading &previous, std::optional<int> lastLevel,
                                     double lastInputLevelDb);

    bool isPolling() const;
    MidiOutputState getMidiOutputState() const { return midiState; }
    // The text the window shows for a MIDI output state; empty for MidiOk.
    static QString midiStateMessage(MidiOutputState state, const QString &portName);

    // The engine instance in use ends (its outputs stop) and a new one starts with every
    // switch put back. changeAudioDevice does both around the stream.
    void stopEngine();
    void runEngine();

    // Tempo outputs to other programs and machines: Link, JACK transport, OSC. The engine
    // handle keeps them through its restarts; the session keeps what the user chose. False
    // when the engine refused (no JACK server for the transport).
    bool setLinkEnabled(bool on);
    bool getLinkEnabled() const { return linkEnabled; }
    int getLinkPeers() const;
    bool setJackTransportEnabled(bool on);
    bool getJackTransportEnabled() const { return jackTransportEnabled; }
    // Whether the engine's JACK client runs (no client is opened to find out).
    bool jackServerRunning() const;
    // Empty: off. A bad "host:port" is refused (false, the reason in *why) and the target
    // in use stays.
    bool setOscTarget(const QString &target, QString *why = nullptr);
    QString getOscTarget() const { return oscTarget; }
    // The saved target at start. One that cannot be used is refused as by setOscTarget but
    // kept as the target to save, until a target is set.
    bool restoreOscTarget(const QString &saved, QString *why = nullptr);
    // What the settings keep: the target in use, or the saved one that could not be used.
    QString getSavedOscTarget() const { return unusableOscTarget.isEmpty() ? oscTarget : unusableOscTarget; }
    // Empty when target is empty or usable, otherwise the reason.
    static QString oscTargetProblem(const QString &target);

    // Hold: the engine's grid runs on at the last tempo and phase while the tracker keeps
    // listening, and rejoins it gently when let go. In force while the user holds, or while
    // the input is quiet with "Stop on silence" off (the tracker guesses wildly on nothing).
    // The engine keeps it across its restarts.
    void setHold(bool on);
    bool isHoldOn() const { return holdOn; }
    // quietFor: how long the input has been quiet already; the hold goes back to the
    // tempo and phase of then, not to what the tracker made of the quiet meanwhile.
    void setSilenceHold(bool on, double quietFor = 0.0);
    bool isSilenceHeld() const { return silenceHold; }
    bool holdInForce() const { return holdOn || silenceHold; }

    // A tap of the performer's, secondsAgo before now (what its message took to get here).
    // From a run's second tap the grid takes the tracker's level nearest the tapped beat;
    // when none is near, the taps' own tempo and phase, with Hold on as if the user had
    // pressed it (letting Hold go returns to the tracker). A later tap that finds a level
    // lets go the hold the taps put on. Returns the TapLevel (tapratio.h) in force.
    int tap(double secondsAgo = 0.0);
    // The taps' level ends (the tempo range changed), with the hold they put on.
    void endTap();
    int tapLevel() const { return engine ? tc_get_tap_level(engine) : TAPLEVEL_NONE; }
    // Whether the tracker has a steady beat (a ConfidenceState); listening without an engine.
    int confidence() const { return engine ? tc_get_confidence(engine) : CONFIDENCE_LISTENING; }

    // Where the level notes and the phase controllers go out (the engine's defaults until
    // set). The engine keeps it across restarts.
    struct MidiMap
    {
        int channel = 0;                // 0-based
        int notes[3] = {64, 65, 66};    // bar, beat, tatum
        int controllers[2] = {64, 65};  // bar, beat phase
        bool operator==(const MidiMap &other) const;
    };
    // False (nothing changed) for a value out of range.
    bool setMidiMap(const MidiMap &map);
    const MidiMap &getMidiMap() const { return midiMap; }

    // Other MIDI ports of the application go the output's way: JACK or ALSA.
    bool midiOutputUsesJack() const { return engine && tc_midi_output_uses_jack(engine); }

    // Prefix of the engine's lines on standard error.
    static constexpr const char *logPrefix = "tempocore: ";

public slots:
    void startProcessing();
    void stopProcessing();
    void updateOutputs();
    void sendMidiTestNote(MeterLevel lvl);
    // The bar or beat phase controller alone, for MIDI learn.
    void sendMidiTestController(MeterLevel lvl);
    // Stop now and Start again at the next beat, or at the next beat that opens a bar, so
    // that receivers realign; nothing while no clock runs.
    void resyncClock(MeterLevel at);
    // Runs once a second: notices a MIDI port that went away or came back, or a lost
    // audio server, and reconnects a port that is back.
    void checkMidiOutput();

signals:
    // The input level in dB changed (unrounded; audioLevelChange has it in whole dB).
    void inputLevelDbChange(double db);
    // The engine's tempo (the grid's, which the MIDI clock and every tempo output carry)
    // changed since the previous poll; NaN or 0 before there is one.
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
    // The MIDI output changed state; message is what the user should read (empty when
    // all is well again).
    void midiOutputStateChanged(int state, const QString &message);
    // The audio input could not be opened or started, or its stream stopped by itself
    // (the audio server went away). The text names the device and the reason.
    void audioProblem(const QString &message);
    // An engine line meant for the user (error level), delivered on the GUI thread.
    void engineError(const QString &message);
    // Solo began or ended and switched the phase controllers and the notes: the views of
    // those switches show them anew.
    void soloSwitched();
    // Hold came into force or went out of it (the user's or the silence's).
    void holdChanged(bool inForce);
    // The audio server stopped running its cycles for over a second (message says so), or
    // runs again (empty message).
    void audioServerStalled(bool stalled, const QString &message);

private:

    static void logFromEngine(int level, void *self, const char *fmt, va_list args);
    // What the poll keeps per engine instance starts again with a new one.
    void engineRestarted();
    void startNewInstance();
    void applyMidiClock();
    void applyMidiNotes();
    void applyHold(bool wasInForce, double lookback = 0.0);
    void applyEngineSwitch(bool on, int (*engineState)(TempoCore_t *), int (*engineSwitch)(TempoCore_t *, int));
    void onAudioEvent(int event, const QString &message);
    QString midiPortName(int index);

    TempoCore_t *engine = nullptr;
    AudioInterface *audio = nullptr;
    // The engine ran with a stream at least once: a device change restarts it.
    bool engineStarted = false;
    bool noMidiPortAtStart = false;
    // The list index last given to changeAudioDevice (-1: the default input).
    int chosenAudioDevice = -1;

    // The user's switches.
    bool midiClockEnabled = false;
    bool midiNoteEnabled = false;
    bool sendPhase = false;
    bool silencePaused = false;
    double antiDelay = 0.0;
    std::optional<double> halfTime;
    std::optional<std::array<double, 3>> tempoRange;  // bar, beat, tatum prior periods
    QString chosenMidiPort;
    bool holdOn = false;
    bool silenceHold = false;
    // holdOn was put on by taps that found no level.
    bool holdByTap = false;
    MidiMap midiMap;
    bool linkEnabled = false;
    bool jackTransportEnabled = false;
    QString oscTarget;
    QString unusableOscTarget;

    // Solo's copy of the switches it turned off.
    bool soloing = false;
    bool sendPhaseBeforeSolo = false;
    bool midiNotesBeforeSolo = false;

    // The poll's view of the engine.
    double inputLevelDb;
    double lastInputLevelDb;
    double lastBarPhase, lastBeatPhase, lastTatumPhase;
    QTimer *pollTimer;
    QTimer *midiCheckTimer;
    MidiOutputState midiState = MidiOk;
    std::optional<int> lastLevel;  // last emitted with audioLevelChange
    double lastBpm = 0.0;          // last emitted with bpmChange
};

#endif
