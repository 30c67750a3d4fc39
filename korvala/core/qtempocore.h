// The session under its old name, until its users call it Session.
#ifndef QTEMPOCORE_H
#define QTEMPOCORE_H

#include "session.h"

class QTempocore : public Session
{
};

#endif
