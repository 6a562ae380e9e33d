/*
 * Changes how the kernel schedules a thread of this process. Each setter first reads the thread's
 * state, which also rejects threads of other processes, and then changes the policy, the real-time
 * priority or the nice value. Kernel refusals come back as status codes, except that a refused
 * deadline request falls back to SCHED_FIFO.
 */
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "KernelSchedAttr.h"
#include "SchedulerState.h"
#include "ThreadPolicy.h"

// The kernel takes rtPriority 0 only for the timesharing policies, and 1 to 99 for SCHED_RR and
// SCHED_FIFO.
static OSStatus SetScheduler(KernelThreadID thread, int policy, int rtPriority)
{
    sched_param parameters{};
    parameters.sched_priority = rtPriority;
    if (sched_setscheduler(thread, policy, &parameters) != 0)
        return StatusForSchedulingErrno(errno);
    return kPlatformNoErr;
}

OSStatus ThreadSetExtendedPolicy(KernelThreadID thread, const ThreadExtendedPolicy& policy)
{
    SchedulerState state;
    OSStatus status = ReadSchedulerState(thread, state);
    if (status != kPlatformNoErr)
        return status;

    bool timesharing = IsTimesharingPolicy(state.policy);
    if (policy.timeshare != 0) {
        // The kernel keeps the nice value across the change.
        return timesharing ? kPlatformNoErr : SetScheduler(thread, SCHED_OTHER, 0);
    }
    // A thread under SCHED_FIFO or SCHED_DEADLINE is already off timesharing and keeps its policy.
    if (!timesharing)
        return kPlatformNoErr;
    // The clamp matters for SCHED_IDLE, whose priority of 0 becomes 1, the lowest that SCHED_RR
    // accepts.
    return SetScheduler(thread, SCHED_RR, std::clamp<SInt32>(PriorityOf(state), 1, kThreadRealTimeMaxPriority));
}

OSStatus ThreadSetTimeConstraintPolicy(KernelThreadID thread, const ThreadTimeConstraintPolicy& policy)
{
    // Requires 0 < computation <= constraint, and constraint <= period unless the period is 0. So
    // 2 ms of work within 5 ms every 10 ms passes, and a constraint of 12 ms with that period does
    // not.
    if (policy.computation == 0 || policy.computation > policy.constraint ||
        (policy.period != 0 && policy.constraint > policy.period))
        return kPlatformParamErr;
    SchedulerState state;
    OSStatus status = ReadSchedulerState(thread, state);
    if (status != kPlatformNoErr)
        return status;

    KernelSchedAttr attributes{};
    attributes.size = sizeof(attributes);
    attributes.sched_policy = SCHED_DEADLINE;
    attributes.sched_runtime = policy.computation;
    attributes.sched_deadline = policy.constraint;
    attributes.sched_period = policy.period;
    if (syscall(SYS_sched_setattr, thread, &attributes, 0) == 0)
        return kPlatformNoErr;
    // The thread ended after the check above, so there is nothing left to fall back for.
    if (errno == ESRCH)
        return kPlatformParamErr;
    // No privilege, no room for the bandwidth, or values the deadline
    // scheduler does not take (a computation under its 1024 ns minimum).
    return SetScheduler(thread, SCHED_FIFO, kThreadTimeConstraintFifoPriority);
}

OSStatus ThreadSetPrecedencePolicy(KernelThreadID thread, const ThreadPrecedencePolicy& policy)
{
    SchedulerState state;
    OSStatus status = ReadSchedulerState(thread, state);
    if (status != kPlatformNoErr)
        return status;

    // -1 is also a valid nice value, so only errno tells a failure from it.
    errno = 0;
    int processNice = getpriority(PRIO_PROCESS, id_t(getpid()));
    if (processNice == -1 && errno != 0)
        return StatusForSchedulingErrno(errno);
    // Computed in 64 bits so that an extreme importance cannot overflow before the clamps below.
    int64_t target = int64_t(kThreadBasePriority) - processNice + policy.importance;

    if (state.policy == SCHED_RR || state.policy == SCHED_FIFO)
        return SetScheduler(thread, state.policy, int(std::clamp<int64_t>(target, 1, kThreadRealTimeMaxPriority)));
    // The base cancels out, leaving the process's nice value less the importance: 5 and 10 give
    // -5, while 0 and 30 give -30, clamped to -20.
    int nice = int(std::clamp<int64_t>(kThreadBasePriority - target, -20, 19));
    if (setpriority(PRIO_PROCESS, id_t(thread), nice) != 0)
        return StatusForSchedulingErrno(errno);
    return kPlatformNoErr;
}
