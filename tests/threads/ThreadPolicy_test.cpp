// Thread policy and thread information calls against the kernel's own view
// of a thread's scheduling.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <grp.h>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ThreadPolicy.h"
#include "threads/KernelSchedAttr.h"

// A thread that waits until it is destroyed, so its scheduling can be set and
// read from outside.
class Worker {
public:
    // Returns only once the new thread has reported its kernel id, so tid can be used straight
    // after construction.
    Worker()
    {
        std::promise<KernelThreadID> started;
        std::future<KernelThreadID> id = started.get_future();
        // Started in the body, not in an initializer: mThread is declared before the mutex,
        // condition and flag that the thread uses, and all of them are constructed by now.
        mThread = std::thread([this, &started] {
            started.set_value(KernelThreadID(gettid()));
            std::unique_lock<std::mutex> lock(mMutex);
            // The condition covers spurious wake-ups and a destructor that set mDone before this
            // wait began.
            mWake.wait(lock, [this] { return mDone; });
        });
        tid = id.get();
    }
    ~Worker()
    {
        {
            // Setting the flag under the mutex keeps it from falling between the thread's check
            // and its sleep, where the notification would be lost.
            std::lock_guard<std::mutex> lock(mMutex);
            mDone = true;
        }
        mWake.notify_all();
        // The join must come before the members go, since the thread still holds or retakes mMutex
        // on its way out.
        mThread.join();
    }
    pthread_t Handle() { return mThread.native_handle(); }

    KernelThreadID tid;

private:
    std::thread mThread;
    std::mutex mMutex;
    std::condition_variable mWake;
    bool mDone = false;
};

// Reads policy, priority, nice value and deadline times in one system call, past the functions
// under test. A failed call is recorded as a test failure, but the caller goes on.
static KernelSchedAttr KernelView(KernelThreadID tid)
{
    KernelSchedAttr attributes{};
    EXPECT_EQ(syscall(SYS_sched_getattr, tid, &attributes, sizeof(attributes), 0), 0);
    // Drops the reset-on-fork bit, so the policy can be compared with a bare SCHED_ constant.
    attributes.sched_policy &= ~uint32_t(SCHED_RESET_ON_FORK);
    return attributes;
}

// Linux keeps a nice value for each thread; asking by process id gives the main thread's.
static int ProcessNice() { return getpriority(PRIO_PROCESS, id_t(getpid())); }

// Finds out by trying, on a thread of its own, so the calling thread and the worker under test
// keep their scheduling. Priority 1 is the lowest real-time priority.
static bool MayUseRealTime()
{
    Worker scratch;
    sched_param parameters{};
    parameters.sched_priority = 1;
    return sched_setscheduler(scratch.tid, SCHED_RR, &parameters) == 0;
}

// Tries one step down on a scratch thread, such as 0 to -1. At -20 there is no lower value to try,
// so the answer is false.
static bool MayLowerNice()
{
    Worker scratch;
    int nice = getpriority(PRIO_PROCESS, id_t(scratch.tid));
    return nice > -20 && setpriority(PRIO_PROCESS, id_t(scratch.tid), nice - 1) == 0;
}

// Runs body in a child process that has no scheduling privileges; returns
// body's first complaint, "" when it had none, or "skip".
static std::string RunUnprivileged(const std::function<std::string()>& body)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return "no pipe";
    // The child holds only the thread that called fork, so body has to create the workers it needs
    // itself.
    pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        std::string result;
        // Groups and group id go first, because after setuid the process no longer has the right
        // to change them. A process that is not root skips all three.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            result = "cannot give up root";
        else if (MayUseRealTime() || MayLowerNice())
            result = "skip";
        else
            result = body();
        // An empty result writes nothing and returns 0, which is not an error: the parent then
        // reads "" as no complaint.
        if (write(pipeEnds[1], result.data(), result.size()) < 0)
            _exit(2);
        // _exit leaves out exit handlers and the flushing of stdio buffers copied from the parent,
        // which could otherwise print its output twice.
        _exit(0);
    }
    // While the parent held this end open, its read loop would never see the end of the pipe.
    close(pipeEnds[1]);
    std::string result;
    char buffer[256];
    ssize_t n;
    // Reads to the end before waiting for the child, so a long message cannot fill the pipe and
    // leave both processes blocked.
    while ((n = read(pipeEnds[0], buffer, sizeof(buffer))) > 0)
        result.append(buffer, size_t(n));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A crash or a failed write counts as a complaint, whatever text arrived before it.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed";
    return result;
}

