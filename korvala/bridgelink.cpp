/*
 * Finds or makes the one engine link of a bridge and passes phase registrations and MIDI messages
 * straight on to it.
 */
#include "bridgelink.h"

#include "qtempocore.h"

EfektorEngine *BridgeLink::of(QTempocore *bridge)
{
    if (!bridge)
        return nullptr;
    // Looking among the bridge's direct children finds the link of an earlier call again.
    if (BridgeLink *link = bridge->findChild<BridgeLink *>(QString(), Qt::FindDirectChildrenOnly))
        return link;
    return new BridgeLink(bridge);
}

BridgeLink::BridgeLink(QTempocore *bridge) : QObject(bridge), bridge(bridge) {}

void BridgeLink::registerPhase(MeterLevelID level, void *userData, tc_phase_cb_fn fn)
{
    bridge->RegisterPhaseCallback(level, userData, fn);
}

void BridgeLink::unregisterPhase(void *userData)
{
    bridge->UnregisterPhaseCallback(userData);
}

void BridgeLink::sendMidi(int kind, int channel, int number, int value)
{
    bridge->SendMidiMsg(kind, channel, number, value);
}
