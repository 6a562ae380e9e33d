#include <ctime>

#include <gtest/gtest.h>

#include "CFServices.h"

namespace {

TEST(AbsoluteTime, CountsSecondsSince2001)
{
    // 2001-01-01 00:00:00 UTC is 978307200 seconds after the Unix epoch.
    time_t before = time(nullptr);
    CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
    time_t after = time(nullptr);
    // time() drops the fraction, and reads a coarse clock that may lag the
    // precise one by a tick: a second and a little more.
    EXPECT_GE(now, static_cast<double>(before - 978307200) - 1.0);
    EXPECT_LE(now, static_cast<double>(after - 978307200) + 1.1);
}

TEST(AbsoluteTime, HasSubSecondResolution)
{
    CFAbsoluteTime first = CFAbsoluteTimeGetCurrent();
    struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    CFAbsoluteTime second = CFAbsoluteTimeGetCurrent();
    EXPECT_GT(second - first, 0.015);
    EXPECT_LT(second - first, 2.0);
}

}  // namespace
