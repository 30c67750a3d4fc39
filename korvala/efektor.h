#ifndef EFEKTOR_H
#define EFEKTOR_H

#include "efektormodel.h"

#include <QDialog>

#include <atomic>
#include <memory>

class QKeyEvent;
class QTextStream;
class Session;

// The window of one efektor: a view of its model (the settings, the timer-thread work and
// the record all live there), owned by the efektor list. It shows the model and turns the
// user's edits into calls on it. The model may outlive the window (the project holds it
// too); the window never outlives the model.
//
// The members below the constructor are the model's own fields, named as the kinds' code
// and tests know them.
class Efektor : public QDialog
{
    Q_OBJECT

public:
    enum Type {
        FunctionType = EfektorModel::FunctionType,
        StepType = EfektorModel::StepType,
        CurveType = EfektorModel::CurveType,
        InitType = EfektorModel::InitType,
        TypeCount = EfektorModel::TypeCount
    };

    Efektor(std::shared_ptr<EfektorModel> model, QWidget *parent);
    ~Efektor() override;

    EfektorModel *model() const { return efektorModel.get(); }
    const std::shared_ptr<EfektorModel> &sharedModel() const { return efektorModel; }

    Setting<int> &channel;
    Setting<bool> &controllerMode;
    Setting<int> &messageNumber;
    const int efektorType;
    int &reserved1;
    int &reserved2;
    bool &wasEnabled;
    Setting<bool> &enabled;

    void setWasEnabled() { efektorModel->setWasEnabled(); }
    int outputNumber() const { return efektorModel->outputNumber(); }
    void sync() { efektorModel->sync(); }

    void park() { efektorModel->park(); }
    void unpark() { efektorModel->unpark(); }
    bool recordedEnabled(bool ownFlag) const { return efektorModel->recordedEnabled(ownFlag); }

    // Shows the model's settings and title again after they changed under the window (an
    // undo step), in the same window at the same place.
    void showModel();

public slots:
    // Kinds override these as plain virtual functions (without "slots"), so that
    // connecting the window's check box by name connects it once.
    virtual void on_enabledCheckBox_clicked(bool checked);
    void saveData(QTextStream *save_stream);
    virtual void updateFixtureGroups();
    void sceneChange();

protected:
    // Copies what the window holds and the model keeps in its record (title, position).
    virtual void storeInModel();
    // Shows the model's enabled switch after a change the window did not make.
    virtual void showEnabled() {}
    // Every widget from the model's settings.
    virtual void showSettings() {}
    // Title and position from the model.
    void showPlacement();

    // Hands every key press to the efektor list, which toggles solo on S and
    // ignores the rest, so Escape never closes an efektor window.
    void keyPressEvent(QKeyEvent *event) override;

private:
    std::shared_ptr<EfektorModel> efektorModel;
};

#endif // EFEKTOR_H
