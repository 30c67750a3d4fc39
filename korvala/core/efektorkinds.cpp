#include "efektorkinds.h"

#include "curvemodel.h"
#include "functionmodel.h"
#include "initmodel.h"
#include "stepmodel.h"

namespace {

template <class Model>
std::shared_ptr<EfektorModel> make(EfektorEngine *engine, int number)
{
    return std::make_shared<Model>(engine, number);
}

const EfektorKind Kinds[] = {
    {EfektorModel::FunctionType, QLatin1String("Function Efektor "), QLatin1String("MIDI Function Efektor"),
     &make<FunctionModel>},
    {EfektorModel::StepType, QLatin1String("Step Efektor "), QLatin1String("MIDI Step Efektor"), &make<StepModel>},
    {EfektorModel::CurveType, QLatin1String("Curve Efektor "), QLatin1String("MIDI Curve Efektor"),
     &make<CurveModel>},
    {EfektorModel::InitType, QLatin1String("Init Efektor "), QLatin1String("MIDI Init Efektor"), &make<InitModel>},
};
static_assert(sizeof(Kinds) / sizeof(Kinds[0]) == EfektorModel::TypeCount, "one kind per type code");

} // namespace

namespace efektorkinds {

const EfektorKind *find(int type)
{
    for (const EfektorKind &kind : Kinds) {
        if (kind.type == type)
            return &kind;
    }
    return nullptr;
}

const EfektorKind *begin()
{
    return Kinds;
}

const EfektorKind *end()
{
    return Kinds + EfektorModel::TypeCount;
}

std::shared_ptr<EfektorModel> makeModel(int type, EfektorEngine *engine, int number)
{
    const EfektorKind *kind = find(type);
    return kind ? kind->makeModel(engine, number) : nullptr;
}

} // namespace efektorkinds
