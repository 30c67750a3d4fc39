#ifndef KORVALA_INITMODEL_H
#define KORVALA_INITMODEL_H

#include "efektormodel.h"

// Sends one fixed Note On or Control Change whenever its scene becomes current while it is
// enabled, and on demand. Takes no part in the phase callbacks: everything runs on the GUI
// thread, so its settings are plain values.
class InitModel : public EfektorModel
{
public:
    InitModel(EfektorEngine *engine, int number);
    // The settings and the title of source.
    InitModel(const InitModel &source);

    int outputNumber() const override { return initNumber; }
    bool isEnabled() const override { return initEnabled != 0; }
    void setEnabled(bool on) override { initEnabled = on; }
    void sceneChange() override;
    void read(QTextStream *stream) override;

    void sendMessage();

    int initEnabled = 0;
    int initKind = 0;    // 0 Note On, otherwise Control Change
    int initChannel = 0; // 0..15, shown as 1..16
    int initNumber = 0;
    int initValue = 0;

protected:
    void writeRecord(QTextStream *stream) override;
};

#endif
