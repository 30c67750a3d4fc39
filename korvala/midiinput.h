// MidiInput: the footswitch port. Program Change n selects scene n + 1 (n < 16); five
// actions are each bound to one message (a controller pressed down, value 64 or more, or
// a Note On), learned from the next such message that arrives. RtMidi calls in on its own
// thread; every message crosses to the GUI thread through a queued signal, so nothing of
// the input ever waits on (or for) the engine. QtCore only.
#ifndef MIDIINPUT_H
#define MIDIINPUT_H

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <vector>

class RtMidiIn;

class MidiInput : public QObject
{
    Q_OBJECT

public:
    enum Action { ToggleClock = 0, Resync = 1, Hold = 2, TempoRange = 3, Tap = 4 };
    Q_ENUM(Action)
    static constexpr int ActionCount = 5;
    static constexpr int SceneCount = 16;

    // useJack: the JACK API, as the MIDI output uses; else ALSA.
    explicit MidiInput(bool useJack, QObject *parent = nullptr);
    ~MidiInput() override;

    // The ports one can read a pedal from, in RtMidi's order, less this program's own.
    QStringList portNames();
    // Opens the named port (empty: closes the input). False, with the input closed, when
    // there is no such port or it cannot be opened.
    bool open(const QString &name);
    QString openPortName() const { return portName; }

    // The next pedal message becomes the action's; another learn replaces a pending one.
    void learn(Action action);
    bool isLearning() const { return learning >= 0; }
    void cancelLearning() { learning = -1; }
    // A message's binding key (0: none), and how the window shows it.
    int binding(Action action) const { return bindings[action]; }
    void setBindings(const QVector<int> &keys);
    QVector<int> allBindings() const { return bindings; }
    static QString describe(int key);
    // How long ago the message of the latest triggered action arrived, in seconds: the time
    // it waited for this thread (a tap is meant for when the pedal went down).
    double secondsSinceTrigger() const;

signals:
    // On RtMidi's thread, queued to this object's thread.
    // receivedAt: the monotonic clock's seconds when RtMidi handed the message over.
    void received(int status, int data1, int data2, double receivedAt);
    void programChange(int program);
    void triggered(MidiInput::Action action);
    void learned(MidiInput::Action action, int key);

private slots:
    void handle(int status, int data1, int data2, double receivedAt);

private:
    static void incoming(double delta, std::vector<unsigned char> *message, void *self);
    void close();
    QStringList allPortNames();

    bool jack;
    std::unique_ptr<RtMidiIn> input;
    QString portName;
    QVector<int> bindings;
    int learning = -1;
    double triggeredAt = 0.0;
};

#endif
