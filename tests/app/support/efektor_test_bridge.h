// One session for a whole efektor test program, running on the simulated engine.
#ifndef KORVALA_TESTS_EFEKTOR_TEST_BRIDGE_H
#define KORVALA_TESTS_EFEKTOR_TEST_BRIDGE_H

#include "session.h"
#include "simulated_engine.h"

#include <QString>
#include <QTextStream>
#include <QWidget>
#include <memory>

inline Session &testBridge()
{
    static Session *session = [] {
        auto *b = new Session;
        b->init();
        return b;
    }();
    return *session;
}

// A kind's record written by saveData, as text.
template <typename Kind>
QString recordOf(Kind &efektor)
{
    QString text;
    QTextStream stream(&text);
    efektor.saveData(&stream);
    stream.flush();
    return text;
}

template <typename T>
T *childNamed(QWidget *parent, const char *name)
{
    return parent->findChild<T *>(QString::fromLatin1(name));
}

#endif
