#ifndef PHASEEFEKTOR_H
#define PHASEEFEKTOR_H

#include "efektor.h"
#include "functionmodel.h"

namespace Ui {
// Only a pointer to the form is held, so this declaration is enough here; the destructor needs the
// full type and is defined in the source file.
class PhaseEfektor;
}

// The window of a function efektor (FunctionModel).
class PhaseEfektor : public Efektor
{
    Q_OBJECT

public:
    // Showing a model of the project.
    PhaseEfektor(std::shared_ptr<FunctionModel> model, QWidget *parent);
    ~PhaseEfektor() override;

    FunctionModel *functionModel() const { return static_cast<FunctionModel *>(model()); }
    int minimum() const { return functionModel()->minimum; }
    int maximum() const { return functionModel()->maximum; }
    int divider() const { return functionModel()->divider; }
    bool inverted() const { return functionModel()->invert; }
    int waveform() const { return functionModel()->waveform; }
    int meter() const { return functionModel()->meter(); }
    double value() const { return functionModel()->value; }
    int rememberedX() const { return functionModel()->rememberedX; }
    int rememberedY() const { return functionModel()->rememberedY; }

protected:
    void storeInModel() override;
    void showEnabled() override;

private slots:
    void on_waveformSlider_valueChanged(int value);
    void on_minDial_valueChanged(int value);
    void on_maxDial_valueChanged(int value);
    void on_invertCheckBox_clicked(bool checked);
    void on_timeDividerBox_valueChanged(int value);
    void on_controllerBox_valueChanged(int value);
    void on_controllerBox_2_valueChanged(int value);
    void on_meterComboBox_activated(int index);

private:
    void buildForm();
    void showSettings() override;

    // Owned; deleted in the destructor.
    Ui::PhaseEfektor *ui;
};

#endif
