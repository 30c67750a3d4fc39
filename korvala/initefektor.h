#ifndef INITEFEKTOR_H
#define INITEFEKTOR_H

#include "efektor.h"

namespace Ui {
class InitEfektor;
}

// Sends one fixed Note On or Control Change whenever its scene becomes current
// while it is enabled, and on demand from its "Send" button. Takes no part in
// the phase callbacks: everything runs on the GUI thread.
class InitEfektor : public Efektor
{
    Q_OBJECT

public:
    // Creating (stream null) or loading the record that stands next in stream.
    InitEfektor(QTempocore *engine, int number, QWidget *parent, QTextStream *stream = nullptr);
    // Copying the settings and the title of source.
    InitEfektor(QTempocore *engine, QWidget *parent, InitEfektor *source);
    ~InitEfektor() override;

    void SetWasEnabled() override;
    int MessageNumber() override;

    void on_enabledCheckBox_clicked(bool checked) override;
    void SaveData(QTextStream *save_stream) override;
    void SceneChange() override;

    int initEnabled = 0;
    int initKind = 0;    // 0 Note On, otherwise Control Change
    int initChannel = 0; // 0..15, shown as 1..16
    int initNumber = 0;
    int initValue = 0;

private slots:
    void on_noteButton_clicked(bool checked);
    void on_pushButton_clicked();
    void on_portSpinBox_valueChanged(int value);
    void on_chanSpinBox_valueChanged(int value);
    void on_valueSpinBox_valueChanged(int value);

private:
    void buildForm(int number);
    void loadRecord(QTextStream *stream);
    void setKind(bool controller);
    void sendMessage();

    QTempocore *engine;
    Ui::InitEfektor *ui;
};

#endif // INITEFEKTOR_H
