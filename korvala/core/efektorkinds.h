// The kinds of efektor the program knows, in type-code order: the one place that names
// every kind. GUI thread only; the table is constant.
#ifndef KORVALA_EFEKTORKINDS_H
#define KORVALA_EFEKTORKINDS_H

#include "efektormodel.h"

#include <QLatin1String>

#include <memory>

struct EfektorKind
{
    EfektorModel::Type type;
    // A new efektor's title is this name and its count of the kind in the scene.
    QLatin1String defaultName;
    // The entry of the list's "Add" box.
    QLatin1String addText;
    // A new model of the kind; number is its controller or note number.
    std::shared_ptr<EfektorModel> (*makeModel)(EfektorEngine *engine, int number);
};

namespace efektorkinds {

// The kind of a type code, null for a code that names none (a damaged record).
const EfektorKind *find(int type);
// Every kind, indexed by type code.
const EfektorKind *begin();
const EfektorKind *end();

// A new model of the kind of type, null for a type code that names none.
std::shared_ptr<EfektorModel> makeModel(int type, EfektorEngine *engine, int number);

} // namespace efektorkinds

#endif
