#ifndef STEPEFEKTOR_H
#define STEPEFEKTOR_H

#include "efektor.h"
#include "stepmodel.h"
#include "valuegraph.h"

#include <vector>

namespace Ui {
class StepEfektor;
}

// The window of a step efektor (StepModel), with the value graph that edits its steps.
class StepEfektor : public Efektor
{
    Q_OBJECT

public:
    // Showing a model of the project.
    StepEfektor(std::shared_ptr<StepModel> model, Session *session, QWidget *parent);
    ~StepEfektor() override;

    StepModel *stepModel() const { return static_cast<StepModel *>(model()); }
    std::vector<int> stepValues() const { return stepModel()->stepValues(); }
    int stepCount() const { return stepModel()->stepCount; }
    int currentStep() const { return stepModel()->currentStep; }
    int timeBase() const { return stepModel()->timeBase(); }
    int divider() const { return stepModel()->divider; }

    // Checking "Enabled" (or solo switching it on) sends the current step at once.
    void on_enabledCheckBox_clicked(bool checked) override;

public slots:
    void phaseChanged(double phase);

protected:
    void showEnabled() override;

private slots:
    void on_stepsDial_valueChanged(int value);
    void on_barRadio_clicked(bool checked);
    void on_beatRadio_clicked(bool checked);
    void on_tatumRadio_clicked(bool checked);
    void on_spinBox_valueChanged(int value);
    void on_spinBox_2_valueChanged(int value);
    void on_dividerDial_valueChanged(int value);
    void on_noteButton_clicked(bool checked);

private:
    void showSettings() override;
    void setTimeBase(int level);
    void followTimeBase();

    Ui::StepEfektor *ui;
    Session *session;
};

#endif
