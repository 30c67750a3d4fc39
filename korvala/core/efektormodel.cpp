#include "efektormodel.h"

#include <QIODevice>
#include <QTextStream>

EfektorModel::EfektorModel(int type, EfektorEngine *engine) : efektorType(type), engine(engine)
{
}

EfektorModel::~EfektorModel()
{
    stopPhaseCallbacks();
}

void EfektorModel::phaseReceiver(void *userData, double phase, tc_sink *out)
{
    EfektorModel *model = static_cast<EfektorModel *>(userData);
    model->updatePhase(phase);
    model->sendMessages(out);
}

void EfektorModel::setWasEnabled()
{
    wasEnabled = isEnabled();
}

int EfektorModel::outputNumber() const
{
    return messageNumber;
}

void EfektorModel::sync() {}

void EfektorModel::updatePhase(double) {}

void EfektorModel::sendMessages(tc_sink *) {}

void EfektorModel::sceneChange() {}

void EfektorModel::setEnabled(bool on)
{
    enabled = on;
}

void EfektorModel::write(QTextStream *stream)
{
    if (beforeWrite)
        beforeWrite();
    writeRecord(stream);
}

QByteArray EfektorModel::settings()
{
    if (beforeWrite)
        beforeWrite();
    const int keptX = x, keptY = y;
    x = 0;
    y = 0;
    QByteArray text;
    {
        QTextStream out(&text, QIODevice::WriteOnly);
        // As the project file is written, so that a title reads back the same.
        out.setEncoding(QStringConverter::System);
        settingsOnly = true;
        writeRecord(&out);
        settingsOnly = false;
    }
    x = keptX;
    y = keptY;
    return text;
}

void EfektorModel::applySettings(QTextStream *stream)
{
    const int keptX = x, keptY = y;
    SettingsBatch batch(*this);
    settingsOnly = true;
    read(stream);
    settingsOnly = false;
    x = keptX;
    y = keptY;
}

bool EfektorModel::keepParked(bool recordEnabled)
{
    if (!settingsOnly || !parked)
        return false;
    wasEnabled = recordEnabled;
    return true;
}

void EfektorModel::park()
{
    stopPhaseCallbacks();
    setWasEnabled();
    setEnabled(false);
    parked = true;
    if (enabledChanged)
        enabledChanged();
}

void EfektorModel::unpark()
{
    registerPhaseCallback();
    parked = false;
    if (wasEnabled) {
        setEnabled(true);
        if (enabledChanged)
            enabledChanged();
    }
}

void EfektorModel::registerPhaseCallback()
{
    const int level = phaseLevel();
    if (!engine || registered || level < 0)
        return;
    // The snapshot is complete before the first callback can read it.
    publishSettings();
    registering();
    engine->registerPhase(static_cast<MeterLevelID>(level), this, &EfektorModel::phaseReceiver);
    registered = true;
}

void EfektorModel::phaseLevelChanged()
{
    if (!registered)
        return;
    stopPhaseCallbacks();
    registerPhaseCallback();
}

void EfektorModel::stopPhaseCallbacks()
{
    // The engine's unregistration waits for a round that is walking the callbacks.
    if (engine && registered)
        engine->unregisterPhase(this);
    registered = false;
}

void EfektorModel::publishSettings()
{
    if (batchDepth > 0) {
        publishPending = true;
        return;
    }
    publishPending = false;
    writeSnapshot();
}

EfektorModel::SettingsBatch::SettingsBatch(EfektorModel &model) : model(model)
{
    ++model.batchDepth;
}

EfektorModel::SettingsBatch::~SettingsBatch()
{
    if (--model.batchDepth == 0 && model.publishPending)
        model.publishSettings();
}

MessageSettings EfektorModel::messageSettings() const
{
    return {enabled, channel, controllerMode, messageNumber};
}

void EfektorModel::send(tc_sink *out, const MessageSettings &message, int number, int value)
{
    tc_sink_send(out, message.controllerMode, message.channel, number, value);
}

void EfektorModel::sendNow(int kind, int number, int value)
{
    if (engine)
        engine->sendMidi(kind, channel, number, value);
}
