#ifndef KORVALA_EFEKTORMODEL_H
#define KORVALA_EFEKTORMODEL_H

#include "tempocore.h"

#include <QByteArray>
#include <QString>

#include <functional>

class QTextStream;

// What an efektor needs from the engine: phase callbacks on the timer thread, which write
// their messages into the sink the engine hands them (tc_sink_send), and a way to send a
// MIDI message from the GUI thread. The application implements it over its session; a model
// without one (a test, the fuzz target) registers nothing and sends nothing.
class EfektorEngine
{
public:
    virtual ~EfektorEngine() = default;
    virtual void registerPhase(MeterLevelID level, void *userData, tc_phase_cb_fn fn) = 0;
    // When it returns, the callback of userData is not running and does not run again.
    virtual void unregisterPhase(void *userData) = 0;
    // kind 0: Note On, otherwise Control Change. GUI thread only.
    virtual void sendMidi(int kind, int channel, int number, int value) = 0;
};

class EfektorModel;

// A setting the user edits on the GUI thread. Every change hands the model's settings to
// the timer thread as one snapshot (EfektorModel::publishSettings): the timer thread never
// reads a Setting, so it never sees half of an edit.
template <class T>
class Setting
{
public:
    Setting(EfektorModel *owner, T initial) : owner(owner), value(initial) {}
    Setting(const Setting &) = delete;
    Setting &operator=(const Setting &) = delete;
    inline Setting &operator=(T v);
    operator T() const { return value; }
    T load() const { return value; }

private:
    EfektorModel *const owner;
    T value;
};

// What every kind's messages carry, as the timer thread sees it in one snapshot.
struct MessageSettings
{
    bool enabled = false;
    int channel = 0;
    bool controllerMode = false;
    int messageNumber = 0;
};

// The settings and timer-thread state of one efektor, and its project record.
//
// Threads: updatePhase and sendMessages run on the engine's timer thread (through phaseReceiver,
// with the model as user data); everything else runs on the GUI thread. The timer thread
// reads the settings only as the snapshot the GUI thread last published (a TripleBuffer of
// the kind's); what it writes for the GUI to show (a value, a step, a phase) is atomic.
//
// Registration: a model is plain data until its scene is entered (unpark): only then does a
// phase-driven kind register its callback, and leaving the scene (park) or destroying the
// model unregisters it.
class EfektorModel
{
public:
    // Type codes, written in front of every record of a project file.
    enum Type { FunctionType = 0, StepType = 1, CurveType = 2, InitType = 3, TypeCount = 4 };

    EfektorModel(int type, EfektorEngine *engine);
    virtual ~EfektorModel();
    EfektorModel(const EfektorModel &) = delete;
    EfektorModel &operator=(const EfektorModel &) = delete;

    // The phase callback: updatePhase, then sendMessages into the round's sink.
    static void phaseReceiver(void *userData, double phase, tc_sink *out);

    virtual void setWasEnabled();
    // The note or controller number its messages carry (an init efektor keeps its own).
    virtual int outputNumber() const;
    virtual void sync();
    // Timer thread: updatePhase takes the latest settings snapshot, sendMessages uses the same one.
    virtual void updatePhase(double phase);
    virtual void sendMessages(tc_sink *out);
    // Sent when the model's scene becomes current.
    virtual void sceneChange();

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
    // wasEnabled until the scene is entered again. park unregisters the phase callback,
    // unpark (the scene is entered, or a model joins the current scene) registers it.
    void park();
    void unpark();
    bool isParked() const { return parked; }
    // Whether the phase callback is registered with the engine.
    bool isRegistered() const { return registered; }

    // Hands the settings to the timer thread as one snapshot. Called by every change of a
    // Setting; inside a SettingsBatch once, at its end.
    void publishSettings();
    // The enabled state a record keeps: the user's choice, not the silenced flag.
    bool recordedEnabled(bool ownFlag) const { return parked ? wasEnabled : ownFlag; }

    const int efektorType;
    QString title;
    int x = 0;   // window position, kept in the record
    int y = 0;
    Setting<int> channel{this, 0};             // MIDI channel 0..15
    Setting<bool> controllerMode{this, false}; // true: Control Change, false: Note On
    Setting<int> messageNumber{this, 0};       // controller or note number 0..127
    int reserved1 = 0;                         // carried by the step record only
    int reserved2 = 0;
    bool wasEnabled = false;
    Setting<bool> enabled{this, false};        // messages go out only while set

    // Set by a window: beforeWrite copies what the window holds (title, position) into
    // the model before a record is written; enabledChanged shows a change of the enabled
    // switch the window did not make itself (solo, scenes). GUI thread only.
    std::function<void()> beforeWrite;
    std::function<void()> enabledChanged;

protected:
    // Changes made while one lives reach the timer thread together, when the last ends.
    class SettingsBatch
    {
    public:
        explicit SettingsBatch(EfektorModel &model);
        ~SettingsBatch();
        SettingsBatch(const SettingsBatch &) = delete;
        SettingsBatch &operator=(const SettingsBatch &) = delete;

    private:
        EfektorModel &model;
    };

    virtual void writeRecord(QTextStream *stream) = 0;
    // The kind's snapshot of every setting its timer-thread work reads, from the Settings.
    virtual void writeSnapshot() {}
    MessageSettings messageSettings() const;
    // The level a phase-driven kind's callback runs at; -1 for a kind without one.
    virtual int phaseLevel() const { return -1; }
    // Called just before the phase callback is registered.
    virtual void registering() {}
    // After a change of phaseLevel: a registered model moves its callback there.
    void phaseLevelChanged();
    // For read: the record's enabled state, unless settings are applied to a parked model,
    // whose record state waits in wasEnabled until its scene is entered. True when taken.
    bool keepParked(bool recordEnabled);
    // Ends the model's phase callbacks: when it returns, no round of the timer thread is
    // inside phaseReceiver for this model, and none starts again. The destructor of every
    // kind that registers calls it first, before any of its own members is destroyed (the
    // base destructor would come too late: the timer thread would call into a half-gone
    // object).
    void stopPhaseCallbacks();
    // Timer thread: a message with the snapshot's channel and kind into the round's sink.
    static void send(tc_sink *out, const MessageSettings &message, int number, int value);
    // GUI thread: at once, with the settings as they stand.
    void sendNow(int kind, int number, int value);

    EfektorEngine *engine;
    // While settings() or applySettings() runs: writeRecord and read leave out, and keep,
    // what is no setting.
    bool settingsOnly = false;

private:
    void registerPhaseCallback();

    bool parked = false;
    bool registered = false;
    int batchDepth = 0;
    bool publishPending = false;
};

template <class T>
Setting<T> &Setting<T>::operator=(T v)
{
    value = v;
    owner->publishSettings();
    return *this;
}

#endif
