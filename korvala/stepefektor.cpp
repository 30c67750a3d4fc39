#include "stepefektor.h"

#include "projectrecord.h"
#include "qtempocore.h"
#include "ui_stepefektor.h"

#include <QTextStream>
#include <algorithm>
#include <climits>
#include <cmath>

namespace {
constexpr int maxDivider = 16;   // the divider dial's maximum
}

StepEfektor::StepEfektor(QTempocore *engine, int number, QWidget *parent, QTextStream *stream)
    : Efektor(StepType, parent), ui(new Ui::StepEfektor), engine(engine)
{
    buildForm();
    ui->spinBox_2->setValue(number);
    messageNumber = ui->spinBox_2->value();
    controllerMode = false;
    if (stream)
        loadRecord(stream);
    setTimeBase(timeBase);
    ui->valueGraph->update();
}

StepEfektor::StepEfektor(QTempocore *engine, QWidget *parent, StepEfektor *source)
    : Efektor(StepType, parent), ui(new Ui::StepEfektor), engine(engine)
{
    buildForm();
    messageNumber = source->messageNumber.load();
    ui->spinBox_2->setValue(messageNumber);
    on_enabledCheckBox_clicked(source->enabled);
    setSteps(source->Steps());
    channel = source->channel.load();
    ui->spinBox->setValue(channel + 1);
    setKind(source->controllerMode);
    timeBase = source->timeBase;
    showTimeBase();
    ui->dividerDial->setValue(source->divider);
    divider = source->divider.load();
    setWindowTitle(source->windowTitle());
    setTimeBase(timeBase);
}

StepEfektor::~StepEfektor()
{
    if (engine)
        engine->UnregisterPhaseCallback(this);
    delete ui;
}

void StepEfektor::buildForm()
{
    ui->setupUi(this);
    ui->valueGraph->AttachSteps(&steps);
    ui->valueGraph->ChangeStepAmount(stepCount);
}

void StepEfektor::loadRecord(QTextStream *stream)
{
    RecordReader in(stream);
    const QString title = in.title();
    const bool isEnabled = in.flag("enabled");
    const int number = in.integer(0, 127, "message number");
    // All stated steps are read, so that the rest of the record stays in place; only the
    // first 48 are kept, and a record without steps gets one step of 0.
    const int stated = in.integer(INT_MIN, INT_MAX, "number of steps");
    std::vector<int> values;
    for (int i = 0; i < stated && in.ok(); ++i) {
        const int v = in.integer(0, 127, "step value");
        if (i < StepValues::capacity)
            values.push_back(v);
    }
    if (values.empty())
        values.push_back(0);
    if (stated != static_cast<int>(values.size())) {
        if (auto *project = dynamic_cast<ProjectStream *>(stream))
            project->corrections << QStringLiteral("number of steps %1 outside 1..%2, set to %3")
                                        .arg(stated).arg(StepValues::capacity).arg(values.size());
    }
    in.integer(INT_MIN, INT_MAX, "current step");   // written for reference, not restored
    const int chan = in.integer(0, 15, "channel");
    const int level = in.integer(METERLEVEL_BAR, METERLEVEL_TATUM, "time base");
    const int first = in.integer(INT_MIN, INT_MAX, "reserved value");
    const int second = in.integer(INT_MIN, INT_MAX, "reserved value");
    const int groupSize = in.integer(1, maxDivider, "divider");
    const bool controller = in.flag("controller mode");
    const int x = in.coordinate("window x");
    const int y = in.coordinate("window y");

    messageNumber = number;
    setSteps(values);
    channel = chan;
    timeBase = level;
    reserved1 = first;
    reserved2 = second;
    divider = groupSize;
    enabled = isEnabled;
    move(x, y);
    setKind(controller);
    setWindowTitle(title);
    ui->enabledCheckBox->setChecked(isEnabled);
    ui->dividerDial->setValue(groupSize);
    showTimeBase();
    ui->spinBox->setValue(chan + 1);
    ui->spinBox_2->setValue(number);
}

// The dial's handler sizes the steps (new ones 0); the values then fill them.
void StepEfektor::setSteps(const std::vector<int> &values)
{
    const int count = std::clamp(static_cast<int>(values.size()), 1, StepValues::capacity);
    ui->stepsDial->setValue(count);
    on_stepsDial_valueChanged(count);
    for (int i = 0; i < count; ++i)
        steps.set(i, values[i]);
    ui->valueGraph->ChangeStepAmount(count);
}

