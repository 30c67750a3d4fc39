#include "session.h"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "audiointerface.h"
#include "console.h"

Session::Session()
    : QObject(nullptr),
      inputLevelDb(0.0),
      lastInputLevelDb(0.0),
      lastBarPhase(0.0),
      lastBeatPhase(0.0),
      lastTatumPhase(0.0),
      pollTimer(new QTimer(this)),
      midiCheckTimer(new QTimer(this))
{
    connect(midiCheckTimer, &QTimer::timeout, this, &Session::checkMidiOutput);
}

Session::~Session()
{
    pollTimer->stop();
    midiCheckTimer->stop();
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
        console::log(console::Level::Error, "korvala: Fatal: Failed to initialize tempocore (status %d).", status);
        return false;
    }
    midiCheckTimer->start(midiCheckIntervalMs);
    return true;
}

// Any engine thread. Warnings and errors go to standard error at once, and an error is
// also handed to the GUI thread, where the window shows it. The engine's progress and
// information lines describe its own workings: they are printed with --verbose only.
void Session::logFromEngine(int level, void *self, const char *fmt, va_list args)
{
    const auto named = static_cast<console::Level>(std::clamp(level, int(console::Level::Progress), int(console::Level::Error)));
    if (!console::shows(named))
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
    console::log(named, "%s%s", logPrefix, body);
    if (named == console::Level::Error && self) {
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
        audio->initializeDeviceList();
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
        stopEngine();
    }
    audio->selectAudioDev(index);
    if (!engine) {
        audio->startStream();
        return;
    }
    const bool firstStart = !engineStarted;
    if (firstStart)
        tc_start_sequencer(engine);
    else
        startNewInstance();
    engineStarted = true;
    audio->connectToEngine();
    audio->startStream();
    if (!firstStart)
        engineRestarted();
}

// The engine handle keeps the port, the switches, the tracker's settings and the phase
// callbacks through a restart: a new instance goes on where the last one stopped.
void Session::startNewInstance()
{
    tc_run(engine);
}

void Session::stopEngine()
{
    if (engine)
        tc_stop(engine);
}

void Session::runEngine()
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

double Session::getAntiDelay()
{
    return engine ? tc_get_anti_delay(engine) : antiDelay;
}

void Session::setAntiDelay(double seconds)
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

QString Session::midiStateMessage(MidiOutputState state, const QString &portName)
{
    switch (state) {
    case MidiPortGone:
        return tr("The MIDI port \"%1\" is gone. Korvala sends to it again as soon as it is back.")
            .arg(portName);
    case MidiOutputLost:
        return tr("The MIDI output was lost: the audio server stopped. Korvala keeps running; "
                  "choose the MIDI port again in Settings once the server runs.");
    case MidiNoPort:
        return tr("no MIDI output");
    case MidiOk:
        break;
    }
    return QString();
}

void Session::checkMidiOutput()
{
    if (!getEngine())
        return;
    adoptLateJackServer();
    takeWantedMidiPort();
    auto state = static_cast<MidiOutputState>(tc_check_midi_output(getEngine()));
    if (state == MidiOk && getMidiDevIndex() < 0 && getMidiPortName().isEmpty())
        state = MidiNoPort;
    if (state == midiState)
        return;
    midiState = state;
    emit midiOutputStateChanged(state, midiStateMessage(state, getMidiPortName()));
}

void Session::startProcessing()
{
    connect(pollTimer, &QTimer::timeout, this, &Session::updateOutputs, Qt::UniqueConnection);
    pollTimer->start(pollIntervalMs);
}

void Session::stopProcessing()
{
    pollTimer->stop();
    disconnect(pollTimer, nullptr, nullptr, nullptr);
}

bool Session::isPolling() const
{
    return pollTimer->isActive();
}

namespace {
// Written this way so that a NaN always counts as a change.
bool differs(double a, double b)
{
    return !(a == b);
}
} // namespace

