#ifndef EFEKTOR_H
#define EFEKTOR_H

#include <QDialog>

#include <atomic>

class QKeyEvent;
class QTextStream;
class QTempocore;

// Common base of the MIDI efektor kinds. Every efektor is its own non-modal
// window, owned by the efektor list, and reached by the engine's timer thread
// through PhaseReceiver.
//
// Threads: Update and SendMsgs run on the engine's timer thread; everything
// else runs on the GUI thread. Every scalar the timer thread reads while a GUI
// slot may write it is a std::atomic, so the timer thread sees either the old
// or the new value and never a torn one.
class Efektor : public QDialog
{
    Q_OBJECT

public:
    // Type codes, written in front of every record of a project file.
    enum Type { FunctionType = 0, StepType = 1, CurveType = 2, InitType = 3, TypeCount = 4 };

    Efektor(int type, QWidget *parent);
    ~Efektor() override;

    // Registered with the engine bridge by every phase-driven kind, with the
    // efektor as userData. Runs on the timer thread.
    static void PhaseReceiver(void *userData, double phase);

    std::atomic<int> channel{0};             // MIDI channel 0..15
    std::atomic<bool> controllerMode{false}; // true: Control Change, false: Note On
    std::atomic<int> messageNumber{0};       // controller or note number 0..127
    const int efektorType;
    int reserved1 = 0;                       // carried by the step record only
    int reserved2 = 0;
    bool wasEnabled = false;                 // enabled state when the scene was left or solo began
    std::atomic<double> previousPhase{0.0};  // phase bookkeeping of the curve kind
    std::atomic<double> currentPhase{0.0};
    std::atomic<double> position{0.0};
    std::atomic<double> phaseOffset{0.0};
    std::atomic<bool> enabled{false};        // messages go out only while set

    // Driven by the efektor list alike for every kind; the base does nothing.
    virtual void SetWasEnabled();
    virtual int MessageNumber();
    virtual void Sync();
    virtual void Update(double phase);
    virtual void SendMsgs();

    // The list parks the efektors of every scene but the current one: silenced,
    // with the user's enabled choice kept in wasEnabled until their scene is
    // entered again. Unparking re-enables the efektor when wasEnabled is set.
    void park();
    void unpark();
    // The enabled state a project record keeps: the user's choice, which for a
    // parked efektor is wasEnabled rather than its own silenced flag.
    bool recordedEnabled(bool ownFlag) const { return parked ? wasEnabled : ownFlag; }

public slots:
    // Kinds override these as plain virtual functions (without "slots"), so that
    // connecting the window's check box by name connects it once.
    virtual void on_enabledCheckBox_clicked(bool checked);
    virtual void SaveData(QTextStream *save_stream);
    virtual void UpdateFixtureGroups();
    virtual void SceneChange();

protected:
    // Hands every key press to the efektor list, which toggles solo on S and
    // ignores the rest, so Escape never closes an efektor window.
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool parked = false;
};

#endif // EFEKTOR_H
