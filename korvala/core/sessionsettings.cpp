#include "sessionsettings.h"

#include <QVariant>
#include <QVariantList>
#include <QtGlobal>

#include <memory>

#include "audiointerface.h"
#include "session.h"

namespace {

const QString halfLifeKey = QStringLiteral("Korvala/HalfLife");
const QString midiClockKey = QStringLiteral("Korvala/MidiClockEnabled");
const QString midiNotesKey = QStringLiteral("Korvala/MidiNoteEnabled");
const QString sendPhaseKey = QStringLiteral("Korvala/SendPhase");
const QString linkKey = QStringLiteral("Korvala/Link");
const QString jackTransportKey = QStringLiteral("Korvala/JackTransport");
const QString oscTargetKey = QStringLiteral("Korvala/OscTarget");
const QString antiLatencyKey = QStringLiteral("Korvala/AntiLatency");
const QString tempoRangeKey = QStringLiteral("Korvala/TempoRange");
const QString silenceThresholdKey = QStringLiteral("Korvala/SilenceThreshold");
const QString silenceReleaseKey = QStringLiteral("Korvala/SilenceRelease");
const QString audioInputKey = QStringLiteral("Korvala/AudioInputDevice");
const QString audioChannelsKey = QStringLiteral("Korvala/AudioChannels");
const QString midiOutputKey = QStringLiteral("Korvala/MidiOutputDevice");

std::optional<int> optionalInt(const QSettings &settings, const QString &key)
{
    if (!settings.contains(key))
        return std::nullopt;
    return settings.value(key).toInt();
}

std::optional<QString> optionalString(const QSettings &settings, const QString &key)
{
    if (!settings.contains(key))
        return std::nullopt;
    return settings.value(key).toString();
}

std::optional<std::vector<int>> optionalChannels(const QSettings &settings)
{
    if (!settings.contains(audioChannelsKey))
        return std::nullopt;
    std::vector<int> channels;
    for (const QVariant &flag : settings.value(audioChannelsKey).toList())
        channels.push_back(flag.toInt());
    return channels;
}

} // namespace

QSettings sessionsettings::open()
{
    return QSettings(QStringLiteral("Lindqvo"), QStringLiteral("Korvala"));
}

sessionsettings::Values sessionsettings::read(const QSettings &settings)
{
    Values values;
    values.halfLifeTenths = settings.value(halfLifeKey, defaultHalfLifeTenths).toInt();
    values.midiClock = settings.value(midiClockKey, values.midiClock).toBool();
    values.midiNotes = settings.value(midiNotesKey, values.midiNotes).toBool();
    values.sendPhase = settings.value(sendPhaseKey, values.sendPhase).toBool();
    values.link = settings.value(linkKey, values.link).toBool();
    values.jackTransport = settings.value(jackTransportKey, values.jackTransport).toBool();
    values.oscTarget = settings.value(oscTargetKey, QString()).toString();
    if (settings.contains(antiLatencyKey))
        values.antiLatency = qBound(0.0, settings.value(antiLatencyKey).toDouble(), maxAntiLatencySeconds);
    const int range = settings.value(tempoRangeKey, 0).toInt();
    values.tempoRange = range > 0 && range < tempoRangeCount ? range : 0;
    values.silenceThreshold = optionalInt(settings, silenceThresholdKey);
    values.silenceRelease = optionalInt(settings, silenceReleaseKey);
    values.audioInput = optionalString(settings, audioInputKey);
    values.audioChannels = optionalChannels(settings);
    values.midiOutput = optionalString(settings, midiOutputKey);
    return values;
}

void sessionsettings::write(QSettings &settings, const Values &values)
{
    settings.setValue(midiClockKey, values.midiClock);
    settings.setValue(linkKey, values.link);
    settings.setValue(jackTransportKey, values.jackTransport);
    settings.setValue(oscTargetKey, values.oscTarget);
    settings.setValue(sendPhaseKey, values.sendPhase);
    settings.setValue(halfLifeKey, values.halfLifeTenths);
    settings.setValue(midiNotesKey, values.midiNotes);
    if (values.antiLatency)
        settings.setValue(antiLatencyKey, *values.antiLatency);
    settings.setValue(tempoRangeKey, values.tempoRange);
    if (values.silenceThreshold)
        settings.setValue(silenceThresholdKey, *values.silenceThreshold);
    if (values.silenceRelease)
        settings.setValue(silenceReleaseKey, *values.silenceRelease);
    if (values.audioInput)
        settings.setValue(audioInputKey, *values.audioInput);
    else if (values.forgetAudioInput)
        settings.remove(audioInputKey);
    if (values.midiOutput)
        settings.setValue(midiOutputKey, *values.midiOutput);
    if (values.audioChannels) {
        QVariantList flags;
        for (int flag : *values.audioChannels)
            flags.append(flag);
        settings.setValue(audioChannelsKey, flags);
    }
}

bool sessionsettings::restoreDevices(Session &session, const Values &saved)
{
    bool keepSavedAudioInput = false;
    if (AudioInterface *audio = session.getAudioInterface()) {
        const int index = saved.audioInput ? audio->getAudioDevList()->indexOf(*saved.audioInput) : -1;
        // A name that is not found stays saved for when the device is back.
        keepSavedAudioInput = index < 0 && saved.audioInput.has_value();
        session.changeAudioDevice(index);
        if (index >= 0 && saved.audioChannels) {
            for (std::size_t i = 0; i < saved.audioChannels->size(); ++i)
                audio->toggleChannel(int(i), (*saved.audioChannels)[i]);
        }
    }
    if (saved.midiOutput) {
        std::unique_ptr<QList<QString>> ports(session.getMidiDevList());
        const int index = ports->indexOf(*saved.midiOutput);
        if (index >= 0)
            session.selectMidiDev(index);
        else
            session.setWantedMidiPort(*saved.midiOutput);  // taken on its own once it is there
    }
    return keepSavedAudioInput;
}

void sessionsettings::takeDevices(Session &session, bool keepSavedAudioInput, Values &values)
{
    if (AudioInterface *audio = session.getAudioInterface()) {
        const QList<QString> *devices = audio->getAudioDevList();
        const int index = audio->getAudioDevIndex();
        if (index >= 0 && index < devices->size())
            values.audioInput = devices->at(index);
        else if (index == -1 && !keepSavedAudioInput)
            values.forgetAudioInput = true;
        std::vector<int> channels;
        for (char flag : audio->getCurrentChannels())
            channels.push_back(flag);
        values.audioChannels = channels;
    }
    std::unique_ptr<QList<QString>> ports(session.getMidiDevList());
    const int port = session.getMidiDevIndex();
    if (port >= 0 && port < ports->size())
        values.midiOutput = ports->at(port);
    else if (!session.getMidiPortName().isEmpty())
        // The port went away, or its server did: the user's choice stays for the next start.
        values.midiOutput = session.getMidiPortName();
}
