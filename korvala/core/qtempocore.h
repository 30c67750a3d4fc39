// The session's header under its old name.
#ifndef QTEMPOCORE_H
#define QTEMPOCORE_H

#include "session.h"

#endif
