#include "phaseefektor.h"

#include "projectrecord.h"
#include "qtempocore.h"
#include "ui_phaseefektor.h"

#include <QTextStream>
#include <cmath>
#include <cstdio>

// The waveform icons live in the application library; a static library needs its resources
// registered by hand.
static void registerEfektorResources()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(efektors);
        return true;
    }();
    (void)registered;
}

namespace {

constexpr int maxDivider = 99;     // the divider spin box's maximum
constexpr int waveformCount = 4;
// The waveform's own approximation of pi, kept for the shape of the sine arch.
constexpr double waveformPi = 3.141592;

double waveformValue(int waveform, double p)
{
    switch (waveform) {
    case 0:
        return 1.0 - p;
    case 1:
        return p < 0.5 ? 0.0 : 1.0;
    case 2:
        return p < 0.5 ? 1.0 - 2.0 * p : 2.0 * p - 1.0;
    case 3:
        return p < 0.5 ? std::sin(waveformPi * (p + 0.5)) : std::sin(waveformPi * (p - 0.5));
    default:
        return p;
    }
}

} // namespace

PhaseEfektor::PhaseEfektor(QTempocore *engine, int number, QWidget *parent, QTextStream *stream)
    : Efektor(FunctionType, parent), engine(engine), ui(new Ui::PhaseEfektor)
{
    buildForm();
    ui->controllerBox->setValue(number);
    messageNumber = ui->controllerBox->value();
    controllerMode = true;
    registerAt(METERLEVEL_BAR);
    if (stream)
        loadRecord(stream);
}

PhaseEfektor::PhaseEfektor(QTempocore *engine, QWidget *parent, PhaseEfektor *source)
    : Efektor(FunctionType, parent), engine(engine), ui(new Ui::PhaseEfektor)
{
    buildForm();
    controllerMode = true;
    enabled = source->enabled.load();
    minimum = source->minimum.load();
    maximum = source->maximum.load();
    waveform = source->waveform.load();
    divider = source->divider.load();
    messageNumber = source->messageNumber.load();
    invert = source->invert.load();
    meter = source->meter;
    channel = source->channel.load();
    setWindowTitle(source->windowTitle());
    showSettings();
    registerAt(meter);
}

PhaseEfektor::~PhaseEfektor()
{
    if (engine)
        engine->UnregisterPhaseCallback(this);
    delete ui;
}

void PhaseEfektor::buildForm()
{
    registerEfektorResources();
    ui->setupUi(this);
    ui->meterComboBox->addItem(QStringLiteral("Bar"));
    ui->meterComboBox->addItem(QStringLiteral("Beat"));
}

// Widgets follow the fields; their handlers then store the same values again.
void PhaseEfektor::showSettings()
{
    ui->enabledCheckBox->setChecked(enabled);
    ui->minDial->setValue(minimum);
    ui->minLabel->setText(QString::number(minimum));
    ui->maxDial->setValue(maximum);
    ui->maxLabel->setText(QString::number(maximum));
    ui->waveformSlider->setValue(waveform);
    ui->timeDividerBox->setValue(divider);
    ui->controllerBox_2->setValue(channel + 1);
    ui->controllerBox->setValue(messageNumber);
    ui->meterComboBox->setCurrentIndex(meter);
    ui->invertCheckBox->setChecked(invert);
}

void PhaseEfektor::loadRecord(QTextStream *stream)
{
    RecordReader in(stream);
    const QString title = in.title();
    const bool isEnabled = in.flag("enabled");
    const int minValue = in.integer(0, 127, "minimum");
    const int maxValue = in.integer(0, 127, "maximum");
    const int shape = in.integer(0, waveformCount - 1, "waveform");
    const int groupSize = in.integer(1, maxDivider, "divider");
    const int number = in.integer(0, 127, "controller number");
    const bool inverted = in.flag("invert");
    const int level = in.integer(METERLEVEL_BAR, METERLEVEL_BEAT, "meter");
    const int chan = in.integer(0, 15, "channel");
    const int rememberedLeft = in.coordinate("remembered x");
    const int rememberedTop = in.coordinate("remembered y");
    const int x = in.coordinate("window x");
    const int y = in.coordinate("window y");

    enabled = isEnabled;
    minimum = minValue;
    maximum = maxValue;
    waveform = shape;
    divider = groupSize;
    messageNumber = number;
    invert = inverted;
    meter = level;
    channel = chan;
    rememberedX = rememberedLeft;
    rememberedY = rememberedTop;
    showSettings();
    move(x, y);
    setWindowTitle(title);
    registerAt(meter);
}

