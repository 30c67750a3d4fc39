#include "phaseefektor.h"

#include "session.h"
#include "ui_phaseefektor.h"

// The waveform icons live in the application library; a static library needs its resources
// registered by hand.
static void registerEfektorResources()
{
    // The static's initializer runs once, however many windows are built. The function stays
    // outside the unnamed namespace because Q_INIT_RESOURCE cannot be used inside one.
    static const bool registered = [] {
        Q_INIT_RESOURCE(efektors);
        return true;
    }();
    (void)registered;
}

// The parameter is empty once moved into the base; the body reaches the model through
// functionModel().
PhaseEfektor::PhaseEfektor(std::shared_ptr<FunctionModel> model, QWidget *parent)
    : Efektor(std::move(model), parent), ui(new Ui::PhaseEfektor)
{
    buildForm();
    showSettings();
    showPlacement();
}

PhaseEfektor::~PhaseEfektor()
{
    delete ui;
}

void PhaseEfektor::buildForm()
{
    registerEfektorResources();
    ui->setupUi(this);
    ui->meterComboBox->addItem(QStringLiteral("Bar"));
    ui->meterComboBox->addItem(QStringLiteral("Beat"));
}

// Widgets follow the model; their handlers then store the same values again.
void PhaseEfektor::showSettings()
{
    FunctionModel *m = functionModel();
    const int minimum = m->minimum, maximum = m->maximum, waveform = m->waveform, divider = m->divider;
    const int number = m->messageNumber, chan = m->channel;
    const bool inverted = m->invert, on = m->enabled;
    ui->enabledCheckBox->setChecked(on);
    ui->minDial->setValue(minimum);
    ui->minLabel->setText(QString::number(minimum));
    ui->maxDial->setValue(maximum);
    ui->maxLabel->setText(QString::number(maximum));
    ui->waveformSlider->setValue(waveform);
    ui->timeDividerBox->setValue(divider);
    ui->controllerBox_2->setValue(chan + 1);
    ui->controllerBox->setValue(number);
    ui->meterComboBox->setCurrentIndex(m->meter());
    ui->invertCheckBox->setChecked(inverted);
}

void PhaseEfektor::storeInModel()
{
    Efektor::storeInModel();
    // The remembered position is the window's own at a save while it is visible.
    if (isVisible()) {
        functionModel()->rememberedX = x();
        functionModel()->rememberedY = y();
    }
}

void PhaseEfektor::showEnabled()
{
    ui->enabledCheckBox->setChecked(functionModel()->enabled);
}

void PhaseEfektor::on_waveformSlider_valueChanged(int value)
{
    functionModel()->waveform = value;
}

void PhaseEfektor::on_minDial_valueChanged(int value)
{
    functionModel()->minimum = value;
    ui->minLabel->setText(QString::number(value));
}

void PhaseEfektor::on_maxDial_valueChanged(int value)
{
    functionModel()->maximum = value;
    ui->maxLabel->setText(QString::number(value));
}

void PhaseEfektor::on_invertCheckBox_clicked(bool checked)
{
    functionModel()->invert = checked;
}

void PhaseEfektor::on_timeDividerBox_valueChanged(int value)
{
    functionModel()->setDivider(value);
}

void PhaseEfektor::on_controllerBox_valueChanged(int value)
{
    functionModel()->messageNumber = value;
}

void PhaseEfektor::on_controllerBox_2_valueChanged(int value)
{
    // Box value 1 is channel 0 in the model; showSettings adds the 1 back.
    functionModel()->channel = value - 1;
}

void PhaseEfektor::on_meterComboBox_activated(int index)
{
    functionModel()->setMeter(index);
}
