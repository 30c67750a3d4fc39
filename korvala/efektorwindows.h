// The window of each efektor kind, beside the kinds' models (efektorkinds.h): the one place
// of the application that names every kind's window.
#ifndef EFEKTORWINDOWS_H
#define EFEKTORWINDOWS_H

#include "efektormodel.h"

#include <memory>

class Efektor;
class Session;
class QWidget;

namespace efektorwindows {

// The window showing model, a child of parent; null for a model of no kind known here.
Efektor *makeWindow(const std::shared_ptr<EfektorModel> &model, Session *engine, QWidget *parent);

} // namespace efektorwindows

#endif
