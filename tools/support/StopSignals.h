// Ctrl-C (SIGINT), SIGTERM and SIGHUP (the terminal closed) as a request to
// stop, for a tool that waits in a run loop or on standard input. The first
// signal only notes the request, stops the run loop of the thread that
// started watching and makes WakeDescriptor readable; a second one ends the
// process at once, by the signal's own default action. Without the watching
// thread the signals keep their default action. A SIGHUP that the process
// was started ignoring (nohup) stays ignored.
#pragma once

#include "CFServices.h"

// Blocks the signals in the calling thread, and so in every thread it
// starts afterwards, and starts the thread that takes them. Call it from
// the main thread before any other thread exists; false when the watching
// thread cannot start. beforeAbruptEnd, when not null, runs on the watching
// thread just before a second signal ends the process.
bool StopSignalsWatch(void (*beforeAbruptEnd)());

bool StopSignalsRequested();

// A descriptor that becomes readable when a stop has been requested; for
// poll() next to the descriptor being waited on.
int StopSignalsWakeDescriptor();

// Ends the process by the signal that requested the stop, with its default
// action, so that the parent sees a program ended by it (a shell reports
// 128 + its number, and a script stops at an interrupted command).
[[noreturn]] void StopSignalsEndByRequest();
