#ifndef KORVALA_BRIDGELINK_H
#define KORVALA_BRIDGELINK_H

#include "efektormodel.h"

#include <QObject>

class QTempocore;

// The efektor models' way to the engine, over the bridge: the bridge keeps every phase
// callback registration across engine restarts, and sends one MIDI message at a time.
// One per bridge, a child of it, so it lives exactly as long as the bridge does.
class BridgeLink : public QObject, public EfektorEngine
{
    Q_OBJECT

public:
    // The bridge's link, made at the first call; null for no bridge.
    static EfektorEngine *of(QTempocore *bridge);

    void registerPhase(MeterLevelID level, void *userData, tc_phase_cb_fn fn) override;
    void unregisterPhase(void *userData) override;
    void sendMidi(int kind, int channel, int number, int value) override;

private:
    explicit BridgeLink(QTempocore *bridge);
    QTempocore *bridge;
};

#endif
