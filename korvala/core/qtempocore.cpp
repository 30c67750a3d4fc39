#include "qtempocore.h"

#include <QTimer>
#include <QtGlobal>

#include <cmath>

#include "audiointerface.h"

QTempocore::QTempocore()
    : nonBeatyness(0.0),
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
    pollTimer->stop();
    midiCheckTimer->stop();
}

bool QTempocore::init()
{
    // When the session fails to start, the MIDI check is left off.
    if (!Session::init())
        return false;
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
    case MidiNoPort:
        return tr("no MIDI output");
    case MidiOk:
        break;
    }
    return QString();
}

void QTempocore::checkMidiOutput()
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

void QTempocore::startProcessing()
{
    // UniqueConnection keeps a repeated start from connecting twice, which would poll twice per
    // timeout.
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

// Phases come in as running totals. Going from 3.98 to 4.02 bars gives a barPhase of 0.02,
// barMoved and, as the whole part went from 3 to 4, a barTick. A jump over several bars between
// two polls still gives a single tick.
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
    // An empty lastLevel differs from every level, so the first poll reports one even when it is
    // 0. Levels are compared as whole numbers: 5.2 to 5.9 is no change.
    out.levelChanged = lastLevel != out.level;
    out.nonBeatynessChanged = differs(now.nonBeatyness, lastNonBeatyness);
    out.barTick = static_cast<int>(now.bar) != static_cast<int>(previous.bar);
    out.beatTick = static_cast<int>(now.beat) != static_cast<int>(previous.beat);
    out.tatumTick = static_cast<int>(now.tatum) != static_cast<int>(previous.tatum);
    return out;
}

void QTempocore::updateOutputs()
{
    TempoCore_t *engine = getEngine();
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

void QTempocore::sendMidiTestNote(QTempocore::MeterLevel lvl)
{
    const int level = static_cast<int>(lvl);
    // The range test guards the cast to unsigned, which would turn a negative level into a huge
    // one.
    if (getEngine() && level >= Bar && level <= Tatum)
        tc_send_test_midinote(getEngine(), static_cast<unsigned>(level));
}

// A new instance's non-beatyness reads 0 until it has heard its first block: like the
// bridge's own start, that is no level report (it would end a silence pause as if music
// had come).
void QTempocore::engineRestarted()
{
    lastNonBeatyness = 0.0;
    lastBpm = 0.0;
}

void QTempocore::resyncClock(MeterLevel at)
{
    // Any level other than Bar resyncs on the beat, Tatum included, and nothing happens unless the
    // MIDI clock is in force.
    if (getEngine() && midiClockInForce())
        tc_resync(getEngine(), at == Bar ? METERLEVEL_BAR : METERLEVEL_BEAT);
}

void QTempocore::sendMidiTestController(QTempocore::MeterLevel lvl)
{
    // Unlike the test note, there is no controller test for Tatum; the call is ignored.
    if (getEngine() && (lvl == Bar || lvl == Beat))
        tc_send_test_controller(getEngine(), static_cast<unsigned>(lvl));
}
