// The kernel's sched_setattr and sched_getattr record, first published size.
#pragma once

#include <cstdint>

struct KernelSchedAttr {
    uint32_t size;
    uint32_t sched_policy;
    uint64_t sched_flags;
    int32_t sched_nice;
    uint32_t sched_priority;
    uint64_t sched_runtime;
    uint64_t sched_deadline;
    uint64_t sched_period;
};
static_assert(sizeof(KernelSchedAttr) == 48, "sched_attr, first version");
