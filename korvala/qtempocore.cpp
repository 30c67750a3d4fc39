/*
 * Setters here record the wanted state in members and pass it to the engine if there is one, which
 * lets RunTempocore put it back on a new instance. init must come first, since it creates the
 * engine and the audio input; startProcessing then lets a timer drive updateOutputs, which reads
 * the engine, has evaluatePoll compare the reading with the previous one and emits what changed. A
 * second, slower timer watches the MIDI output. Around a device change the order is StopTempocore,
 * RunTempocore, then reapplyMidiSwitches. The clock and note switches go through flags recording
 * what the engine was last told, so any code that changes the engine's clock behind them must
 * correct the flag too.
 */
#include "qtempocore.h"

#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <memory>

#include "audiointerface.h"

// Starts neither the engine nor a timer; until init succeeds, engine stays null and the methods
// below fall back on that. Both timers are children of this object.
QTempocore::QTempocore()
    : QObject(nullptr),
      audio(nullptr),
      sendPhase(0),
      engine(nullptr),
      midiClockEnabled(false),
      midiNoteEnabled(false),
      nonBeatyness(0.0),
      lastNonBeatyness(0.0),
      lastBarPhase(0.0),
      lastBeatPhase(0.0),
      lastTatumPhase(0.0),
      pollTimer(new QTimer(this)),
      midiCheckTimer(new QTimer(this))
{
    connect(midiCheckTimer, &QTimer::timeout, this, &QTempocore::checkMidiOutput);
}

QTempocore::~QTempocore()
{
    // With both timers stopped first, neither the poll nor the MIDI check can fire while the
    // engine is being taken down.
    pollTimer->stop();
    midiCheckTimer->stop();
    // The stream stops first, so that no audio block reaches a closed engine; it is closed
    // only after the engine, whose timer thread reads the stream clock until it ends.
    if (audio)
        audio->haltStream();
    if (engine)
        tc_close(engine);
    // Cleared before the audio object goes, so a call that reaches this bridge during its
    // destruction meets the null checks and not a closed handle.
    engine = nullptr;
    delete audio;
    audio = nullptr;
    // Deleting a child also takes it off its parent's list, so QObject's destructor does not
    // delete it again; midiCheckTimer is left to that destructor.
    delete pollTimer;
}

// Call it once: it overwrites engine and audio without releasing earlier ones. After a false
// return audio exists but engine is null, and the MIDI check timer is not running.
bool QTempocore::init()
{
    silenceAudioLibraryNoise();
    engine = tc_init(-1, -1);
    // The device list is built even without an engine: the error dialogs may want it.
    audio = new AudioInterface(this, engine);
    if (!engine) {
        if (TEMPOCORE_ERROR_STATUS == 3)
            qWarning("Error\nNo active MIDI devices found.\n");
        else
            qWarning("Fatal: Failed to initialize tempocore.\n");
        return false;
    }
    tc_disable_beat_printout(engine);
    midiCheckTimer->start(midiCheckIntervalMs);
    return true;
}

QString QTempocore::midiStateMessage(MidiOutputState state, const QString &portName)
{
    switch (state) {
    case MidiPortGone:
        return tr("The MIDI port \"%1\" is gone. Korvala sends to it again as soon as it is back.")
            .arg(portName);
    case MidiOutputLost:
        return tr("The MIDI output was lost: the audio server stopped. Korvala keeps running; "
                  "choose the MIDI port again in Settings once the server runs.");
    case MidiOk:
        break;
    }
    // Reached by MidiOk and by a number outside the enum, since the engine's result is cast
    // without a check.
    return QString();
}

// Reports transitions only: a port that stays away for ten checks gives one signal when it goes
// and one when it returns, not ten.
void QTempocore::checkMidiOutput()
{
    if (!engine)
        return;
    const auto state = static_cast<MidiOutputState>(tc_check_midi_output(engine));
    if (state == midiState)
        return;
    // Stored before the signal, so a slot that asks getMidiOutputState already sees the new state.
    midiState = state;
    emit midiOutputStateChanged(state, midiStateMessage(state, getMidiPortName()));
}

void QTempocore::startProcessing()
{
    // The unique connection keeps a second start without a stop from running updateOutputs twice
    // per tick; the timer itself merely restarts.
    connect(pollTimer, &QTimer::timeout, this, &QTempocore::updateOutputs, Qt::UniqueConnection);
    pollTimer->start(pollIntervalMs);
}

