#include "efektor.h"

#include <QKeyEvent>

#include "editfocus.h"

Efektor::Efektor(std::shared_ptr<EfektorModel> model, QWidget *parent)
    : QDialog(parent), channel(model->channel), controllerMode(model->controllerMode),
      messageNumber(model->messageNumber), efektorType(model->efektorType), reserved1(model->reserved1),
      reserved2(model->reserved2), wasEnabled(model->wasEnabled), enabled(model->enabled),
      efektorModel(std::move(model))
{
    efektorModel->beforeWrite = [this] { storeInModel(); };
    efektorModel->enabledChanged = [this] { showEnabled(); };
    EditFocus::playFrom(this);
}

Efektor::~Efektor()
{
    efektorModel->beforeWrite = nullptr;
    efektorModel->enabledChanged = nullptr;
}

void Efektor::storeInModel()
{
    efektorModel->title = windowTitle();
    efektorModel->x = x();
    efektorModel->y = y();
}

void Efektor::showPlacement()
{
    setWindowTitle(efektorModel->title);
    move(efektorModel->x, efektorModel->y);
}

void Efektor::showModel()
{
    showSettings();
    setWindowTitle(efektorModel->title);
}

void Efektor::on_enabledCheckBox_clicked(bool checked)
{
    efektorModel->setEnabled(checked);
    showEnabled();
}

void Efektor::saveData(QTextStream *save_stream)
{
    efektorModel->write(save_stream);
}

void Efektor::updateFixtureGroups() {}

void Efektor::sceneChange()
{
    efektorModel->sceneChange();
}

void Efektor::keyPressEvent(QKeyEvent *event)
{
    // QDialog's own handler would close the window on Escape; the list decides.
    if (QObject *list = parent())
        static_cast<QObject *>(list)->event(event);
}
