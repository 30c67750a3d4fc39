#include "curveefektor.h"

#include "braziercurve.h"
#include "session.h"
#include "ui_curveefektor.h"

#include <QResizeEvent>

curveEfektor::curveEfektor(std::shared_ptr<CurveModel> model, Session *session, QWidget *parent)
    : Efektor(model, parent), previousPhase(model->previousPhase), currentPhase(model->currentPhase),
      position(model->position), phaseOffset(model->phaseOffset), session(session), ui(new Ui::curveEfektor)
{
    speedNames = {"tatum x4", "tatum x8", "tatum x16", "beat x1", "beat x2", "beat x4", "beat x8",
                  "beat x16", "bar x1", "bar x2", "bar x4", "bar x8", "bar x16"};
    ui->setupUi(this);
    ui->curveDisplay->attachShape(&curveModel()->shape);
    showSettings();
    showPlacement();
}

curveEfektor::~curveEfektor()
{
    delete ui;
}

BrazierCurve *curveEfektor::curveDisplay() const
{
    return ui->curveDisplay;
}

// Widgets follow the model without reaching it back through their handlers.
void curveEfektor::showSettings()
{
    CurveModel *m = curveModel();
    showEnabled();
    ui->chanBox->blockSignals(true);
    ui->chanBox->setValue(m->channel + 1);
    ui->chanBox->blockSignals(false);
    ui->ctrlBox->blockSignals(true);
    ui->ctrlBox->setValue(m->messageNumber);
    ui->ctrlBox->blockSignals(false);
    ui->speedDial->blockSignals(true);
    ui->speedDial->setValue(m->speed());
    ui->speedDial->blockSignals(false);
    ui->speedLabel->setText(speedNames[m->speed()]);
    ui->triggerBox->blockSignals(true);
    ui->triggerBox->setCurrentIndex(m->trigger());
    ui->triggerBox->blockSignals(false);
    connectLevelSignals(CurveModel::speedLevel(m->speed()));
    followTrigger();
    ui->curveDisplay->setSectionAmount(m->shape.sectionAmount());
    ui->curveDisplay->update();
}

void curveEfektor::showEnabled()
{
    ui->enabledCheckBox->setChecked(curveModel()->enabled);
}

void curveEfektor::storeInModel()
{
    Efektor::storeInModel();
    ui->curveDisplay->syncSize();
}

void curveEfektor::connectLevelSignals(MeterLevelID level)
{
    if (!session)
        return;
    disconnectLevelSignals();
    if (level == METERLEVEL_TATUM) {
        connect(session, &Session::tatumFullPhase, this, &curveEfektor::phaseChanged);
        connect(session, &Session::tatum, this, &curveEfektor::measureIncreased);
    } else if (level == METERLEVEL_BEAT) {
        connect(session, &Session::beatFullPhase, this, &curveEfektor::phaseChanged);
        connect(session, &Session::beat, this, &curveEfektor::measureIncreased);
    } else {
        connect(session, &Session::barFullPhase, this, &curveEfektor::phaseChanged);
        connect(session, &Session::bar, this, &curveEfektor::measureIncreased);
    }
}

void curveEfektor::disconnectLevelSignals()
{
    if (!session)
        return;
    disconnect(session, &Session::tatumFullPhase, this, &curveEfektor::phaseChanged);
    disconnect(session, &Session::beatFullPhase, this, &curveEfektor::phaseChanged);
    disconnect(session, &Session::barFullPhase, this, &curveEfektor::phaseChanged);
    disconnect(session, &Session::tatum, this, &curveEfektor::measureIncreased);
    disconnect(session, &Session::beat, this, &curveEfektor::measureIncreased);
    disconnect(session, &Session::bar, this, &curveEfektor::measureIncreased);
}

void curveEfektor::followTrigger()
{
    if (!session)
        return;
    disconnect(session, &Session::beat, this, &curveEfektor::triggerIncrease);
    disconnect(session, &Session::bar, this, &curveEfektor::triggerIncrease);
    if (curveModel()->triggerCountsBeats())
        connect(session, &Session::beat, this, &curveEfektor::triggerIncrease);
    else
        connect(session, &Session::bar, this, &curveEfektor::triggerIncrease);
}

void curveEfektor::phaseChanged(double)
{
    if (curveModel()->enabled)
        ui->curveDisplay->update();
}

void curveEfektor::measureIncreased(bool)
{
}

void curveEfektor::triggerIncrease(bool)
{
    curveModel()->triggerSignal();
}

void curveEfektor::on_speedDial_valueChanged(int value)
{
    CurveModel *m = curveModel();
    m->setSpeed(value);
    ui->speedLabel->setText(speedNames[m->speed()]);
    connectLevelSignals(CurveModel::speedLevel(m->speed()));
    ui->curveDisplay->setSectionAmount(m->shape.sectionAmount());
}

void curveEfektor::on_triggerBox_currentIndexChanged(int index)
{
    curveModel()->setTrigger(index);
    // Comes after setTrigger because it asks the model whether to count beats or bars.
    followTrigger();
}

void curveEfektor::on_chanBox_valueChanged(int arg1)
{
    curveModel()->channel = arg1 - 1;
}

void curveEfektor::on_ctrlBox_valueChanged(int arg1)
{
    curveModel()->messageNumber = arg1;
}

void curveEfektor::keyPressEvent(QKeyEvent *event)
{
    // The editor is called directly, so it sees keys that reach the window while another widget
    // has the focus. The base then passes the same key to the list.
    ui->curveDisplay->keyPressEvent(event);
    Efektor::keyPressEvent(event);
}

