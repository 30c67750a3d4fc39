#include "session.h"

#include <QMetaObject>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "audiointerface.h"
#include "console.h"

Session::Session() : QObject(nullptr) {}

Session::~Session()
{
    // The stream stops first, so that no audio block reaches a closed engine; it is closed
    // only after the engine, whose timer thread reads the stream clock until it ends.
    if (audio)
        audio->haltStream();
    if (engine)
        tc_close(engine);
    engine = nullptr;
    // No engine thread is left to log through this object.
    if (tc_logmsg_handler_udata == this) {
        tc_logmsg_handler = nullptr;
        tc_logmsg_handler_udata = nullptr;
    }
    delete audio;
    audio = nullptr;
}

bool Session::init()
{
    silenceAudioLibraryNoise();
    // A handler installed before (a test that reads the engine's lines) is kept.
    if (!tc_logmsg_handler) {
        tc_logmsg_handler_udata = this;
        tc_logmsg_handler = &Session::logFromEngine;
    }
    const int status = tc_init(-1, &engine);
    noMidiPortAtStart = engine && status == 3;
    // The device list is built even without an engine: the error dialogs may want it.
    audio = new AudioInterface(engine, [this](AudioInterface::StreamEvent event, const QString &message) {
        onAudioEvent(static_cast<int>(event), message);
    });
    if (!engine) {
        qWarning("Fatal: Failed to initialize tempocore (status %d).\n", status);
        return false;
    }
    return true;
}

// Any engine thread. Warnings and errors go to standard error at once, and an error is
// also handed to the GUI thread, where the window shows it. The engine's progress and
// information lines describe its own workings: they are printed with --verbose only.
void Session::logFromEngine(int level, void *self, const char *fmt, va_list args)
{
    if (level < warningLevel && !console::isVerbose())
        return;
    char body[1024];
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(body, sizeof body, fmt, copy);
    va_end(copy);
    if (length < 0)
        return;
    std::size_t end = std::min<std::size_t>(std::size_t(length), sizeof body - 1);
    while (end > 0 && body[end - 1] == '\n')
        body[--end] = '\0';
    std::fprintf(stderr, "%s%s\n", logPrefix, body);
    if (level >= errorLevel && self) {
        auto *session = static_cast<Session *>(self);
        const QString text = QString::fromLocal8Bit(body);
        QMetaObject::invokeMethod(
            session, [session, text] { emit session->engineError(text); }, Qt::QueuedConnection);
    }
}