void QTempocore::stopProcessing()
{
    pollTimer->stop();
    disconnect(pollTimer, nullptr, nullptr, nullptr);
}

bool QTempocore::isPolling() const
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

// Uses nothing but its arguments, so it can be exercised without an engine. Example: with beat
// going from 7.98 to 8.02, beatPhase is about 0.02, beatMoved is true, and beatTick is true
// because the whole part went from 7 to 8.
QTempocore::PollEmission QTempocore::evaluatePoll(const PollReading &now, const PollReading &previous,
                                                 std::optional<int> lastLevel, double lastNonBeatyness)
{
    PollEmission out;
    out.barPhase = std::fmod(now.bar, 1.0);
    out.beatPhase = std::fmod(now.beat, 1.0);
    out.tatumPhase = std::fmod(now.tatum, 1.0);
    out.level = static_cast<int>(now.level);
    out.barMoved = differs(now.bar, previous.bar);
    out.beatMoved = differs(now.beat, previous.beat);
    out.tatumMoved = differs(now.tatum, previous.tatum);
    // Compares truncated values: -12.7 and -12.2 dB both become -12 and cause no new report. An
    // empty lastLevel differs from every number, so the first poll always reports a level.
    out.levelChanged = lastLevel != out.level;
    out.nonBeatynessChanged = differs(now.nonBeatyness, lastNonBeatyness);
    // Tests for a different whole part, not for how many were passed: a jump from 3.9 to 6.1 gives
    // one tick, and so does a fall from 6.1 to 3.9.
    out.barTick = static_cast<int>(now.bar) != static_cast<int>(previous.bar);
    out.beatTick = static_cast<int>(now.beat) != static_cast<int>(previous.beat);
    out.tatumTick = static_cast<int>(now.tatum) != static_cast<int>(previous.tatum);
    return out;
}

// Takes one snapshot and emits from it in a fixed order: fractional phases, level, full phases,
// non-beatyness, then ticks. A slot for a tick can therefore rely on the phases of the same poll
// having gone out already.
void QTempocore::updateOutputs()
{
    if (!engine)
        return;
    PollReading now{};
    tc_get_meter_phases(engine, &now.bar, &now.beat, &now.tatum);
    now.level = tc_get_input_level(engine);
    now.nonBeatyness = tc_get_nonbeatyness(engine);
    const PollReading previous{lastBarPhase, lastBeatPhase, lastTatumPhase, 0.0, lastNonBeatyness};
    const PollEmission out = evaluatePoll(now, previous, lastLevel, lastNonBeatyness);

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
    nonBeatyness = now.nonBeatyness;
    if (out.nonBeatynessChanged) {
        emit nonBeatynessChange(nonBeatyness);
        lastNonBeatyness = nonBeatyness;
    }
    if (out.barTick)
        emit bar(true);
    if (out.beatTick)
        emit beat(true);
    if (out.tatumTick)
        emit tatum(true);
    // The full phases are kept, not the fractions: the tick test needs the whole part, and a move
    // of exactly one beat would look like no change in the fraction.
    lastBarPhase = now.bar;
    lastBeatPhase = now.beat;
    lastTatumPhase = now.tatum;
    emit polled();

    // The stream is checked from the poll, so a stream that stops by itself is noticed only while
    // polling runs.
    if (audio)
        audio->checkStream();
}

void QTempocore::enableMidiClockOutput(int enabled)
{
    midiClockEnabled = enabled != 0;
    applyMidiClock();
}

void QTempocore::enableMidiNoteOutput(int enabled)
{
    midiNoteEnabled = enabled != 0;
    applyMidiNotes();
}

// Both outputs are recomputed, but only a change reaches the engine. With the clock on and the
// notes off, a pause sends one clock-off and nothing for the notes; ending it sends one clock-on.
void QTempocore::setSilencePause(bool paused)
{
    silencePaused = paused;
    applyMidiClock();
    applyMidiNotes();
}

void QTempocore::applyMidiClock()
{
    applyEngineSwitch(midiClockInForce(), engineClockOn, tc_enable_midiclock);
}

void QTempocore::applyMidiNotes()
{
    applyEngineSwitch(midiNotesInForce(), engineNotesOn, tc_enable_midinote);
}

// engineOn is a reference to engineClockOn or engineNotesOn, so the assignment below updates the
// member that the next call compares with.
void QTempocore::applyEngineSwitch(bool on, bool &engineOn, int (*engineSwitch)(TempoCore_t *, int))
{
    if (on == engineOn)
        return;
    engineOn = on;
    if (engine)
        engineSwitch(engine, on);
}

