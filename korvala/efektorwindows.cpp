#include "efektorwindows.h"

#include "curveefektor.h"
#include "initefektor.h"
#include "phaseefektor.h"
#include "stepefektor.h"

namespace {

using WindowMaker = Efektor *(*)(const std::shared_ptr<EfektorModel> &model, Session *engine, QWidget *parent);

// Kinds whose window follows the engine (the time base of steps and curves) get it.
template <class Window, class Model>
Efektor *withEngine(const std::shared_ptr<EfektorModel> &model, Session *engine, QWidget *parent)
{
    return new Window(std::static_pointer_cast<Model>(model), engine, parent);
}

template <class Window, class Model>
Efektor *withoutEngine(const std::shared_ptr<EfektorModel> &model, Session *, QWidget *parent)
{
    return new Window(std::static_pointer_cast<Model>(model), parent);
}

struct WindowKind
{
    EfektorModel::Type type;
    WindowMaker makeWindow;
};

const WindowKind Windows[] = {
    {EfektorModel::FunctionType, &withoutEngine<PhaseEfektor, FunctionModel>},
    {EfektorModel::StepType, &withEngine<StepEfektor, StepModel>},
    {EfektorModel::CurveType, &withEngine<curveEfektor, CurveModel>},
    {EfektorModel::InitType, &withoutEngine<InitEfektor, InitModel>},
};
static_assert(sizeof(Windows) / sizeof(Windows[0]) == EfektorModel::TypeCount, "one window per kind");

} // namespace

namespace efektorwindows {

Efektor *makeWindow(const std::shared_ptr<EfektorModel> &model, Session *engine, QWidget *parent)
{
    if (!model)
        return nullptr;
    for (const WindowKind &kind : Windows) {
        if (kind.type == model->efektorType)
            return kind.makeWindow(model, engine, parent);
    }
    return nullptr;
}

} // namespace efektorwindows