void Session::onAudioEvent(int event, const QString &message)
{
    using Event = AudioInterface::StreamEvent;
    switch (static_cast<Event>(event)) {
    case Event::ServerStalled:
        emit audioServerStalled(true, message);
        return;
    case Event::ServerRunsAgain:
        emit audioServerStalled(false, QString());
        return;
    case Event::ServerBack:
        // Out of the poll that noticed it: the engine restarts with the input on the new
        // server, its clock starting again with a Start at the next beat.
        QMetaObject::invokeMethod(
            this, [this] { changeAudioDevice(audio->reopenJackDevice()); }, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    emit audioProblem(message);
}

void Session::adoptLateJackServer()
{
    if (!engine || !audio || tc_jack_client_running(engine) || !tc_jack_renew_client(engine))
        return;
    // A choice the user made on another API stays; the default input is now the JACK one.
    if (engineStarted && chosenAudioDevice == -1 && !audio->jackInputPending()) {
        audio->InitializeDeviceList();
        changeAudioDevice(-1);
        emit audioProblem(QStringLiteral("The audio server answers: Korvala takes its audio input."));
    }
}

bool Session::jackServerRunning() const { return engine && tc_jack_client_running(engine); }

void Session::changeAudioDevice(int index)
{
    if (!audio)
        return;
    chosenAudioDevice = index;
    if (engine && engineStarted) {
        // No block may reach the engine while it stops; its timer thread still reads the
        // clock until then, so the stream is closed only afterwards (selectAudioDev).
        audio->haltStream();
        StopTempocore();
    }
    audio->selectAudioDev(index);
    if (!engine) {
        audio->StartStream();
        return;
    }
    const bool firstStart = !engineStarted;
    if (firstStart)
        tc_start_sequencer(engine);
    else
        startNewInstance();
    engineStarted = true;
    audio->connectToEngine();
    audio->StartStream();
    if (!firstStart)
        engineRestarted();
}

// The engine handle keeps the port, the switches, the tracker's settings and the phase
// callbacks through a restart: a new instance goes on where the last one stopped.
void Session::startNewInstance()
{
    tc_run(engine);
}

void Session::StopTempocore()
{
    if (engine)
        tc_stop(engine);
}

void Session::RunTempocore()
{
    if (!engine)
        return;
    startNewInstance();
    engineRestarted();
}

bool Session::setLinkEnabled(bool on)
{
    linkEnabled = on;
    return !engine || tc_enable_link(engine, on) == 0;
}

int Session::getLinkPeers() const { return engine ? tc_get_link_peers(engine) : 0; }

bool Session::setJackTransportEnabled(bool on)
{
    jackTransportEnabled = on;
    return !engine || tc_enable_jack_transport(engine, on) == 0;
}


QString Session::oscTargetProblem(const QString &target)
{
    if (target.isEmpty())
        return QString();
    char message[256];
    if (tc_check_osc_target(target.toUtf8().constData(), message, sizeof message) == 0)
        return QString();
    return QString::fromUtf8(message);
}

bool Session::setOscTarget(const QString &target, QString *why)
{
    const QString problem = oscTargetProblem(target);
    if (!problem.isEmpty()) {
        if (why)
            *why = problem;
        return false;
    }
    oscTarget = target;
    unusableOscTarget.clear();
    if (engine)
        tc_set_osc_target(engine, target.toUtf8().constData());
    return true;
}

bool Session::restoreOscTarget(const QString &saved, QString *why)
{
    if (setOscTarget(saved, why))
        return true;
    unusableOscTarget = saved;
    return false;
}

void Session::enableMidiClockOutput(int enabled)
{
    midiClockEnabled = enabled != 0;
    applyMidiClock();
}

void Session::enableMidiNoteOutput(int enabled)
{
    midiNoteEnabled = enabled != 0;
    applyMidiNotes();
}

int Session::setSendPhase(int enabled)
{
    sendPhase = enabled != 0;
    if (!engine)
        return 1;
    if ((tc_get_midiphase_enabled(engine) != 0) == sendPhase)
        return 0;
    return tc_enable_midiphase(engine, sendPhase);
}

void Session::setSilencePause(bool paused)
{
    silencePaused = paused;
    applyMidiClock();
    applyMidiNotes();
}

void Session::beginSolo()
{
    if (soloing)
        return;
    soloing = true;
    sendPhaseBeforeSolo = sendPhase;
    midiNotesBeforeSolo = midiNoteEnabled;
    setSendPhase(0);
    enableMidiNoteOutput(0);
    emit soloSwitched();
}

void Session::endSolo()
{
    if (!soloing)
        return;
    soloing = false;
    setSendPhase(sendPhaseBeforeSolo);
    enableMidiNoteOutput(midiNotesBeforeSolo);
    emit soloSwitched();
}

void Session::applyMidiClock()
{
    applyEngineSwitch(midiClockInForce(), tc_get_midiclock_enabled, tc_enable_midiclock);
}

void Session::applyMidiNotes()
{
    applyEngineSwitch(midiNotesInForce(), tc_get_midinote_enabled, tc_enable_midinote);
}

// The engine hears only changes: one Stop per stop, and no Start re-armed by a switch that
// did not change.
void Session::applyEngineSwitch(bool on, int (*engineState)(TempoCore_t *), int (*engineSwitch)(TempoCore_t *, int))
{
    if (engine && (engineState(engine) != 0) != on)
        engineSwitch(engine, on);
}

double Session::GetAntiDelay()
{
    return engine ? tc_get_anti_delay(engine) : antiDelay;
}

void Session::SetAntiDelay(double seconds)
{
    antiDelay = seconds;
    if (engine)
        tc_set_anti_delay(engine, seconds);
}

void Session::changeHalfTime(double seconds)
{
    halfTime = seconds;
    if (engine)
        tc_change_half_time(engine, seconds);
}

void Session::changeMyyValues(double bar, double beat, double tatum)
{
    tempoRange = std::array<double, 3>{bar, beat, tatum};
    if (engine)
        tc_change_myyValues(engine, bar, beat, tatum);
}

std::optional<std::vector<double>> Session::getMyyValues() const
{
    if (!tempoRange)
        return std::nullopt;
    return std::vector<double>(tempoRange->begin(), tempoRange->end());
}

bool Session::selectMidiDev(int index)
{
    if (!engine)
        return false;
    // The engine's clock keeps its state across the port change (re-armed on the new
    // port when it was on), so the session's view of it stays right.
    const bool opened = tc_set_mididev(engine, index) == 0;
    applyMidiClock();
    if (opened)
        chosenMidiPort = midiPortName(index);
    return opened;
}

int Session::getMidiDevIndex()
{
    return engine ? tc_get_current_mididev(engine) : -1;
}

QString Session::getMidiPortName()
{
    const char *name = engine ? tc_get_midi_port_name(engine) : nullptr;
    return name ? QString::fromLocal8Bit(name) : QString();
}

QList<QString> *Session::getMidiDevList()
{
    auto *names = new QList<QString>;
    if (!engine)
        return names;
    char **list = tc_get_mididev_list(engine);
    for (int i = 0; list && list[i]; ++i)
        names->append(QString::fromLocal8Bit(list[i]));
    return names;
}

void Session::setWantedMidiPort(const QString &name)
{
    chosenMidiPort = name;
}

bool Session::takeWantedMidiPort()
{
    if (!engine || chosenMidiPort.isEmpty() || tc_get_current_mididev(engine) >= 0 || tc_get_midi_port_name(engine))
        return false;
    std::unique_ptr<QList<QString>> names(getMidiDevList());
    const int index = names->indexOf(chosenMidiPort);
    return index >= 0 && selectMidiDev(index);
}

QString Session::midiPortName(int index)
{
    std::unique_ptr<QList<QString>> names(getMidiDevList());
    return index >= 0 && index < names->size() ? names->at(index) : QString();
}

void Session::registerPhase(MeterLevelID level, void *userData, tc_phase_cb_fn fn)
{
    if (engine)
        tc_register_phase_cb(engine, level, userData, fn);
}

void Session::unregisterPhase(void *userData)
{
    if (engine)
        tc_unregister_phase_cb(engine, userData);
}

void Session::sendMidi(int kind, int channel, int number, int value)
{
    if (engine)
        tc_send_midi_message(engine, kind, channel, number, value);
}

void Session::setHold(bool on)
{
    const bool was = holdInForce();
    holdOn = on;
    holdByTap = false;
    applyHold(was);
}

int Session::tap(double secondsAgo)
{
    if (!engine)
        return TAPLEVEL_NONE;
    const int level = tc_tap(engine, secondsAgo);
    if (level == TAPLEVEL_TAP && !holdOn) {
        // The engine holds already (before the taps' grid went in); the switch follows.
        const bool was = holdInForce();
        holdOn = true;
        applyHold(was);
        holdByTap = true;
    } else if (level != TAPLEVEL_TAP && level != TAPLEVEL_NONE && holdByTap) {
        setHold(false);
    }
    return level;
}

void Session::endTap()
{
    if (engine)
        tc_tap_end(engine);
    if (holdByTap)
        setHold(false);
}

void Session::setSilenceHold(bool on, double quietFor)
{
    const bool was = holdInForce();
    silenceHold = on;
    applyHold(was, quietFor);
}

void Session::applyHold(bool wasInForce, double lookback)
{
    if (holdInForce() == wasInForce)
        return;
    if (engine && holdInForce() && lookback > 0)
        tc_set_hold_since(engine, lookback);
    else if (engine)
        tc_set_hold(engine, holdInForce());
    emit holdChanged(holdInForce());
}

bool Session::MidiMap::operator==(const MidiMap &other) const
{
    return channel == other.channel && std::equal(notes, notes + 3, other.notes) &&
           std::equal(controllers, controllers + 2, other.controllers);
}

bool Session::setMidiMap(const MidiMap &map)
{
    auto inRange = [](int value, int limit) { return value >= 0 && value < limit; };
    bool ok = inRange(map.channel, 16);
    for (int note : map.notes)
        ok = ok && inRange(note, 128);
    for (int controller : map.controllers)
        ok = ok && inRange(controller, 128);
    if (!ok)
        return false;
    midiMap = map;
    if (engine)
        tc_set_midi_map(engine, map.channel, map.notes, map.controllers);
    return true;
}
