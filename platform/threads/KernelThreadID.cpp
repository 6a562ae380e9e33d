#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include "ThreadPolicy.h"

KernelThreadID KernelThreadIDForPThread(pthread_t thread)
{
    if (thread == pthread_t())
        return 0;
    if (pthread_equal(thread, pthread_self()))
        return KernelThreadID(gettid());
    // Linux names a thread's CPU-time clock by its thread ID: ~tid << 3 with
    // the per-thread and scheduler-clock bits below.
    clockid_t clock;
    if (pthread_getcpuclockid(thread, &clock) != 0)
        return 0;
    KernelThreadID tid = ~(clock >> 3);
    return tid > 0 ? tid : 0;
}
