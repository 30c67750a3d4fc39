#ifndef INITEFEKTOR_H
#define INITEFEKTOR_H

#include "efektor.h"
#include "initmodel.h"

namespace Ui {
class InitEfektor;
}

// The window of an init efektor (InitModel), with its "Send" button.
class InitEfektor : public Efektor
{
    Q_OBJECT

public:
    // Showing a model of the project.
    InitEfektor(std::shared_ptr<InitModel> model, QWidget *parent);
    ~InitEfektor() override;

    InitModel *initModel() const { return static_cast<InitModel *>(model()); }

    // The model's settings.
    int &initEnabled;
    int &initKind;    // 0 Note On, otherwise Control Change
    int &initChannel; // 0..15, shown as 1..16
    int &initNumber;
    int &initValue;

protected:
    void showEnabled() override;

private slots:
    void on_noteButton_clicked(bool checked);
    void on_pushButton_clicked();
    void on_portSpinBox_valueChanged(int value);
    void on_chanSpinBox_valueChanged(int value);
    void on_valueSpinBox_valueChanged(int value);

private:
    void showSettings() override;

    Ui::InitEfektor *ui;
};

#endif // INITEFEKTOR_H