// After RunTempocore has cleared the flags, only switches that are on need a call. The phase
// switch has no such flag and is sent each time.
void QTempocore::reapplyMidiSwitches()
{
    if (!engine)
        return;
    applyMidiClock();
    applyMidiNotes();
    tc_enable_midiphase(engine, sendPhase);
}

void QTempocore::sendMidiTestNote(QTempocore::MeterLevel lvl)
{
    const int level = static_cast<int>(lvl);
    if (engine && level >= Bar && level <= Tatum)
        tc_send_test_midinote(engine, static_cast<unsigned>(level));
}

// The choice is stored even without an engine, for reapplyMidiSwitches to use; the return value is
// then 1, otherwise the engine's own result.
int QTempocore::setSendPhase(int enabled)
{
    sendPhase = enabled;
    return engine ? tc_enable_midiphase(engine, enabled) : 1;
}

bool QTempocore::selectMidiDev(int index)
{
    if (!engine)
        return false;
    const bool opened = tc_set_mididev(engine, index) == 0;
    // Opening a port re-arms the clock inside the engine; a receiver must not start
    // playing when the user has the clock switched off or silence holds it.
    engineClockOn = true;
    // With the clock not in force this sends one switch-off. With it in force the flag already
    // matches, so no second enable follows the one that opening the port brought.
    applyMidiClock();
    // The name is remembered, not the index, because a port's position in the list can shift when
    // other ports come or go. A failed opening keeps the earlier choice.
    if (opened)
        chosenMidiPort = midiPortName(index);
    return opened;
}

int QTempocore::getMidiDevIndex()
{
    return engine ? tc_get_current_mididev(engine) : -1;
}

QString QTempocore::getMidiPortName()
{
    const char *name = engine ? tc_get_midi_port_name(engine) : nullptr;
    return name ? QString::fromLocal8Bit(name) : QString();
}

// Never returns null: without an engine, or when the engine gives no list, the result is empty.
// The engine's array ends at its first null entry.
QList<QString> *QTempocore::getMidiDevList()
{
    auto *names = new QList<QString>;
    if (!engine)
        return names;
    char **list = tc_get_mididev_list(engine);
    for (int i = 0; list && list[i]; ++i)
        names->append(QString::fromLocal8Bit(list[i]));
    return names;
}

// An index outside the current list, such as the -1 that getMidiDevIndex gives without an engine,
// yields an empty string.
QString QTempocore::midiPortName(int index)
{
    std::unique_ptr<QList<QString>> names(getMidiDevList());
    return index >= 0 && index < names->size() ? names->at(index) : QString();
}

void QTempocore::RegisterPhaseCallback(MeterLevelID level, void *udata, void (*fn)(void *, double))
{
    phaseRegistrations.push_back({level, udata, fn});
    if (engine)
        tc_register_phase_cb(engine, level, udata, fn);
}

// udata alone is the key: level and function are not compared, and at most one stored entry, the
// earliest match, is dropped.
void QTempocore::UnregisterPhaseCallback(void *udata)
{
    auto found = std::find_if(phaseRegistrations.begin(), phaseRegistrations.end(),
                              [udata](const PhaseRegistration &r) { return r.udata == udata; });
    if (found != phaseRegistrations.end())
        phaseRegistrations.erase(found);
    if (engine)
        tc_unregister_phase_cb(engine, udata);
}

void QTempocore::SendMidiMsg(int kind, int a, int b, int c)
{
    if (engine)
        tc_send_midi_message(engine, kind, a, b, c);
}

double QTempocore::GetAntiDelay()
{
    return engine ? tc_get_anti_delay(engine) : antiDelay;
}

void QTempocore::SetAntiDelay(double seconds)
{
    antiDelay = seconds;
    if (engine)
        tc_set_anti_delay(engine, seconds);
}

void QTempocore::SyncEffects()
{
    if (engine)
        tc_sync_effects(engine);
}

void QTempocore::changeHalfTime(double seconds)
{
    halfTime = seconds;
    if (engine)
        tc_change_half_time(engine, seconds);
}

void QTempocore::changeMyyValues(double barMyy, double beatMyy, double tatumMyy)
{
    // The order bar, beat, tatum matters, since reapplyToNewEngine reads the values back by
    // position.
    myyValues = std::vector<double>{barMyy, beatMyy, tatumMyy};
    if (engine)
        tc_change_myyValues(engine, barMyy, beatMyy, tatumMyy);
}

