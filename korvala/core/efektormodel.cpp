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

void EfektorModel::PhaseReceiver(void *userData, double phase)
{
    EfektorModel *model = static_cast<EfektorModel *>(userData);
    model->Update(phase);
    model->SendMsgs();
}

void EfektorModel::SetWasEnabled()
{
    wasEnabled = isEnabled();
}

int EfektorModel::MessageNumber() const
{
    return messageNumber;
}

void EfektorModel::Sync() {}

void EfektorModel::Update(double) {}

void EfektorModel::SendMsgs() {}

void EfektorModel::SceneChange() {}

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
    SetWasEnabled();
    setEnabled(false);
    parked = true;
    if (enabledChanged)
        enabledChanged();
}

void EfektorModel::unpark()
{
    parked = false;
    if (wasEnabled) {
        setEnabled(true);
        if (enabledChanged)
            enabledChanged();
    }
}

void EfektorModel::registerAt(MeterLevelID level)
{
    if (!engine)
        return;
    engine->unregisterPhase(this);
    engine->registerPhase(level, this, &EfektorModel::PhaseReceiver);
}

void EfektorModel::stopPhaseCallbacks()
{
    // The engine's unregistration waits for a round that is walking the callbacks.
    if (engine)
        engine->unregisterPhase(this);
}

void EfektorModel::send(int kind, int number, int value)
{
    if (engine)
        engine->sendMidi(kind, channel, number, value);
}
