#include "midiinput.h"

#include <rtmidi/RtMidi.h>

#include <QtGlobal>

#include <chrono>

namespace {

const char *const clientName = "Korvala footswitch";

// Every MIDI client of this program is named "Korvala ..." (the output, this input, the
// transport): a pedal port of one of them would feed the program its own messages.
bool isOwnPort(const QString &portName)
{
    return portName.section(QLatin1Char(':'), 0, 0).startsWith(QLatin1String("Korvala"));
}

// A pedal press: a controller going to 64 or more, or a Note On; its key names channel
// and number. Releases and everything else give 0.
double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A pedal press: a controller going to 64 or more, or a Note On; its key names channel
// and number. Releases and everything else give 0.
int pressKey(int status, int data1, int data2)
{
    // The low four bits of the status are the channel. Controller 64 on the first channel gives
    // 176 * 256 + 64 = 45120; a Note On with velocity 0 is a release.
    const int kind = status & 0xF0;
    if ((kind == 0xB0 && data2 >= 64) || (kind == 0x90 && data2 > 0))
        return status << 8 | data1;
    return 0;
}

}  // namespace

MidiInput::MidiInput(bool useJack, QObject *parent)
    : QObject(parent), jack(useJack), bindings(ActionCount, 0)
{
    connect(this, &MidiInput::received, this, &MidiInput::handle, Qt::QueuedConnection);
}

MidiInput::~MidiInput()
{
    close();
}

QStringList MidiInput::portNames()
{
    QStringList names = allPortNames();
    names.removeIf(isOwnPort);
    return names;
}

QStringList MidiInput::allPortNames()
{
    QStringList names;
    try {
        RtMidiIn probe(jack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA, clientName);
        for (unsigned i = 0; i < probe.getPortCount(); ++i)
            names.append(QString::fromStdString(probe.getPortName(i)));
    } catch (RtMidiError &e) {
        qWarning("MIDI input: no port list: %s", e.getMessage().c_str());
    }
    return names;
}

bool MidiInput::open(const QString &name)
{
    close();
    if (name.isEmpty())
        return true;
    const int index = allPortNames().indexOf(name);
    if (index < 0 || isOwnPort(name)) {
        qWarning("MIDI input: no port \"%s\"", qPrintable(name));
        return false;
    }
    try {
        input = std::make_unique<RtMidiIn>(jack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA, clientName);
        input->ignoreTypes(true, true, true);  // no SysEx, timing or active sensing
        input->setCallback(&MidiInput::incoming, this);
        input->openPort(static_cast<unsigned>(index), "footswitch");
    } catch (RtMidiError &e) {
        qWarning("MIDI input: opening \"%s\" failed: %s", qPrintable(name), e.getMessage().c_str());
        close();
        return false;
    }
    portName = name;
    return true;
}

void MidiInput::close()
{
    if (input) {
        try {
            input->cancelCallback();
            input->closePort();
        } catch (RtMidiError &) {
            // Closing what went away already: nothing left to do.
        }
        input.reset();
    }
    portName.clear();
}

// RtMidi's thread: only the queued signal, never a call into the window or the engine.
void MidiInput::incoming(double, std::vector<unsigned char> *message, void *self)
{
    if (!message || message->empty())
        return;
    const int status = (*message)[0];
    const int data1 = message->size() > 1 ? (*message)[1] : 0;
    const int data2 = message->size() > 2 ? (*message)[2] : 0;
    emit static_cast<MidiInput *>(self)->received(status, data1, data2, monotonicSeconds());
}

void MidiInput::learn(Action action)
{
    learning = action;
}

void MidiInput::setBindings(const QVector<int> &keys)
{
    // A short list leaves the remaining actions unbound and extra keys are ignored, so handle()
    // can index by any action.
    for (int a = 0; a < ActionCount; ++a)
        bindings[a] = a < keys.size() ? keys[a] : 0;
}

double MidiInput::secondsSinceTrigger() const
{
    return qMax(0.0, monotonicSeconds() - triggeredAt);
}

void MidiInput::handle(int status, int data1, int data2, double receivedAt)
{
    if ((status & 0xF0) == 0xC0) {
        if (data1 < SceneCount)
            emit programChange(data1);
        return;
    }
    const int key = pressKey(status, data1, data2);
    if (key == 0)
        return;
    if (learning >= 0) {
        const auto action = static_cast<Action>(learning);
        learning = -1;
        // One message, one action: the pedal moves over from any other binding.
        for (int &other : bindings)
            if (other == key)
                other = 0;
        bindings[action] = key;
        emit learned(action, key);
        return;
    }
    triggeredAt = receivedAt;
    for (int a = 0; a < ActionCount; ++a)
        if (bindings[a] == key)
            emit triggered(static_cast<Action>(a));
}

QString MidiInput::describe(int key)
{
    if (key == 0)
        return tr("none");
    // Undoes pressKey(): 45120 splits into status 176 and number 64, shown as "CC 64, ch 1".
    const int status = key >> 8, number = key & 0x7F, channel = (status & 0x0F) + 1;
    return (status & 0xF0) == 0xB0 ? tr("CC %1, ch %2").arg(number).arg(channel)
                                   : tr("note %1, ch %2").arg(number).arg(channel);
}
