// What the kernel holds about one thread's scheduling, and the mapping of its
// refusals onto platform status codes.
#pragma once

#include "ThreadPolicy.h"

struct SchedulerState {
    int policy;      // SCHED_OTHER, SCHED_RR, ... without SCHED_RESET_ON_FORK
    int nice;        // -20..19
    int rtPriority;  // 1..99 under SCHED_RR and SCHED_FIFO, else 0
};

// kPlatformParamErr unless thread is a live thread of this process.
OSStatus ReadSchedulerState(KernelThreadID thread, SchedulerState& outState);

bool IsTimesharingPolicy(int policy);

// The thread's priority on the scale of ThreadPolicy.h (0 for time constraints).
SInt32 PriorityOf(const SchedulerState& state);

// A failed scheduling call's errno as a status.
OSStatus StatusForSchedulingErrno(int error);
