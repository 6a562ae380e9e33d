// A CAXException raised in a callback that the platform called must not
// unwind through the platform's code: the callback keeps it here, and the
// main flow raises it again where it can be handled.
#pragma once

#include "CAXException.h"

// Keeps failure unless one is kept already: the first failure counts. Any
// thread may call it.
void KeepCallbackFailure(const CAXException& failure);

bool CallbackFailed();

// Throws the kept failure, if there is one.
void RethrowCallbackFailure();
