// Shared fixtures of the efektor list, init efektor and project file tests.
#ifndef EFEKTORTESTSUPPORT_H
#define EFEKTORTESTSUPPORT_H

#include "efektor.h"
#include "efektorlist.h"
#include "list_widgets.h"
#include "session.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QIODevice>
#include <QMainWindow>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <memory>

// A stand-in main window that shows the two session switches solo mutes, as the real one
// does: the phase controller switch and the "midiNoteEnable" check box.
class SoloHostWindow : public QMainWindow
{
public:
    explicit SoloHostWindow(Session *session = nullptr, bool sendPhase = true, bool midiNotes = true)
        : session(session)
    {
        QWidget *central = new QWidget(this);
        new QVBoxLayout(central);
        midiNoteEnable = new QCheckBox(QStringLiteral("MIDI events"), central);
        midiNoteEnable->setObjectName(QStringLiteral("midiNoteEnable"));
        central->layout()->addWidget(midiNoteEnable);
        setCentralWidget(central);
        setGeometry(20, 15, 190, 300);
        if (!session)
            return;
        session->setSendPhase(sendPhase);
        session->enableMidiNoteOutput(midiNotes);
        midiNoteEnable->setChecked(midiNotes);
        QObject::connect(session, &Session::soloSwitched, midiNoteEnable,
                         [this] { midiNoteEnable->setChecked(this->session->getMidiNoteEnabled()); });
        QObject::connect(midiNoteEnable, &QCheckBox::toggled, session,
                         [session](bool on) { session->enableMidiNoteOutput(on); });
    }
    bool sendPhase() const { return session && session->getSendPhase() != 0; }

    Session *session;
    QCheckBox *midiNoteEnable;
};

// Runs answer on the next modal dialog (file dialog, message box) that opens,
// as a user would answer it. Gives up after two seconds.
inline void answerNextDialog(std::function<void(QWidget *)> answer)
{
    auto *timer = new QTimer;
    auto *waited = new QElapsedTimer;
    waited->start();
    QObject::connect(timer, &QTimer::timeout, [timer, waited, answer] {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog && waited->elapsed() < 2000)
            return;
        timer->stop();
        timer->deleteLater();
        delete waited;
        if (dialog)
            answer(dialog);
    });
    timer->start(10);
}

// A list on a stand-in main window with a session whose engine is not started
// (its calls are then no-ops that still record the switches).
struct ListFixture
{
    explicit ListFixture(bool sendPhase = true, bool midiNotes = true)
        : host(&session, sendPhase, midiNotes), list(std::make_unique<EfektorList>(&session, &host))
    {
    }

    // Chooses an item of the "Add" box as the user does: 1 function, 2 step,
    // 3 curve, 4 init.
    Efektor *add(int item)
    {
        listwidgets::addBox(*list)->setCurrentIndex(item);
        const auto &scene = list->sceneEfektors(list->currentSceneIndex());
        return scene.empty() ? nullptr : scene.back();
    }

    Session session;
    SoloHostWindow host;
    std::unique_ptr<EfektorList> list;
};

// The project as the list would write it to a file.
inline QByteArray projectText(EfektorList &list)
{
    QByteArray text;
    QTextStream out(&text, QIODevice::WriteOnly);
    list.project().write(out);
    out.flush();
    return text;
}

#endif