std::vector<int> StepEfektor::Steps() const
{
    std::vector<int> values;
    for (int i = 0; i < stepCount; ++i)
        values.push_back(steps.get(i));
    return values;
}

void StepEfektor::setTimeBase(int level)
{
    timeBase = level;
    if (!engine)
        return;
    engine->UnregisterPhaseCallback(this);
    engine->RegisterPhaseCallback(static_cast<MeterLevelID>(level), this, &Efektor::PhaseReceiver);
    disconnect(engine, &QTempocore::barPhase, this, &StepEfektor::PhaseChanged);
    disconnect(engine, &QTempocore::beatPhase, this, &StepEfektor::PhaseChanged);
    disconnect(engine, &QTempocore::tatumPhase, this, &StepEfektor::PhaseChanged);
    if (level == METERLEVEL_BAR)
        connect(engine, &QTempocore::barPhase, this, &StepEfektor::PhaseChanged);
    else if (level == METERLEVEL_BEAT)
        connect(engine, &QTempocore::beatPhase, this, &StepEfektor::PhaseChanged);
    else
        connect(engine, &QTempocore::tatumPhase, this, &StepEfektor::PhaseChanged);
}

void StepEfektor::showTimeBase()
{
    QRadioButton *buttons[] = {ui->barRadio, ui->beatRadio, ui->tatumRadio};
    buttons[std::clamp(timeBase, 0, 2)]->setChecked(true);
}

void StepEfektor::setKind(bool controller)
{
    ui->noteButton->setChecked(controller);
    on_noteButton_clicked(controller);
}

void StepEfektor::SetWasEnabled()
{
    wasEnabled = enabled;
}

int StepEfektor::MessageNumber()
{
    return messageNumber;
}

void StepEfektor::Update(double phase)
{
    const long long n = static_cast<long long>(std::trunc(phase));
    if (lastPhaseCount > n)
        lastPhaseCount = n;
    else if (lastPhaseCount < n)
        ++tickCounter;

    if (enabled.load(std::memory_order_relaxed) && tickCounter >= divider.load(std::memory_order_relaxed)) {
        // A count shrunk below the current step wraps to the first step.
        int next = currentStep.load(std::memory_order_relaxed) + 1;
        if (next >= stepCount.load(std::memory_order_relaxed))
            next = 0;
        currentStep.store(next, std::memory_order_relaxed);
        tickCounter = 0;
        lastPhaseCount = n;
    }
}

void StepEfektor::SendMsgs()
{
    const int step = currentStep.load(std::memory_order_relaxed);
    if (step != lastSentStep && enabled && engine)
        engine->SendMidiMsg(controllerMode, channel, messageNumber, steps.get(step));
    lastSentStep = step;
}

void StepEfektor::PhaseChanged(double)
{
    if (enabled)
        ui->valueGraph->SetHighlightedStep(currentStep);
}

void StepEfektor::on_enabledCheckBox_clicked(bool checked)
{
    enabled = checked;
    ui->enabledCheckBox->setChecked(checked);
}

void StepEfektor::SaveData(QTextStream *save_stream)
{
    RecordWriter out(save_stream);
    out.title(windowTitle());
    out.flag(recordedEnabled(enabled));
    out.integer(messageNumber);
    const int count = stepCount;
    out.integer(count);
    for (int i = 0; i < count; ++i)
        out.integer(steps.get(i));
    out.integer(std::min(currentStep.load(), count - 1));
    out.integer(channel);
    out.integer(timeBase);
    out.integer(reserved1);
    out.integer(reserved2);
    out.integer(divider);
    out.flag(controllerMode);
    out.integer(x());
    out.integer(y());
}

void StepEfektor::on_stepsDial_valueChanged(int value)
{
    value = std::clamp(value, 1, StepValues::capacity);
    // Steps coming into use start at 0; they are cleared before the count lets them be read.
    for (int i = stepCount; i < value; ++i)
        steps.set(i, 0);
    stepCount = value;
    ui->numberOfSteps->setText(QString::number(value));
    ui->valueGraph->ChangeStepAmount(value);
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
    channel = value - 1;
}

void StepEfektor::on_spinBox_2_valueChanged(int value)
{
    messageNumber = value;
}

void StepEfektor::on_dividerDial_valueChanged(int value)
{
    divider = std::clamp(value, 1, maxDivider);
    ui->label_4->setText(QString::number(value));
}

void StepEfektor::on_noteButton_clicked(bool checked)
{
    controllerMode = checked;
    ui->noteButton->setText(checked ? QStringLiteral("Ctrl") : QStringLiteral("Note"));
}