void PhaseEfektor::registerAt(int level)
{
    if (!engine)
        return;
    engine->UnregisterPhaseCallback(this);
    engine->RegisterPhaseCallback(static_cast<MeterLevelID>(level), this, &Efektor::PhaseReceiver);
}

void PhaseEfektor::SetWasEnabled()
{
    wasEnabled = enabled;
}

int PhaseEfektor::MessageNumber()
{
    return messageNumber;
}

void PhaseEfektor::Update(double phase)
{
    const double whole = std::trunc(phase);
    const double fraction = phase - whole;
    const long long group = divider.load(std::memory_order_relaxed);
    const long long n = static_cast<long long>(whole);
    const long long rank = ((n % group) + group) % group;
    // The period's rank within the group scales the fraction; it is not added to it.
    const double p = static_cast<double>(rank + 1) * fraction / static_cast<double>(group);

    const double d = waveformValue(waveform.load(std::memory_order_relaxed), p);
    const int low = minimum.load(std::memory_order_relaxed);
    const int high = maximum.load(std::memory_order_relaxed);
    const double v = low / 127.0 + ((high - low) / 127.0) * d;
    // Inversion mirrors over the whole controller range, not over minimum..maximum.
    value.store(invert.load(std::memory_order_relaxed) ? 1.0 - v : v, std::memory_order_relaxed);
}

void PhaseEfektor::SendMsgs()
{
    if (!enabled || !engine)
        return;
    const int out = static_cast<int>(value.load(std::memory_order_relaxed) * 127);
    engine->SendMidiMsg(controllerMode, channel, messageNumber, out);
}

void PhaseEfektor::on_enabledCheckBox_clicked(bool checked)
{
    enabled = checked;
    ui->enabledCheckBox->setChecked(checked);
}

void PhaseEfektor::SaveData(QTextStream *save_stream)
{
    std::printf("Saving data..\n");
    std::fflush(stdout);
    if (isVisible()) {
        rememberedX = x();
        rememberedY = y();
    }
    RecordWriter out(save_stream);
    out.title(windowTitle());
    out.flag(recordedEnabled(enabled));
    out.integer(minimum);
    out.integer(maximum);
    out.integer(waveform);
    out.integer(divider);
    out.integer(messageNumber);
    out.flag(invert);
    out.integer(meter);
    out.integer(channel);
    out.integer(rememberedX);
    out.integer(rememberedY);
    out.integer(x());
    out.integer(y());
}

void PhaseEfektor::on_waveformSlider_valueChanged(int value)
{
    waveform = value;
}

void PhaseEfektor::on_minDial_valueChanged(int value)
{
    minimum = value;
    ui->minLabel->setText(QString::number(value));
}

void PhaseEfektor::on_maxDial_valueChanged(int value)
{
    maximum = value;
    ui->maxLabel->setText(QString::number(value));
}

void PhaseEfektor::on_invertCheckBox_clicked(bool checked)
{
    invert = checked;
}

void PhaseEfektor::on_timeDividerBox_valueChanged(int value)
{
    divider = std::max(1, value);
}

void PhaseEfektor::on_controllerBox_valueChanged(int value)
{
    messageNumber = value;
}

void PhaseEfektor::on_controllerBox_2_valueChanged(int value)
{
    channel = value - 1;
}

void PhaseEfektor::on_meterComboBox_activated(int index)
{
    meter = index;
    registerAt(index);
}
