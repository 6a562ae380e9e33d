// How other platform modules hand work to a thread's run loop.
#pragma once

#include <functional>

#include "CFServices.h"

// Queues work for runLoop from any thread. It runs on the run loop's own
// thread, in the order posted, the next time that thread runs the loop in
// mode; work posted for kCFRunLoopCommonModes runs in any of the common
// modes, the default mode among them. A waiting CFRunLoopRunInMode wakes at
// once. Work still queued when its thread ends is dropped without running.
void RunLoopPost(CFRunLoopRef runLoop, CFStringRef mode, std::function<void()> work);