void QTempocore::StopTempocore()
{
    if (!engine)
        return;
    // Remember where the output went: the next instance opens port 0 again.
    const QString openPort = midiPortName(tc_get_current_mididev(engine));
    // A port missing from the list gives an empty name; the earlier choice then stays, so it can
    // still be found by a later restart.
    if (!openPort.isEmpty())
        chosenMidiPort = openPort;
    tc_stop(engine);
}

void QTempocore::RunTempocore()
{
    if (!engine)
        return;
    tc_run(engine);
    // A new instance starts with every output off, and its non-beatyness reads 0 until it has
    // heard its first block: like the bridge's own start, that is no level report (it would
    // end a silence pause as if music had come).
    engineClockOn = false;
    engineNotesOn = false;
    lastNonBeatyness = 0.0;
    // Must follow the flag resets above: reselecting the port may set engineClockOn to true, and
    // clearing it afterwards would hide a running clock from reapplyMidiSwitches.
    reapplyToNewEngine();
}

// A new engine instance starts with an empty callback registry, no anti-delay, the
// tracker's default priors and MIDI port 0; the user's choices are put back here. The
// MIDI switches are re-applied by the audio layer once its stream runs.
void QTempocore::reapplyToNewEngine()
{
    // Registers with the engine directly, because RegisterPhaseCallback would append to the very
    // vector this loop walks.
    for (const PhaseRegistration &r : phaseRegistrations)
        tc_register_phase_cb(engine, r.level, r.udata, r.fn);
    tc_set_anti_delay(engine, antiDelay);
    // An unset value is skipped, which leaves the tracker its own default; the same goes for
    // myyValues.
    if (halfTime)
        tc_change_half_time(engine, *halfTime);
    if (myyValues)
        tc_change_myyValues(engine, (*myyValues)[0], (*myyValues)[1], (*myyValues)[2]);
    reselectMidiPortByName();
}

void QTempocore::reselectMidiPortByName()
{
    if (chosenMidiPort.isEmpty())
        return;
    std::unique_ptr<QList<QString>> names(getMidiDevList());
    const int index = names->indexOf(chosenMidiPort);
    // An absent port gives -1 and leaves the engine on the port it opened. If the right port is
    // already open it is not opened again, which would needlessly switch the clock on.
    if (index >= 0 && index != tc_get_current_mididev(engine)) {
        tc_set_mididev(engine, index);
        engineClockOn = true;  // opening the port switched the clock on; the reapply corrects it
    }
}

void QTempocore::setHold(bool on)
{
    const bool was = holdInForce();
    holdOn = on;
    applyHold(was);
}

void QTempocore::setSilenceHold(bool on, double quietFor)
{
    const bool was = holdInForce();
    silenceHold = on;
    applyHold(was, quietFor);
}

// Two independent reasons can hold the grid, so callers pass the combined state from before their
// change and only a change of that combination acts. If the user already holds when silence
// begins, nothing is sent and the lookback is dropped; letting go while it is still quiet changes
// nothing either.
void QTempocore::applyHold(bool wasInForce, double lookback)
{
    if (holdInForce() == wasInForce)
        return;
    // The lookback counts only on entry: quietFor 2.0 starts the hold from two seconds back, while
    // a release, or a hold by the user with the default 0, takes the plain call.
    if (engine && holdInForce() && lookback > 0)
        tc_set_hold_since(engine, lookback);
    else if (engine)
        tc_set_hold(engine, holdInForce());
    emit holdChanged(holdInForce());
}

void QTempocore::resyncClock(MeterLevel at)
{
    // Any level other than Bar, Tatum included, resyncs at the next beat.
    if (engine && midiClockInForce())
        tc_resync(engine, at == Bar ? METERLEVEL_BAR : METERLEVEL_BEAT);
}

bool QTempocore::MidiMap::operator==(const MidiMap &other) const
{
    return channel == other.channel && std::equal(notes, notes + 3, other.notes) &&
           std::equal(controllers, controllers + 2, other.controllers);
}

// All or nothing: each value is checked before anything is stored or sent. Channel 15 passes and
// 16 fails; notes and controllers pass up to 127.
bool QTempocore::setMidiMap(const MidiMap &map)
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

void QTempocore::sendMidiTestController(QTempocore::MeterLevel lvl)
{
    // The map has controllers for bar and beat only, so Tatum is ignored.
    if (engine && (lvl == Bar || lvl == Beat))
        tc_send_test_controller(engine, static_cast<unsigned>(lvl));
}
