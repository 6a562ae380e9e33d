#include "SchedulerState.h"

#include <cerrno>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

OSStatus ReadSchedulerState(KernelThreadID thread, SchedulerState& outState)
{
    if (thread <= 0)
        return kPlatformParamErr;
    // Signal 0 only asks whether the ID is a thread of this process, so that
    // nothing here reaches a thread of another one.
    if (syscall(SYS_tgkill, getpid(), thread, 0) != 0)
        return kPlatformParamErr;

    int policy = sched_getscheduler(thread);
    if (policy < 0)
        return StatusForSchedulingErrno(errno);
    sched_param parameters{};
    if (sched_getparam(thread, &parameters) != 0)
        return StatusForSchedulingErrno(errno);
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, id_t(thread));
    if (nice == -1 && errno != 0)
        return StatusForSchedulingErrno(errno);

    outState.policy = policy & ~SCHED_RESET_ON_FORK;
    outState.nice = nice;
    outState.rtPriority = parameters.sched_priority;
    return kPlatformNoErr;
}

bool IsTimesharingPolicy(int policy) { return policy == SCHED_OTHER || policy == SCHED_BATCH || policy == SCHED_IDLE; }

SInt32 PriorityOf(const SchedulerState& state)
{
    if (state.policy == SCHED_RR || state.policy == SCHED_FIFO)
        return state.rtPriority;
    if (state.policy == SCHED_IDLE)
        return 0;
    if (IsTimesharingPolicy(state.policy))
        return kThreadBasePriority - state.nice;
    return 0;
}

OSStatus StatusForSchedulingErrno(int error)
{
    switch (error) {
    case EPERM:
    case EACCES:
    case EBUSY:  // the deadline scheduler has no room for the thread
        return kPlatformPermissionDenied;
    default: return kPlatformParamErr;
    }
}