TEST(KernelThreadID, NamesTheThreadTheKernelKnows)
{
    EXPECT_EQ(KernelThreadIDForPThread(pthread_self()), KernelThreadID(gettid()));
    Worker worker;
    EXPECT_EQ(KernelThreadIDForPThread(worker.Handle()), worker.tid);
    EXPECT_NE(worker.tid, KernelThreadID(gettid()));
    // A zero handle is expected to give id 0, which the thread information calls refuse.
    EXPECT_EQ(KernelThreadIDForPThread(pthread_t()), 0);
}

// Zero, negative and foreign ids are all to be refused as bad parameters, by the setters as by the
// getter.
TEST(ThreadInfo, RefusesWhatIsNotAThreadOfThisProcess)
{
    ThreadBasicInfo basic{};
    EXPECT_EQ(ThreadGetBasicInfo(0, basic), kPlatformParamErr);
    EXPECT_EQ(ThreadGetBasicInfo(-5, basic), kPlatformParamErr);
    // The parent (ctest) is another process: its thread is not ours to set.
    KernelThreadID foreign = KernelThreadID(getppid());
    EXPECT_EQ(ThreadGetBasicInfo(foreign, basic), kPlatformParamErr);
    EXPECT_EQ(ThreadSetPrecedencePolicy(foreign, ThreadPrecedencePolicy{-3}), kPlatformParamErr);
    EXPECT_EQ(ThreadSetExtendedPolicy(foreign, ThreadExtendedPolicy{0}), kPlatformParamErr);
}

TEST(ThreadInfo, TimesharingThreadReadsItsNiceValue)
{
    Worker worker;
    // Raising a nice value needs no privilege, so this holds for an ordinary user whose process
    // starts at 7 or below.
    ASSERT_EQ(setpriority(PRIO_PROCESS, id_t(worker.tid), 7), 0);
    ThreadBasicInfo basic{};
    ASSERT_EQ(ThreadGetBasicInfo(worker.tid, basic), kPlatformNoErr);
    EXPECT_EQ(basic.policy, kThreadPolicyTimesharing);
    ThreadTimesharingInfo info{};
    ASSERT_EQ(ThreadGetTimesharingInfo(worker.tid, info), kPlatformNoErr);
    // Priorities count up where nice values count down: nice 7 is expected 7 below the base.
    EXPECT_EQ(info.basePriority, kThreadBasePriority - 7);
    EXPECT_EQ(info.currentPriority, info.basePriority);
    EXPECT_EQ(info.maxPriority, kThreadTimesharingMaxPriority);
    EXPECT_EQ(info.depressed, 0u);

    ThreadRoundRobinInfo roundRobin{};
    ThreadFifoInfo fifo{};
    // Each policy has its own getter, and those of the other policies must refuse this thread.
    EXPECT_EQ(ThreadGetRoundRobinInfo(worker.tid, roundRobin), kPlatformParamErr);
    EXPECT_EQ(ThreadGetFifoInfo(worker.tid, fifo), kPlatformParamErr);
}

TEST(ThreadInfo, IdleThreadsHavePriorityZero)
{
    Worker worker;
    sched_param parameters{};
    // SCHED_IDLE takes only a static priority of 0, which the zeroed parameters give.
    ASSERT_EQ(sched_setscheduler(worker.tid, SCHED_IDLE, &parameters), 0);
    ThreadTimesharingInfo info{};
    ASSERT_EQ(ThreadGetTimesharingInfo(worker.tid, info), kPlatformNoErr);
    EXPECT_EQ(info.basePriority, 0);
}

