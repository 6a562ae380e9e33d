// Scheduling of single threads: how a thread is scheduled and at what
// priority, set and read per thread on the Linux scheduler.
//
// Policies:
//   timesharing     SCHED_OTHER (also SCHED_BATCH, SCHED_IDLE when read), priority from the nice value
//   round robin     SCHED_RR, priority = the real-time priority (1..99)
//   FIFO            SCHED_FIFO, priority = the real-time priority (1..99)
//   time constraint SCHED_DEADLINE with runtime = computation, deadline = constraint, period = period,
//                   all in nanoseconds (period 0: the constraint); where the kernel refuses
//                   that, SCHED_FIFO at kThreadTimeConstraintFifoPriority
//
// Priority scale:
//   timesharing     priority = kThreadBasePriority - nice, so nice 19 .. 0 .. -20 is 12 .. 31 .. 51;
//                   SCHED_IDLE reads as priority 0
//   round robin, FIFO: the real-time priority itself
//   time constraint: no priority of its own
//
// Each setting is one kernel call. A setting the kernel refuses (lowering the
// nice value or entering a real-time policy without the privilege for it)
// leaves the thread's scheduling as it was and returns
// kPlatformPermissionDenied; nothing is printed.
#pragma once

#include <pthread.h>

#include "AudioTypes.h"
#include "PlatformStatus.h"

// A thread as the kernel knows it (its thread ID); 0 names none.
typedef SInt32 KernelThreadID;

// The kernel thread of a live thread of this process; 0 when there is none.
KernelThreadID KernelThreadIDForPThread(pthread_t thread);

enum : SInt32 {
    kThreadBasePriority = 31,            // a timesharing thread at nice 0
    kThreadTimesharingMaxPriority = 51,  // nice -20
    kThreadRealTimeMaxPriority = 99,
    kThreadTimeConstraintFifoPriority = 90,  // time constraints without the deadline scheduler
};

// ---- Setting a policy ----

// timeshare nonzero: timesharing (a round-robin, FIFO or time-constraint
// thread returns to SCHED_OTHER with its nice value). timeshare 0: fixed
// priority, SCHED_RR at the thread's present priority (at least 1); a thread
// that is already real-time stays as it is.
struct ThreadExtendedPolicy {
    UInt32 timeshare;
};
OSStatus ThreadSetExtendedPolicy(KernelThreadID thread, const ThreadExtendedPolicy& policy);

// Real-time scheduling: every period (0: aperiodic) the thread needs
// computation nanoseconds of processor time within constraint nanoseconds
// of its start. computation must be nonzero and at most constraint, and
// constraint at most a nonzero period, else kPlatformParamErr. preemptible
// has no counterpart on Linux and is accepted either way.
struct ThreadTimeConstraintPolicy {
    UInt32 period;
    UInt32 computation;
    UInt32 constraint;
    UInt32 preemptible;
};
OSStatus ThreadSetTimeConstraintPolicy(KernelThreadID thread, const ThreadTimeConstraintPolicy& policy);

// A priority relative to the process: the target priority is
// kThreadBasePriority - (nice of the process's main thread) + importance.
// A timesharing thread gets the nice value for the target (clamped to
// -20..19); a round-robin or FIFO thread gets the target as its real-time
// priority (clamped to 1..99); a time-constraint thread keeps its
// scheduling and gets the nice value for when it returns to timesharing.
struct ThreadPrecedencePolicy {
    SInt32 importance;
};
OSStatus ThreadSetPrecedencePolicy(KernelThreadID thread, const ThreadPrecedencePolicy& policy);

// ---- Reading a thread's scheduling ----

typedef SInt32 ThreadSchedulingPolicy;
enum : ThreadSchedulingPolicy {
    kThreadPolicyTimesharing = 1,
    kThreadPolicyRoundRobin = 2,
    kThreadPolicyFifo = 4,
    kThreadPolicyTimeConstraint = 8,
};

struct ThreadBasicInfo {
    ThreadSchedulingPolicy policy;
};
OSStatus ThreadGetBasicInfo(KernelThreadID thread, ThreadBasicInfo& info);

// Linux neither ages nor depresses priorities: the current priority is the
// base priority and depressed is always 0. maxPriority is the top of the
// policy's range. Each call fails with kPlatformParamErr when the thread is
// not scheduled by that policy.
struct ThreadTimesharingInfo {
    SInt32 maxPriority;
    SInt32 basePriority;
    SInt32 currentPriority;
    UInt32 depressed;
    SInt32 depressPriority;
};
OSStatus ThreadGetTimesharingInfo(KernelThreadID thread, ThreadTimesharingInfo& info);

struct ThreadRoundRobinInfo {
    SInt32 maxPriority;
    SInt32 basePriority;
    SInt32 quantumMilliseconds;
    UInt32 depressed;
    SInt32 depressPriority;
};
OSStatus ThreadGetRoundRobinInfo(KernelThreadID thread, ThreadRoundRobinInfo& info);

struct ThreadFifoInfo {
    SInt32 maxPriority;
    SInt32 basePriority;
    UInt32 depressed;
    SInt32 depressPriority;
};
OSStatus ThreadGetFifoInfo(KernelThreadID thread, ThreadFifoInfo& info);
