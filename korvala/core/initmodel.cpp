#include "initmodel.h"

#include "projectrecord.h"

#include <algorithm>

InitModel::InitModel(EfektorEngine *engine, int number) : EfektorModel(InitType, engine)
{
    // A number beyond the MIDI data range, say 130, becomes 127.
    initNumber = std::clamp(number, 0, 127);
}

InitModel::InitModel(const InitModel &source) : EfektorModel(InitType, source.engine)
{
    title = source.title;
    initEnabled = source.initEnabled != 0;
    initKind = source.initKind != 0;
    initChannel = source.initChannel;
    initNumber = source.initNumber;
    initValue = source.initValue;
}

void InitModel::sceneChange()
{
    if (initEnabled)
        sendMessage();
}

void InitModel::sendMessage()
{
    if (engine)
        engine->sendMidi(initKind, initChannel, initNumber, initValue);
}

void InitModel::read(QTextStream *stream)
{
    RecordReader in(stream);
    const QString name = in.title();
    const bool isEnabled = in.flag("enabled");
    const bool controller = in.flag("message kind");
    const int chan = in.integer(0, 15, "channel");
    const int number = in.integer(0, 127, "message number");
    const int value = in.integer(0, 127, "value");
    const int left = in.coordinate("window x");
    const int top = in.coordinate("window y");

    title = name;
    if (!keepParked(isEnabled))
        initEnabled = isEnabled;
    initKind = controller;
    initChannel = chan;
    initNumber = number;
    initValue = value;
    x = left;
    y = top;
}

void InitModel::writeRecord(QTextStream *stream)
{
    RecordWriter out(stream);
    out.title(title);
    out.flag(recordedEnabled(initEnabled != 0));
    out.flag(initKind != 0);
    out.integer(initChannel);
    out.integer(initNumber);
    out.integer(initValue);
    out.integer(x);
    out.integer(y);
}
