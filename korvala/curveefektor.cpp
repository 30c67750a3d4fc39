#include "curveefektor.h"

#include "braziercurve.h"
#include "projectrecord.h"
#include "qtempocore.h"
#include "ui_curveefektor.h"

#include <QResizeEvent>
#include <QTextStream>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

struct Trigger
{
    bool countsBeats;   // otherwise bars
    int count;          // signals per restart; 0 never
};

constexpr Trigger triggers[] = {{false, 0}, {true, 1},   {true, 2},   {true, 3},
                                {true, 4},  {false, 1},  {false, 2},  {false, 4},
                                {false, 8}, {false, 16}, {false, 32}};
constexpr int triggerSettings = sizeof(triggers) / sizeof(triggers[0]);

constexpr int newSpeed = 5;   // "beat x4"

} // namespace

MeterLevelID curveEfektor::speedLevel(int speed)
{
    return speed <= 2 ? METERLEVEL_TATUM : speed <= 7 ? METERLEVEL_BEAT : METERLEVEL_BAR;
}

// Each level offers lengths of 1 (or 4 for the tatum), 2, 4, 8 and 16 periods.
double curveEfektor::speedScale(int speed)
{
    static constexpr double scales[speedCount] = {0.25, 0.125, 0.0625, 1,     0.5,    0.25, 0.125,
                                                  0.0625, 1,   0.5,    0.25, 0.125, 0.0625};
    return scales[std::clamp(speed, 0, speedCount - 1)];
}

curveEfektor::curveEfektor(QTempocore *engine, int number, QWidget *parent, QTextStream *stream)
    : Efektor(CurveType, parent), engine(engine), ui(new Ui::curveEfektor)
{
    buildForm();
    if (engine)
        engine->RegisterPhaseCallback(METERLEVEL_BEAT, this, &Efektor::PhaseReceiver);
    connectLevelSignals(METERLEVEL_BEAT);
    ui->curveDisplay->InitNodePoints();
    speedIndex = newSpeed;
    ui->ctrlBox->setValue(number);
    messageNumber = ui->ctrlBox->value();
    if (stream)
        loadRecord(stream);
}

curveEfektor::curveEfektor(QTempocore *engine, QWidget *parent, curveEfektor *source)
    : Efektor(CurveType, parent), engine(engine), ui(new Ui::curveEfektor)
{
    buildForm();
    connectLevelSignals(METERLEVEL_BEAT);
    ui->curveDisplay->InitNodePoints();
    speedIndex = newSpeed;
    if (!source) {
        on_speedDial_valueChanged(newSpeed);   // every efektor holds one registration
        return;
    }
    ui->curveDisplay->LoadNodes(source->ui->curveDisplay);
    applySettings(source->windowTitle(), source->enabled, source->messageNumber, source->channel,
                  source->controllerMode, source->speedIndex, source->triggerIndex);
}

curveEfektor::~curveEfektor()
{
    if (engine)
        engine->UnregisterPhaseCallback(this);
    delete ui;
}

void curveEfektor::buildForm()
{
    speedNames = {"tatum x4", "tatum x8", "tatum x16", "beat x1", "beat x2", "beat x4", "beat x8",
                  "beat x16", "bar x1", "bar x2", "bar x4", "bar x8", "bar x16"};
    ui->setupUi(this);
    firstResizePending = true;
    channel = 0;
    messageNumber = 0;
    controllerMode = true;
}

BrazierCurve *curveEfektor::CurveDisplay() const
{
    return ui->curveDisplay;
}

void curveEfektor::connectLevelSignals(MeterLevelID level)
{
    if (!engine)
        return;
    if (level == METERLEVEL_TATUM) {
        connect(engine, &QTempocore::tatumFullPhase, this, &curveEfektor::PhaseChanged);
        connect(engine, &QTempocore::tatum, this, &curveEfektor::MeasureIncreased);
    } else if (level == METERLEVEL_BEAT) {
        connect(engine, &QTempocore::beatFullPhase, this, &curveEfektor::PhaseChanged);
        connect(engine, &QTempocore::beat, this, &curveEfektor::MeasureIncreased);
    } else {
        connect(engine, &QTempocore::barFullPhase, this, &curveEfektor::PhaseChanged);
        connect(engine, &QTempocore::bar, this, &curveEfektor::MeasureIncreased);
    }
}

void curveEfektor::disconnectLevelSignals()
{
    if (!engine)
        return;
    disconnect(engine, &QTempocore::tatumFullPhase, this, &curveEfektor::PhaseChanged);
    disconnect(engine, &QTempocore::beatFullPhase, this, &curveEfektor::PhaseChanged);
    disconnect(engine, &QTempocore::barFullPhase, this, &curveEfektor::PhaseChanged);
    disconnect(engine, &QTempocore::tatum, this, &curveEfektor::MeasureIncreased);
    disconnect(engine, &QTempocore::beat, this, &curveEfektor::MeasureIncreased);
    disconnect(engine, &QTempocore::bar, this, &curveEfektor::MeasureIncreased);
}

void curveEfektor::loadRecord(QTextStream *stream)
{
    RecordReader in(stream);
    const QString title = in.title();
    const bool isEnabled = in.flag("enabled");
    const int number = in.integer(0, 127, "message number");
    const int chan = in.integer(0, 15, "channel");
    in.real(-1e300, 1e300, "position");   // the play position at saving; not restored
    const bool controller = in.flag("controller mode");
    const int speed = in.integer(0, speedCount - 1, "speed");
    const int trigger = in.integer(0, triggerSettings - 1, "trigger");
    const int x = in.coordinate("window x");
    const int y = in.coordinate("window y");
    move(x, y);
    ui->curveDisplay->LoadNodes(stream);
    applySettings(title, isEnabled, number, chan, controller, speed, trigger);
}

