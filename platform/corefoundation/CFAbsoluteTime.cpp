#include <time.h>

#include "CFServices.h"

namespace {
// Seconds from the Unix epoch to 2001-01-01 00:00:00 UTC.
constexpr time_t kEpochOffset = 978307200;
}

CFAbsoluteTime CFAbsoluteTimeGetCurrent(void)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec - kEpochOffset) + static_cast<double>(now.tv_nsec) * 1e-9;
}
