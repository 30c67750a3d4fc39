/*
 * Edits an InitModel through widgets. The public constructors that create, load or copy all
 * delegate to the one taking a model, which binds int references to the model's fields. Widget
 * handlers write through those references, so an edit is in the model at once, and the push button
 * has the model send its message.
 */
#include "initefektor.h"

#include "qtempocore.h"
#include "ui_initefektor.h"

namespace {

std::shared_ptr<InitModel> newModel(QTempocore *engine, int number, QTextStream *stream)
{
    auto model = std::make_shared<InitModel>(static_cast<EfektorEngine *>(engine), number);
    if (stream)
        model->read(stream);
    return model;
}

} // namespace

InitEfektor::InitEfektor(QTempocore *engine, int number, QWidget *parent, QTextStream *stream)
    : InitEfektor(newModel(engine, number, stream), parent)
{
}

// The model is copy-constructed, so later edits to these settings leave the source's alone; the
// title belongs to the window and is copied separately.
InitEfektor::InitEfektor(QTempocore *, QWidget *parent, InitEfektor *source)
    : InitEfektor(std::make_shared<InitModel>(*source->initModel()), parent)
{
    setWindowTitle(source->windowTitle());
}

// The references point into the model, so they are valid only as long as it lives.
InitEfektor::InitEfektor(std::shared_ptr<InitModel> model, QWidget *parent)
    : Efektor(model, parent), initEnabled(model->initEnabled), initKind(model->initKind),
      initChannel(model->initChannel), initNumber(model->initNumber), initValue(model->initValue),
      ui(new Ui::InitEfektor)
{
    ui->setupUi(this);
    showSettings();
    showPlacement();
}

InitEfektor::~InitEfektor()
{
    delete ui;
}

// Widgets follow the model; their handlers then store the same values again.
void InitEfektor::showSettings()
{
    const bool controller = initKind != 0;
    // Read before any widget changes, because the handlers write to these same fields while the
    // widgets are being set.
    const int chan = initChannel, number = initNumber, value = initValue;
    showEnabled();
    ui->noteButton->setChecked(controller);
    // setChecked does not emit clicked, so the handler is called directly to set the button's
    // text. It also reduces the kind to 0 or 1: a stored 5 becomes 1.
    on_noteButton_clicked(controller);
    ui->chanSpinBox->setValue(chan + 1);
    ui->portSpinBox->setValue(number);
    ui->valueSpinBox->setValue(value);
}

void InitEfektor::showEnabled()
{
    ui->enabledCheckBox->setChecked(initEnabled != 0);
}

void InitEfektor::on_noteButton_clicked(bool checked)
{
    initKind = checked;
    ui->noteButton->setText(checked ? QStringLiteral("Ctrl") : QStringLiteral("Note"));
}

void InitEfektor::on_pushButton_clicked()
{
    initModel()->sendMessage();
}

void InitEfektor::on_portSpinBox_valueChanged(int value)
{
    initNumber = value;
}

void InitEfektor::on_chanSpinBox_valueChanged(int value)
{
    // Undoes the +1 of showSettings: 10 in the box is stored as 9.
    initChannel = value - 1;
}

void InitEfektor::on_valueSpinBox_valueChanged(int value)
{
    initValue = value;
}
