// QTempocore: the Qt bridge over the engine, a Session that turns the engine's polled state
// into signals every 30 ms on the GUI thread and watches the MIDI output and the audio
// stream. Every window reaches the engine through it.
#ifndef QTEMPOCORE_H
#define QTEMPOCORE_H

#include <QList>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

#include "session.h"
#include "tempocore.h"

class QTimer;

class QTempocore : public Session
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
    // MidiNoPort: none is open and none was chosen that could come back.
    enum MidiOutputState {
        MidiOk = TC_MIDI_OK,
        MidiPortGone = TC_MIDI_PORT_GONE,
        MidiOutputLost = TC_MIDI_OUTPUT_LOST,
        MidiNoPort = TC_MIDI_OUTPUT_LOST + 1
    };

    QTempocore();
    ~QTempocore() override;

    // The session's start, and the MIDI output's watch once the engine runs.
    bool init();

    // The session's efektor path under the names the windows have always used.
    void RegisterPhaseCallback(MeterLevelID level, void *udata, void (*fn)(void *, double))
    {
        registerPhase(level, udata, fn);
    }
    void UnregisterPhaseCallback(void *udata) { unregisterPhase(udata); }
    // kind 0: Note On (channel a, note b, velocity c); any other kind: Control Change.
    void SendMidiMsg(int kind, int a, int b, int c) { sendMidi(kind, a, b, c); }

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

    bool isPolling() const;
    MidiOutputState getMidiOutputState() const { return midiState; }
    // The text the window shows for a MIDI output state; empty for MidiOk.
    static QString midiStateMessage(MidiOutputState state, const QString &portName);

public slots:
    void startProcessing();
    void stopProcessing();
    void updateOutputs();
    void sendMidiTestNote(QTempocore::MeterLevel lvl);
    // The bar or beat phase controller alone, for MIDI learn.
    void sendMidiTestController(QTempocore::MeterLevel lvl);
    // Stop now and Start again at the next beat, or at the next beat that opens a bar, so
    // that receivers realign; nothing while no clock runs.
    void resyncClock(QTempocore::MeterLevel at);
    // Runs once a second: notices a MIDI port that went away or came back, or a lost
    // audio server, and reconnects a port that is back.
    void checkMidiOutput();

signals:
    void nonBeatynessChange(double nbt);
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

protected:
    void engineRestarted() override;

private:
    double nonBeatyness;
    double lastNonBeatyness;
    double lastBarPhase, lastBeatPhase, lastTatumPhase;
    QTimer *pollTimer;
    QTimer *midiCheckTimer;
    MidiOutputState midiState = MidiOk;
    std::optional<int> lastLevel;  // last emitted with audioLevelChange
    double lastBpm = 0.0;          // last emitted with bpmChange
};

#endif
