#include "apprig.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <regex>
#include <stdexcept>

#include "audiointerface.h"
#include "session.h"

namespace apptest {

bool waitFor(const std::function<bool()> &done, double seconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // Asks once more after the deadline, so the result reflects the condition at return and
        // not just the elapsed time.
        if (clock.elapsed() > seconds * 1000)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

void spin(double seconds)
{
    waitFor([] { return false; }, seconds);
}

std::vector<std::string> streamInputPorts()
{
    std::vector<std::string> ports = rig::findPorts("^Korvala[^:]*:in_[0-9]+$", true);
    // Compares the channel numbers as integers: as text, in_10 would sort before in_2 and the
    // index into the list would no longer be the channel.
    auto number = [](const std::string &port) { return std::stoi(port.substr(port.rfind('_') + 1)); };
    std::sort(ports.begin(), ports.end(),
              [&](const std::string &a, const std::string &b) { return number(a) < number(b); });
    return ports;
}

void feedStream(rig::JackPlayer &player, int channel)
{
    std::vector<std::string> ports;
    waitFor([&] {
        ports = streamInputPorts();
        return static_cast<int>(ports.size()) > channel;
    }, 5);
    // The wait may have timed out, and the index below would then run past the end.
    if (static_cast<int>(ports.size()) <= channel)
        throw std::runtime_error("the open stream has no input port for channel " + std::to_string(channel));
    player.connectTo(ports[channel]);
}

bool switchMidiEventsOn(QWidget *mainWindow)
{
    auto *notes = mainWindow->findChild<QCheckBox *>(QStringLiteral("midiNoteEnable"));
    if (!notes)
        return false;
    if (!notes->isChecked())
        notes->click();
    return notes->isChecked();
}

std::vector<float> constant(float value, double seconds)
{
    return std::vector<float>(static_cast<std::size_t>(seconds * rig::kSampleRate), value);
}

int countStatus(const std::vector<rig::MidiMessage> &messages, std::uint8_t status)
{
    return static_cast<int>(std::count_if(messages.begin(), messages.end(), [status](const rig::MidiMessage &m) {
        return !m.bytes.empty() && m.bytes[0] == status;
    }));
}

std::vector<double> clockTimes(const std::vector<rig::MidiMessage> &messages)
{
    std::vector<double> times;
    for (const rig::MidiMessage &m : messages)
        if (!m.bytes.empty() && m.bytes[0] == midiClock)
            times.push_back(m.seconds);
    return times;
}

int countNoteOn(const std::vector<rig::MidiMessage> &messages, int note)
{
    return static_cast<int>(std::count_if(messages.begin(), messages.end(), [note](const rig::MidiMessage &m) {
        return m.bytes.size() == 3 && m.bytes[0] == 0x90 && m.bytes[1] == note && m.bytes[2] > 0;
    }));
}

EngineRig::EngineRig(int sampleRate, int periodFrames)
    : server(std::make_unique<rig::JackServer>(sampleRate, periodFrames)), monitor(std::make_unique<rig::MidiMonitor>())
{
}

EngineRig::~EngineRig()
{
    // The bridge goes before the ports and the server it runs on. After releaseBridge() core is
    // empty, so the new owner has to delete the bridge before this point.
    core.reset();
    players.clear();
    monitor.reset();
    server.reset();
}

rig::JackPlayer &EngineRig::makePlayer(const std::string &name)
{
    // Held by pointer, so references returned earlier stay valid when the vector grows.
    players.push_back(std::make_unique<rig::JackPlayer>(name));
    return *players.back();
}

bool EngineRig::start()
{
    core = std::make_unique<Session>();
    latest = core.get();
    return core->init();
}

bool EngineRig::startOnClickTrack(double bpm, double seconds)
{
    rig::JackPlayer &clicks = makePlayer("clicks");
    if (!start())
        return false;
    // The stream has to be open before feedStream(), which throws when no port turns up within 5
    // s.
    latest->changeAudioDevice(-1);
    feedStream(clicks);
    clicks.play(rig::clickTrack(bpm, seconds).samples);
    return true;
}

int EngineRig::deviceIndex(const QString &name) const
{
    return latest->getAudioInterface()->getAudioDevList()->indexOf(name);
}

} // namespace apptest
