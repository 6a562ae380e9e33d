// Ctrl-C (SIGINT) and SIGTERM as a request to stop, for a tool that waits
// in a run loop or on standard input. The first signal only notes the
// request, stops the run loop of the thread that started watching and makes
// WakeDescriptor readable; a second one ends the process at once, by the
// signal's own default action. Without the watching thread the signals keep
// their default action.
#pragma once

#include "CFServices.h"

// Blocks both signals in the calling thread, and so in every thread it
// starts afterwards, and starts the thread that takes them. Call it from
// the main thread before any other thread exists; false when the watching
// thread cannot start.
bool StopSignalsWatch();

bool StopSignalsRequested();

// A descriptor that becomes readable when a stop has been requested; for
// poll() next to the descriptor being waited on.
int StopSignalsWakeDescriptor();
