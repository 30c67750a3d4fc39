#include "stepefektor.h"

#include "session.h"
#include "ui_stepefektor.h"

#include <algorithm>

StepEfektor::StepEfektor(std::shared_ptr<StepModel> model, Session *session, QWidget *parent)
    : Efektor(std::move(model), parent), ui(new Ui::StepEfektor), session(session)
{
    ui->setupUi(this);
    ui->valueGraph->attachSteps(&stepModel()->steps);
    showSettings();
    showPlacement();
    followTimeBase();
    ui->valueGraph->update();
}

StepEfektor::~StepEfektor()
{
    delete ui;
}

// Widgets follow the model; their handlers then store the same values again.
void StepEfektor::showSettings()
{
    StepModel *m = stepModel();
    const std::vector<int> values = m->stepValues();
    const int number = m->messageNumber, chan = m->channel, divider = m->divider;
    const bool controller = m->controllerMode, on = m->enabled;
    ui->spinBox_2->setValue(number);
    ui->enabledCheckBox->setChecked(on);
    ui->stepsDial->setValue(int(values.size()));
    on_stepsDial_valueChanged(int(values.size()));
    m->setSteps(values);
    ui->valueGraph->changeStepAmount(int(values.size()));
    ui->spinBox->setValue(chan + 1);
    ui->noteButton->setChecked(controller);
    on_noteButton_clicked(controller);
    ui->dividerDial->setValue(divider);
    m->divider = divider;
    QRadioButton *buttons[] = {ui->barRadio, ui->beatRadio, ui->tatumRadio};
    buttons[std::clamp(m->timeBase(), 0, 2)]->setChecked(true);
}

void StepEfektor::on_enabledCheckBox_clicked(bool checked)
{
    const bool wasOn = stepModel()->enabled;
    Efektor::on_enabledCheckBox_clicked(checked);
    if (checked && !wasOn)
        stepModel()->sendCurrentStep();
}

void StepEfektor::showEnabled()
{
    ui->enabledCheckBox->setChecked(stepModel()->enabled);
}

void StepEfektor::setTimeBase(int level)
{
    // The model goes first, as followTimeBase reads the level back from it.
    stepModel()->setTimeBase(level);
    followTimeBase();
}

// The graph's highlight follows the poll of the model's level.
void StepEfektor::followTimeBase()
{
    if (!session)
        return;
    disconnect(session, &Session::barPhase, this, &StepEfektor::phaseChanged);
    disconnect(session, &Session::beatPhase, this, &StepEfektor::phaseChanged);
    disconnect(session, &Session::tatumPhase, this, &StepEfektor::phaseChanged);
    const int level = stepModel()->timeBase();
    if (level == METERLEVEL_BAR)
        connect(session, &Session::barPhase, this, &StepEfektor::phaseChanged);
    else if (level == METERLEVEL_BEAT)
        connect(session, &Session::beatPhase, this, &StepEfektor::phaseChanged);
    else
        connect(session, &Session::tatumPhase, this, &StepEfektor::phaseChanged);
}

void StepEfektor::phaseChanged(double)
{
    if (stepModel()->enabled)
        ui->valueGraph->setHighlightedStep(stepModel()->currentStep);
}

void StepEfektor::on_stepsDial_valueChanged(int value)
{
    value = std::clamp(value, 1, StepValues::capacity);
    stepModel()->setStepCount(value);
    ui->numberOfSteps->setText(QString::number(value));
    ui->valueGraph->changeStepAmount(value);
}

void StepEfektor::on_barRadio_clicked(bool)
{
    setTimeBase(METERLEVEL_BAR);
}

void StepEfektor::on_beatRadio_clicked(bool)
{
    setTimeBase(METERLEVEL_BEAT);
}

void StepEfektor::on_tatumRadio_clicked(bool)
{
    setTimeBase(METERLEVEL_TATUM);
}

void StepEfektor::on_spinBox_valueChanged(int value)
{
    stepModel()->channel = value - 1;
}

void StepEfektor::on_spinBox_2_valueChanged(int value)
{
    stepModel()->messageNumber = value;
}

void StepEfektor::on_dividerDial_valueChanged(int value)
{
    stepModel()->setDivider(value);
    ui->label_4->setText(QString::number(value));
}

void StepEfektor::on_noteButton_clicked(bool checked)
{
    stepModel()->controllerMode = checked;
    ui->noteButton->setText(checked ? QStringLiteral("Ctrl") : QStringLiteral("Note"));
}