Session::PollEmission Session::evaluatePoll(const PollReading &now, const PollReading &previous,
                                                 std::optional<int> lastLevel, double lastInputLevelDb)
{
    PollEmission out;
    out.barPhase = std::fmod(now.bar, 1.0);
    out.beatPhase = std::fmod(now.beat, 1.0);
    out.tatumPhase = std::fmod(now.tatum, 1.0);
    out.level = static_cast<int>(now.level);
    out.barMoved = differs(now.bar, previous.bar);
    out.beatMoved = differs(now.beat, previous.beat);
    out.tatumMoved = differs(now.tatum, previous.tatum);
    out.levelChanged = lastLevel != out.level;
    out.inputLevelDbChanged = differs(now.inputLevelDb, lastInputLevelDb);
    out.barTick = static_cast<int>(now.bar) != static_cast<int>(previous.bar);
    out.beatTick = static_cast<int>(now.beat) != static_cast<int>(previous.beat);
    out.tatumTick = static_cast<int>(now.tatum) != static_cast<int>(previous.tatum);
    return out;
}

void Session::updateOutputs()
{
    TempoCore_t *engine = getEngine();
    if (!engine)
        return;
    PollReading now{};
    tc_get_meter_phases(engine, &now.bar, &now.beat, &now.tatum);
    now.level = tc_get_input_level(engine);
    now.inputLevelDb = tc_get_nonbeatyness(engine);
    const PollReading previous{lastBarPhase, lastBeatPhase, lastTatumPhase, 0.0, lastInputLevelDb};
    const PollEmission out = evaluatePoll(now, previous, lastLevel, lastInputLevelDb);

    // The windows rely on this order: every fractional phase first, then the level, then
    // the full phases and the ticks.
    if (out.barMoved)
        emit barPhase(out.barPhase);
    if (out.beatMoved)
        emit beatPhase(out.beatPhase);
    if (out.tatumMoved)
        emit tatumPhase(out.tatumPhase);
    if (out.levelChanged) {
        lastLevel = out.level;
        emit audioLevelChange(out.level);
    }
    if (out.barMoved)
        emit barFullPhase(now.bar);
    if (out.beatMoved)
        emit beatFullPhase(now.beat);
    if (out.tatumMoved)
        emit tatumFullPhase(now.tatum);
    inputLevelDb = now.inputLevelDb;
    if (out.inputLevelDbChanged) {
        emit inputLevelDbChange(inputLevelDb);
        lastInputLevelDb = inputLevelDb;
    }
    const double bpm = tc_get_bpm(engine);
    if (differs(bpm, lastBpm) && !(std::isnan(bpm) && std::isnan(lastBpm))) {
        lastBpm = bpm;
        emit bpmChange(bpm);
    }
    if (out.barTick)
        emit bar(true);
    if (out.beatTick)
        emit beat(true);
    if (out.tatumTick)
        emit tatum(true);
    lastBarPhase = now.bar;
    lastBeatPhase = now.beat;
    lastTatumPhase = now.tatum;
    emit polled();

    if (AudioInterface *audio = getAudioInterface())
        audio->checkStream();
}

void Session::sendMidiTestNote(Session::MeterLevel lvl)
{
    const int level = static_cast<int>(lvl);
    if (getEngine() && level >= Bar && level <= Tatum)
        tc_send_test_midinote(getEngine(), static_cast<unsigned>(level));
}

// A new instance's input level (tc_get_nonbeatyness) reads 0 until it has heard its first block: like the
// session's own start, that is no level report (it would end a silence pause as if music
// had come).
void Session::engineRestarted()
{
    lastInputLevelDb = 0.0;
    lastBpm = 0.0;
}

void Session::resyncClock(MeterLevel at)
{
    if (getEngine() && midiClockInForce())
        tc_resync(getEngine(), at == Bar ? METERLEVEL_BAR : METERLEVEL_BEAT);
}

void Session::sendMidiTestController(Session::MeterLevel lvl)
{
    if (getEngine() && (lvl == Bar || lvl == Beat))
        tc_send_test_controller(getEngine(), static_cast<unsigned>(lvl));
}