// Importance has the opposite sign to nice: importance -4 expects a nice value 4 above the
// process's, 3 expects one 3 below.
struct PrecedenceCase {
    SInt32 importance;
    int niceOffset;  // expected nice minus the process's nice
};

class PrecedenceTest : public testing::TestWithParam<PrecedenceCase> {};

TEST_P(PrecedenceTest, TimesharingThreadGetsTheNiceValue)
{
    const PrecedenceCase& c = GetParam();
    Worker worker;
    int before = getpriority(PRIO_PROCESS, id_t(worker.tid));
    // Clamped to the kernel's range of -20 to 19: with a process at nice 5, an offset of 19 makes
    // 24 and is expected as 19, while an offset of -3 gives 2.
    int expected = std::max(-20, std::min(19, ProcessNice() + c.niceOffset));
    // Keeping or raising the nice value is open to everyone; only a lower one depends on
    // privilege, so the probe runs just for that case.
    bool allowed = expected >= before || MayLowerNice();
    OSStatus status = ThreadSetPrecedencePolicy(worker.tid, ThreadPrecedencePolicy{c.importance});
    if (allowed) {
        EXPECT_EQ(status, kPlatformNoErr);
        EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(worker.tid)), expected);
        ThreadTimesharingInfo info{};
        ASSERT_EQ(ThreadGetTimesharingInfo(worker.tid, info), kPlatformNoErr);
        EXPECT_EQ(info.basePriority, kThreadBasePriority - expected);
    } else {
        EXPECT_EQ(status, kPlatformPermissionDenied);
        // A refused call must leave the old nice value in place.
        EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(worker.tid)), before);
    }
    EXPECT_EQ(KernelView(worker.tid).sched_policy, uint32_t(SCHED_OTHER));
}

// Besides small values, the table goes past both ends of the nice range and to the limits of the
// type: negating INT32_MIN overflows 32 bits, and it must still come out as 19.
INSTANTIATE_TEST_SUITE_P(Importances, PrecedenceTest,
                         testing::Values(PrecedenceCase{0, 0}, PrecedenceCase{-4, 4}, PrecedenceCase{-19, 19},
                                         PrecedenceCase{-1000, 19}, PrecedenceCase{3, -3}, PrecedenceCase{1000, -20},
                                         PrecedenceCase{INT32_MIN, 19}, PrecedenceCase{INT32_MAX, -20}));

// Follows one worker from timesharing to round robin, through two precedence changes and back. The
// nice value of 5 set at the start is checked at both ends of the path.
TEST(ExtendedPolicy, FixedPriorityIsRoundRobinAtThePresentPriority)
{
    if (!MayUseRealTime())
        GTEST_SKIP() << "real-time scheduling needs privileges this process lacks";
    Worker worker;
    ASSERT_EQ(setpriority(PRIO_PROCESS, id_t(worker.tid), 5), 0);
    // A 0 here asks for fixed priority, a 1 for timesharing.
    ASSERT_EQ(ThreadSetExtendedPolicy(worker.tid, ThreadExtendedPolicy{0}), kPlatformNoErr);
    KernelSchedAttr view = KernelView(worker.tid);
    EXPECT_EQ(view.sched_policy, uint32_t(SCHED_RR));
    EXPECT_EQ(view.sched_priority, uint32_t(kThreadBasePriority - 5));

    ThreadBasicInfo basic{};
    ASSERT_EQ(ThreadGetBasicInfo(worker.tid, basic), kPlatformNoErr);
    EXPECT_EQ(basic.policy, kThreadPolicyRoundRobin);
    ThreadRoundRobinInfo info{};
    ASSERT_EQ(ThreadGetRoundRobinInfo(worker.tid, info), kPlatformNoErr);
    EXPECT_EQ(info.basePriority, kThreadBasePriority - 5);
    EXPECT_EQ(info.maxPriority, kThreadRealTimeMaxPriority);
    // The length of the quantum is up to the system, so it is only required to be positive.
    EXPECT_GT(info.quantumMilliseconds, 0);
    ThreadTimesharingInfo timesharing{};
    EXPECT_EQ(ThreadGetTimesharingInfo(worker.tid, timesharing), kPlatformParamErr);

    // Precedence now moves the real-time priority.
    ASSERT_EQ(ThreadSetPrecedencePolicy(worker.tid, ThreadPrecedencePolicy{10}), kPlatformNoErr);
    // Counted from the process's nice value, not the worker's 5: with the process at 0, importance
    // 10 gives the base plus 10.
    EXPECT_EQ(KernelView(worker.tid).sched_priority, uint32_t(kThreadBasePriority - ProcessNice() + 10));
    ASSERT_EQ(ThreadSetPrecedencePolicy(worker.tid, ThreadPrecedencePolicy{-1000}), kPlatformNoErr);
    // Far below the range, the priority stops at 1, the lowest real-time one.
    EXPECT_EQ(KernelView(worker.tid).sched_priority, 1u);

    // Timesharing again, with the nice value it had.
    ASSERT_EQ(ThreadSetExtendedPolicy(worker.tid, ThreadExtendedPolicy{1}), kPlatformNoErr);
    view = KernelView(worker.tid);
    EXPECT_EQ(view.sched_policy, uint32_t(SCHED_OTHER));
    // Neither the time under round robin nor the precedence changes made there may disturb the
    // stored nice value.
    EXPECT_EQ(view.sched_nice, 5);
}

