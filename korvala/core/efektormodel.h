#ifndef KORVALA_EFEKTORMODEL_H
#define KORVALA_EFEKTORMODEL_H

#include "tempocore.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>

class QTextStream;

// What an efektor needs from the engine: phase callbacks on the timer thread and a way
// to send a MIDI message. The application implements it over its session; a model
// without one (a test, the fuzz target) registers nothing and sends nothing.
class EfektorEngine
{
public:
    virtual ~EfektorEngine() = default;
    virtual void registerPhase(MeterLevelID level, void *userData, tc_phase_cb_fn fn) = 0;
    virtual void unregisterPhase(void *userData) = 0;
    // kind 0: Note On, otherwise Control Change. Called from the timer thread and the GUI thread.
    virtual void sendMidi(int kind, int channel, int number, int value) = 0;
};

// The settings and timer-thread state of one efektor, and its project record.
//
// Threads: Update and SendMsgs run on the engine's timer thread (through PhaseReceiver,
// with the model as user data); everything else runs on the GUI thread. Every scalar the
// timer thread reads while the GUI thread may write it is a std::atomic.
class EfektorModel
{
public:
    // Type codes, written in front of every record of a project file.
    enum Type { FunctionType = 0, StepType = 1, CurveType = 2, InitType = 3, TypeCount = 4 };

    EfektorModel(int type, EfektorEngine *engine);
    virtual ~EfektorModel();
    EfektorModel(const EfektorModel &) = delete;
    EfektorModel &operator=(const EfektorModel &) = delete;

    static void PhaseReceiver(void *userData, double phase);

    virtual void SetWasEnabled();
    virtual int MessageNumber() const;
    virtual void Sync();
    virtual void Update(double phase);
    virtual void SendMsgs();
    // Sent when the model's scene becomes current.
    virtual void SceneChange();

    // The record of the project file, from the line behind the block's scene index.
    // read leaves the stream's status set when the record cannot be used.
    void write(QTextStream *stream);
    virtual void read(QTextStream *stream) = 0;

    // What an undo step keeps of the efektor: its record less what is no setting of the
    // user's (the window's place, a function's remembered place, a curve's play position),
    // with a curve's nodes exact rather than in pixels of its editor, so that neither the
    // timer thread's work nor a window's size or place makes a change of settings.
    // applySettings puts such a text (from the line behind the type code) back into this
    // model in place: the place stays, and a parked model stays silent.
    QByteArray settings();
    void applySettings(QTextStream *stream);

    // The user's enabled switch; the step and phase kinds read it on the timer thread.
    virtual bool isEnabled() const { return enabled.load(); }
    virtual void setEnabled(bool on);

    // Parked: silenced while its scene is not current, with the user's choice kept in
    // wasEnabled until the scene is entered again.
    void park();
    void unpark();
    bool isParked() const { return parked; }
    // The enabled state a record keeps: the user's choice, not the silenced flag.
    bool recordedEnabled(bool ownFlag) const { return parked ? wasEnabled : ownFlag; }

    const int efektorType;
    QString title;
    int x = 0;   // window position, kept in the record
    int y = 0;
    std::atomic<int> channel{0};             // MIDI channel 0..15
    std::atomic<bool> controllerMode{false}; // true: Control Change, false: Note On
    std::atomic<int> messageNumber{0};       // controller or note number 0..127
    int reserved1 = 0;                       // carried by the step record only
    int reserved2 = 0;
    bool wasEnabled = false;
    std::atomic<bool> enabled{false};        // messages go out only while set

    // Set by a window: beforeWrite copies what the window holds (title, position) into
    // the model before a record is written; enabledChanged shows a change of the enabled
    // switch the window did not make itself (solo, scenes). GUI thread only.
    std::function<void()> beforeWrite;
    std::function<void()> enabledChanged;

protected:
    virtual void writeRecord(QTextStream *stream) = 0;
    // For read: the record's enabled state, unless settings are applied to a parked model,
    // whose record state waits in wasEnabled until its scene is entered. True when taken.
    bool keepParked(bool recordEnabled);
    // Registers last in a constructor, once everything the callback reads is built.
    void registerAt(MeterLevelID level);
    // Ends the model's phase callbacks: when it returns, no round of the timer thread is
    // inside PhaseReceiver for this model, and none starts again. The destructor of every
    // kind that registers calls it first, before any of its own members is destroyed (the
    // base destructor would come too late: the timer thread would call into a half-gone
    // object).
    void stopPhaseCallbacks();
    void send(int kind, int number, int value);

    EfektorEngine *engine;
    // While settings() or applySettings() runs: writeRecord and read leave out, and keep,
    // what is no setting.
    bool settingsOnly = false;

private:
    bool parked = false;
};

#endif
