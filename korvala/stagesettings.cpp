#include "stagesettings.h"

#include <QSettings>
#include <QVariantList>

namespace {

QSettings applicationSettings()
{
    // QSettings can be neither copied nor moved; this works because the returned temporary is
    // built directly in the caller's object.
    return QSettings(QStringLiteral("Lindqvo"), QStringLiteral("Korvala"));
}

const char *const channelKey = "Korvala/MidiMapChannel";
const char *const notesKey = "Korvala/MidiMapNotes";
const char *const controllersKey = "Korvala/MidiMapControllers";
const char *const resyncKey = "Korvala/ResyncAt";
const char *const midiInKey = "Korvala/MidiInPort";
const char *const pedalsKey = "Korvala/PedalBindings";

// The saved list when it has `size` values within 0..limit-1, else the defaults.
void readValues(const QSettings &settings, const char *key, int *values, int size, int limit)
{
    const QVariantList saved = settings.value(key).toList();
    if (saved.size() != size)
        return;
    // Values gather here and reach the caller only after the last one has passed, so a bad entry
    // cannot leave the defaults half replaced. With limit 128, a saved 60, 61, 128 is dropped
    // whole.
    QVector<int> read;
    for (const QVariant &v : saved) {
        bool ok = false;
        const int value = v.toInt(&ok);
        if (!ok || value < 0 || value >= limit)
            return;
        read.append(value);
    }
    std::copy(read.begin(), read.end(), values);
}

QVariantList listOf(const int *values, int size)
{
    QVariantList list;
    for (int i = 0; i < size; ++i)
        list.append(values[i]);
    return list;
}

}  // namespace

namespace stagesettings {

Session::MidiMap midiMap()
{
    const QSettings settings = applicationSettings();
    Session::MidiMap map;
    bool ok = false;
    const int channel = settings.value(channelKey).toInt(&ok);
    if (ok && channel >= 0 && channel < 16)
        map.channel = channel;
    readValues(settings, notesKey, map.notes, 3, 128);
    readValues(settings, controllersKey, map.controllers, 2, 128);
    return map;
}

void setMidiMap(const Session::MidiMap &map)
{
    QSettings settings = applicationSettings();
    settings.setValue(channelKey, map.channel);
    settings.setValue(notesKey, listOf(map.notes, 3));
    settings.setValue(controllersKey, listOf(map.controllers, 2));
}

Session::MeterLevel resyncAt()
{
    return applicationSettings().value(resyncKey).toString() == QLatin1String("bar") ? Session::Bar
                                                                                     : Session::Beat;
}

void setResyncAt(Session::MeterLevel at)
{
    applicationSettings().setValue(resyncKey, at == Session::Bar ? "bar" : "beat");
}

QString midiInPort()
{
    return applicationSettings().value(midiInKey).toString();
}

void setMidiInPort(const QString &name)
{
    QSettings settings = applicationSettings();
    // Removing the key reads back as an empty name, which stands for no input.
    if (name.isEmpty())
        settings.remove(midiInKey);
    else
        settings.setValue(midiInKey, name);
}

QVector<int> pedalBindings(int actions)
{
    // The result has one entry for each action whatever was saved: with 4 actions, a saved 5, -1
    // becomes 5, 0, 0, 0, and surplus entries are ignored.
    QVector<int> bindings(actions, 0);
    const QVariantList saved = applicationSettings().value(pedalsKey).toList();
    for (int i = 0; i < actions && i < saved.size(); ++i)
        bindings[i] = qMax(0, saved[i].toInt());
    return bindings;
}

void setPedalBindings(const QVector<int> &bindings)
{
    QVariantList list;
    for (int b : bindings)
        list.append(b);
    applicationSettings().setValue(pedalsKey, list);
}

}  // namespace stagesettings