void curveEfektor::applySettings(const QString &title, bool isEnabled, int number, int chan,
                                 bool controller, int speed, int trigger)
{
    setWindowTitle(title);
    phaseOffset = std::trunc(currentPhase.load());
    enabled = isEnabled;
    ui->enabledCheckBox->setChecked(isEnabled);
    channel = chan;
    ui->chanBox->setValue(chan + 1);
    messageNumber = number;
    ui->ctrlBox->setValue(number);
    controllerMode = controller;
    on_speedDial_valueChanged(speed);
    ui->speedDial->blockSignals(true);
    ui->speedDial->setValue(speed);
    ui->speedDial->blockSignals(false);
    applyTrigger(trigger);
    ui->triggerBox->blockSignals(true);
    ui->triggerBox->setCurrentIndex(trigger);
    ui->triggerBox->blockSignals(false);
}

void curveEfektor::applyTrigger(int index)
{
    index = std::clamp(index, 0, triggerSettings - 1);
    if (engine) {
        disconnect(engine, &QTempocore::beat, this, &curveEfektor::TriggerIncrease);
        disconnect(engine, &QTempocore::bar, this, &curveEfektor::TriggerIncrease);
        if (triggers[index].countsBeats)
            connect(engine, &QTempocore::beat, this, &curveEfektor::TriggerIncrease);
        else
            connect(engine, &QTempocore::bar, this, &curveEfektor::TriggerIncrease);
    }
    triggerCount = 0;
    triggerIndex = index;
}

void curveEfektor::SetWasEnabled()
{
    wasEnabled = enabled;
}

int curveEfektor::MessageNumber()
{
    return messageNumber;
}

void curveEfektor::Sync()
{
    phaseOffset = std::trunc(currentPhase.load());
}

void curveEfektor::Update(double phase)
{
    previousPhase = currentPhase.load(std::memory_order_relaxed);
    currentPhase = phase;
    const double p = (phase - triggerPhase.load(std::memory_order_relaxed)
                      - phaseOffset.load(std::memory_order_relaxed))
                     * speedScale(speedIndex.load(std::memory_order_relaxed));
    // The position within the pass, in [0, 1). A p below zero (a trigger taken on another
    // level before a speed change) wraps like any other instead of leaving the curve.
    position = p - std::floor(p);
    if (enabled)
        ui->curveDisplay->SetPlayBarPos(position);
}

void curveEfektor::SendMsgs()
{
    if (!enabled || !engine)
        return;
    const double v = ui->curveDisplay->GetCurrentValue();
    engine->SendMidiMsg(controllerMode, channel, messageNumber, static_cast<int>(v * 127));
}

void curveEfektor::on_enabledCheckBox_clicked(bool checked)
{
    phaseOffset = std::trunc(currentPhase.load());
    enabled = checked;
    ui->enabledCheckBox->setChecked(checked);
}

void curveEfektor::SaveData(QTextStream *save_stream)
{
    std::printf("Saving data..\n");
    std::fflush(stdout);
    RecordWriter out(save_stream);
    out.title(windowTitle());
    out.flag(recordedEnabled(enabled));
    out.integer(messageNumber);
    out.integer(channel);
    out.real(position);
    out.flag(controllerMode);
    out.integer(speedIndex);
    out.integer(triggerIndex);
    out.integer(x());
    out.integer(y());
    ui->curveDisplay->SaveNodes(save_stream);
}

void curveEfektor::PhaseChanged(double)
{
    if (enabled)
        ui->curveDisplay->update();
}

void curveEfektor::MeasureIncreased(bool)
{
}

void curveEfektor::TriggerIncrease(bool)
{
    ++triggerCount;
    if (triggerCount == triggers[triggerIndex].count) {
        triggerPhase = currentPhase.load();
        triggerCount = 0;
        phaseOffset = 0.0;
    }
}

void curveEfektor::on_speedDial_valueChanged(int value)
{
    value = std::clamp(value, 0, speedCount - 1);
    speedIndex = value;
    phaseOffset = 0.0;
    ui->speedLabel->setText(speedNames[value]);
    disconnectLevelSignals();
    const MeterLevelID level = speedLevel(value);
    if (engine) {
        engine->UnregisterPhaseCallback(this);
        connectLevelSignals(level);
        engine->RegisterPhaseCallback(level, this, &Efektor::PhaseReceiver);
    }
    ui->curveDisplay->SetSectionAmount(static_cast<int>(std::lround(1.0 / speedScale(value))));
}

void curveEfektor::on_triggerBox_currentIndexChanged(int index)
{
    applyTrigger(index);
}

void curveEfektor::on_chanBox_valueChanged(int arg1)
{
    channel = arg1 - 1;
}

void curveEfektor::on_ctrlBox_valueChanged(int arg1)
{
    messageNumber = arg1;
}

void curveEfektor::keyPressEvent(QKeyEvent *event)
{
    ui->curveDisplay->keyPressEvent(event);
    Efektor::keyPressEvent(event);
}

// The first resize is the window's initial layout; later ones keep the editor filling the
// window and the check box under it.
void curveEfektor::resizeEvent(QResizeEvent *event)
{
    Efektor::resizeEvent(event);
    if (firstResizePending) {
        firstResizePending = false;
        return;
    }
    const int grown = event->size().height() - event->oldSize().height();
    QCheckBox *box = ui->enabledCheckBox;
    box->move(box->x(), box->y() + grown);
    BrazierCurve *curve = ui->curveDisplay;
    curve->resize(width() - 10, curve->height() + grown);
}
