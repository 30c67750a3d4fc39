// The stage controls' settings, every key in one place: where the level notes and phase
// controllers go out, where resync restarts, the MIDI input port and the footswitch
// bindings. A missing or broken value reads as the default.
#ifndef STAGESETTINGS_H
#define STAGESETTINGS_H

#include <QString>
#include <QVector>

#include "session.h"

namespace stagesettings {

Session::MidiMap midiMap();
void setMidiMap(const Session::MidiMap &map);

// Beat unless the bar was chosen.
Session::MeterLevel resyncAt();
void setResyncAt(Session::MeterLevel at);

// Empty: no MIDI input.
QString midiInPort();
void setMidiInPort(const QString &name);

// One learned message per footswitch action, as packed by the MIDI input (0: none).
QVector<int> pedalBindings(int actions);
void setPedalBindings(const QVector<int> &bindings);

}  // namespace stagesettings

#endif
