#include "initefektor.h"

#include "projectrecord.h"
#include "qtempocore.h"
#include "ui_initefektor.h"

InitEfektor::InitEfektor(QTempocore *engine, int number, QWidget *parent, QTextStream *stream)
    : Efektor(InitType, parent), engine(engine), ui(new Ui::InitEfektor)
{
    buildForm(number);
    if (stream)
        loadRecord(stream);
}

InitEfektor::InitEfektor(QTempocore *engine, QWidget *parent, InitEfektor *source)
    : Efektor(InitType, parent), engine(engine), ui(new Ui::InitEfektor)
{
    buildForm(source->initNumber);
    on_enabledCheckBox_clicked(source->initEnabled != 0);
    setKind(source->initKind != 0);
    ui->chanSpinBox->setValue(source->initChannel + 1);
    ui->valueSpinBox->setValue(source->initValue);
    setWindowTitle(source->windowTitle());
}

InitEfektor::~InitEfektor()
{
    delete ui;
}

void InitEfektor::buildForm(int number)
{
    ui->setupUi(this);
    // The spin box keeps the number within 0..127 and its handler stores it.
    ui->portSpinBox->setValue(number);
    initNumber = ui->portSpinBox->value();
}

void InitEfektor::loadRecord(QTextStream *stream)
{
    RecordReader in(stream);
    const QString title = in.title();
    const bool isEnabled = in.flag("enabled");
    const bool controller = in.flag("message kind");
    const int channel = in.integer(0, 15, "channel");
    const int number = in.integer(0, 127, "message number");
    const int value = in.integer(0, 127, "value");
    const int x = in.coordinate("window x");
    const int y = in.coordinate("window y");

    on_enabledCheckBox_clicked(isEnabled);
    setKind(controller);
    ui->chanSpinBox->setValue(channel + 1);
    ui->portSpinBox->setValue(number);
    ui->valueSpinBox->setValue(value);
    move(x, y);
    setWindowTitle(title);
}

void InitEfektor::SetWasEnabled()
{
    wasEnabled = initEnabled != 0;
}

int InitEfektor::MessageNumber()
{
    return initNumber;
}

void InitEfektor::on_enabledCheckBox_clicked(bool checked)
{
    initEnabled = checked;
    ui->enabledCheckBox->setChecked(checked);
}

void InitEfektor::SaveData(QTextStream *save_stream)
{
    RecordWriter out(save_stream);
    out.title(windowTitle());
    out.flag(recordedEnabled(initEnabled != 0));
    out.flag(initKind != 0);
    out.integer(initChannel);
    out.integer(initNumber);
    out.integer(initValue);
    out.integer(x());
    out.integer(y());
}

void InitEfektor::SceneChange()
{
    if (initEnabled)
        sendMessage();
}

void InitEfektor::on_noteButton_clicked(bool checked)
{
    initKind = checked;
    ui->noteButton->setText(checked ? QStringLiteral("Ctrl") : QStringLiteral("Note"));
}

void InitEfektor::setKind(bool controller)
{
    ui->noteButton->setChecked(controller);
    on_noteButton_clicked(controller);
}

void InitEfektor::on_pushButton_clicked()
{
    sendMessage();
}

void InitEfektor::on_portSpinBox_valueChanged(int value)
{
    initNumber = value;
}

void InitEfektor::on_chanSpinBox_valueChanged(int value)
{
    initChannel = value - 1;
}

void InitEfektor::on_valueSpinBox_valueChanged(int value)
{
    initValue = value;
}

void InitEfektor::sendMessage()
{
    if (engine)
        engine->SendMidiMsg(initKind, initChannel, initNumber, initValue);
}