// The nice value is set to 3 first, so that a call which resets it to a default would show.
TEST(ExtendedPolicy, TimesharingOnATimesharingThreadChangesNothing)
{
    Worker worker;
    ASSERT_EQ(setpriority(PRIO_PROCESS, id_t(worker.tid), 3), 0);
    EXPECT_EQ(ThreadSetExtendedPolicy(worker.tid, ThreadExtendedPolicy{1}), kPlatformNoErr);
    KernelSchedAttr view = KernelView(worker.tid);
    EXPECT_EQ(view.sched_policy, uint32_t(SCHED_OTHER));
    EXPECT_EQ(view.sched_nice, 3);
}

TEST(TimeConstraintPolicy, DeadlineSchedulingOrFifoWhereTheKernelRefusesIt)
{
    if (!MayUseRealTime())
        GTEST_SKIP() << "real-time scheduling needs privileges this process lacks";
    Worker worker;
    // Period, computation and constraint in nanoseconds, 10 ms, 1 ms and 5 ms, which the deadline
    // branch below expects back as period, runtime and deadline.
    ThreadTimeConstraintPolicy policy = {10000000, 1000000, 5000000, 1};
    ASSERT_EQ(ThreadSetTimeConstraintPolicy(worker.tid, policy), kPlatformNoErr);
    KernelSchedAttr view = KernelView(worker.tid);
    ThreadBasicInfo basic{};
    ASSERT_EQ(ThreadGetBasicInfo(worker.tid, basic), kPlatformNoErr);
    // The kernel may refuse deadline scheduling even to a privileged process, for instance when
    // admission control finds no bandwidth, so either outcome passes if the reported policy agrees
    // with it.
    if (view.sched_policy == uint32_t(SCHED_DEADLINE)) {
        EXPECT_EQ(view.sched_runtime, 1000000u);
        EXPECT_EQ(view.sched_deadline, 5000000u);
        EXPECT_EQ(view.sched_period, 10000000u);
        EXPECT_EQ(basic.policy, kThreadPolicyTimeConstraint);
    } else {
        EXPECT_EQ(view.sched_policy, uint32_t(SCHED_FIFO));
        EXPECT_EQ(view.sched_priority, uint32_t(kThreadTimeConstraintFifoPriority));
        EXPECT_EQ(basic.policy, kThreadPolicyFifo);
    }
    // Asking for timesharing has to undo whichever of the two policies was taken.
    ASSERT_EQ(ThreadSetExtendedPolicy(worker.tid, ThreadExtendedPolicy{1}), kPlatformNoErr);
    EXPECT_EQ(KernelView(worker.tid).sched_policy, uint32_t(SCHED_OTHER));
}

