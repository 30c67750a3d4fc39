/*
 * Supplies do-nothing defaults for the efektor kinds and the behaviour they share: the timer
 * callback, parking and passing keys on.
 */
#include "efektor.h"

#include <QKeyEvent>

Efektor::Efektor(int type, QWidget *parent)
    : QDialog(parent), efektorType(type)
{
}

Efektor::~Efektor() = default;

void Efektor::PhaseReceiver(void *userData, double phase)
{
    Efektor *efektor = static_cast<Efektor *>(userData);
    // Update goes first, so that SendMsgs works with the state of this phase.
    efektor->Update(phase);
    efektor->SendMsgs();
}

void Efektor::SetWasEnabled() {}

int Efektor::MessageNumber()
{
    return 0;
}

void Efektor::Sync() {}

void Efektor::Update(double) {}

void Efektor::SendMsgs() {}

void Efektor::park()
{
    // Comes before the switch-off, which would otherwise hide the user's choice.
    SetWasEnabled();
    on_enabledCheckBox_clicked(false);
    parked = true;
}

void Efektor::unpark()
{
    // From here recordedEnabled uses the efektor's own flag again. One that was off before parking
    // stays off.
    parked = false;
    if (wasEnabled)
        on_enabledCheckBox_clicked(true);
}

void Efektor::on_enabledCheckBox_clicked(bool) {}

void Efektor::SaveData(QTextStream *) {}

void Efektor::UpdateFixtureGroups() {}

void Efektor::SceneChange() {}

void Efektor::keyPressEvent(QKeyEvent *event)
{
    // QDialog's own handler would close the window on Escape; the list decides.
    if (QObject *list = parent())
        static_cast<QObject *>(list)->event(event);
}
