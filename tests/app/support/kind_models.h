// The model a kind's window shows in a test: new, read from a record, or copied from
// another window as the efektor list copies on a drop.
#ifndef KIND_MODELS_H
#define KIND_MODELS_H

#include "efektor.h"
#include "project.h"
#include "session.h"

#include <QTextStream>

#include <memory>

// A new model with controller or note number, or the one the record next in stream holds.
template <class Model>
std::shared_ptr<Model> kindModel(Session *engine, int number, QTextStream *record = nullptr)
{
    auto model = std::make_shared<Model>(static_cast<EfektorEngine *>(engine), number);
    if (record)
        model->read(record);
    return model;
}

// The copy of source's model (settings and title), as a drop on a scene makes it.
template <class Model>
std::shared_ptr<Model> copiedModel(Session *engine, Efektor &source)
{
    const Project project(static_cast<EfektorEngine *>(engine));
    return std::static_pointer_cast<Model>(project.copyOf(*source.model()));
}

#endif
