/*
 * Reports a thread's scheduling in the platform's terms, read from the kernel at each call. The
 * basic query names the policy; the three others give details for one policy each and refuse a
 * thread that runs under another. Each fills its record only after the reads have succeeded.
 */
#include <cerrno>
#include <sched.h>
#include <time.h>

#include "SchedulerState.h"
#include "ThreadPolicy.h"

OSStatus ThreadGetBasicInfo(KernelThreadID thread, ThreadBasicInfo& info)
{
    SchedulerState state;
    OSStatus status = ReadSchedulerState(thread, state);
    if (status != kPlatformNoErr)
        return status;
    // Plain equality is enough for the policies below, since ReadSchedulerState has already
    // removed the reset-on-fork bit.
    if (IsTimesharingPolicy(state.policy))
        info.policy = kThreadPolicyTimesharing;
    else if (state.policy == SCHED_RR)
        info.policy = kThreadPolicyRoundRobin;
    else if (state.policy == SCHED_FIFO)
        info.policy = kThreadPolicyFifo;
    else if (state.policy == SCHED_DEADLINE)
        info.policy = kThreadPolicyTimeConstraint;
    else
        info.policy = 0;
    return kPlatformNoErr;
}

// Reads the state and adds the policy check: a thread under another policy gives
// kPlatformParamErr, the same status as an invalid thread. outState is already filled in when the
// policy does not match.
static OSStatus ReadStateUnder(KernelThreadID thread, bool (*policyMatches)(int), SchedulerState& outState)
{
    OSStatus status = ReadSchedulerState(thread, outState);
    if (status != kPlatformNoErr)
        return status;
    return policyMatches(outState.policy) ? kPlatformNoErr : kPlatformParamErr;
}

OSStatus ThreadGetTimesharingInfo(KernelThreadID thread, ThreadTimesharingInfo& info)
{
    SchedulerState state;
    OSStatus status = ReadStateUnder(thread, IsTimesharingPolicy, state);
    if (status != kPlatformNoErr)
        return status;
    info.maxPriority = kThreadTimesharingMaxPriority;
    // The base priority less the nice value, so nice 5 gives five below the base and nice -5 five
    // above; a SCHED_IDLE thread gives 0.
    info.basePriority = PriorityOf(state);
    info.currentPriority = info.basePriority;
    info.depressed = 0;
    info.depressPriority = 0;
    return kPlatformNoErr;
}

OSStatus ThreadGetRoundRobinInfo(KernelThreadID thread, ThreadRoundRobinInfo& info)
{
    SchedulerState state;
    OSStatus status = ReadStateUnder(
        thread, [](int policy) { return policy == SCHED_RR; }, state);
    if (status != kPlatformNoErr)
        return status;
    timespec quantum{};
    if (sched_rr_get_interval(thread, &quantum) != 0)
        return StatusForSchedulingErrno(errno);
    info.maxPriority = kThreadRealTimeMaxPriority;
    info.basePriority = PriorityOf(state);
    // Whole milliseconds, the rest cut off: 0 s and 100000000 ns give 100, while a quantum under
    // one millisecond gives 0.
    info.quantumMilliseconds = SInt32(quantum.tv_sec * 1000 + quantum.tv_nsec / 1000000);
    info.depressed = 0;
    info.depressPriority = 0;
    return kPlatformNoErr;
}

OSStatus ThreadGetFifoInfo(KernelThreadID thread, ThreadFifoInfo& info)
{
    SchedulerState state;
    OSStatus status = ReadStateUnder(
        thread, [](int policy) { return policy == SCHED_FIFO; }, state);
    if (status != kPlatformNoErr)
        return status;
    info.maxPriority = kThreadRealTimeMaxPriority;
    info.basePriority = PriorityOf(state);
    info.depressed = 0;
    info.depressPriority = 0;
    return kPlatformNoErr;
}