TEST(TimeConstraintPolicy, TooShortForTheDeadlineSchedulerFallsBackToFifo)
{
    if (!MayUseRealTime())
        GTEST_SKIP() << "real-time scheduling needs privileges this process lacks";
    Worker worker;
    // Linux takes no deadline runtime below 1024 ns, so 500 cannot be scheduled that way. The call
    // must still succeed, through FIFO.
    ASSERT_EQ(ThreadSetTimeConstraintPolicy(worker.tid, ThreadTimeConstraintPolicy{0, 500, 800, 0}), kPlatformNoErr);
    KernelSchedAttr view = KernelView(worker.tid);
    EXPECT_EQ(view.sched_policy, uint32_t(SCHED_FIFO));
    EXPECT_EQ(view.sched_priority, uint32_t(kThreadTimeConstraintFifoPriority));
    ThreadFifoInfo info{};
    ASSERT_EQ(ThreadGetFifoInfo(worker.tid, info), kPlatformNoErr);
    EXPECT_EQ(info.basePriority, kThreadTimeConstraintFifoPriority);
    EXPECT_EQ(info.depressed, 0u);
}

class BadConstraintTest : public testing::TestWithParam<ThreadTimeConstraintPolicy> {};

// Runs without a privilege check: these values must be refused as bad parameters even where
// real-time scheduling would be denied anyway.
TEST_P(BadConstraintTest, RefusedWithoutChange)
{
    Worker worker;
    EXPECT_EQ(ThreadSetTimeConstraintPolicy(worker.tid, GetParam()), kPlatformParamErr);
    EXPECT_EQ(KernelView(worker.tid).sched_policy, uint32_t(SCHED_OTHER));
}

// In turn: no computation time, computation of 6 ms beyond a constraint of 5 ms, and a period of 4
// ms shorter than the constraint of 5 ms.
INSTANTIATE_TEST_SUITE_P(Values, BadConstraintTest,
                         testing::Values(ThreadTimeConstraintPolicy{10000000, 0, 5000000, 1},
                                         ThreadTimeConstraintPolicy{10000000, 6000000, 5000000, 1},
                                         ThreadTimeConstraintPolicy{4000000, 1000000, 5000000, 1}));

TEST(Refusals, WithoutPrivilegeNothingChanges)
{
    // Complaints go back as text, because a failed expectation inside the child would not reach
    // the parent's test results.
    std::string result = RunUnprivileged([]() -> std::string {
        Worker worker;
        int nice = getpriority(PRIO_PROCESS, id_t(worker.tid));
        if (ThreadSetExtendedPolicy(worker.tid, ThreadExtendedPolicy{0}) != kPlatformPermissionDenied)
            return "fixed priority not refused";
        if (ThreadSetTimeConstraintPolicy(worker.tid, ThreadTimeConstraintPolicy{10000000, 1000000, 5000000, 1}) !=
            kPlatformPermissionDenied)
            return "time constraints not refused";
        if (ThreadSetPrecedencePolicy(worker.tid, ThreadPrecedencePolicy{5}) != kPlatformPermissionDenied)
            return "a higher priority not refused";
        // Checked after all three refusals, so a change left behind by one of them is caught here.
        if (sched_getscheduler(worker.tid) != SCHED_OTHER)
            return "policy changed";
        if (getpriority(PRIO_PROCESS, id_t(worker.tid)) != nice)
            return "nice value changed";
        // Lowering the priority needs no privilege.
        if (ThreadSetPrecedencePolicy(worker.tid, ThreadPrecedencePolicy{-2}) != kPlatformNoErr)
            return "a lower priority refused";
        // With the process at nice 0, importance -2 must give nice 2.
        if (getpriority(PRIO_PROCESS, id_t(worker.tid)) != ProcessNice() + 2)
            return "lower priority not applied";
        return "";
    });
    if (result == "skip")
        GTEST_SKIP() << "no unprivileged user to test refusals with";
    EXPECT_EQ(result, "");
}
