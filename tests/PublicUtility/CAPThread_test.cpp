// The scheduled thread wrapper: its life cycle, and the scheduling the new
// thread gives itself, checked against the kernel's view.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <grp.h>
#include <mutex>
#include <sched.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "CAPThread.h"
#include "CAXException.h"
#include "ThreadPolicy.h"

using namespace std::chrono_literals;

// Not a bound on speed: only how long before a test gives up on a thread.
constexpr auto kPatience = 10s;

// A latch that opens once and never closes again, so a Wait that comes after Open returns at once.
// A test that needs a second signal needs a second Gate.
class Gate {
public:
    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mOpen = true;
        }
        // A waiter can see mOpen and return before this call runs, so the Gate must outlive Open
        // itself. The tests therefore wait for the thread object to go idle before their
        // Observation leaves scope.
        mChanged.notify_all();
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        // The predicate covers an Open that came first as well as spurious wakeups. False means
        // the patience ran out with the gate still shut.
        return mChanged.wait_for(lock, kPatience, [this] { return mOpen; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mOpen = false;
};

// What the thread saw of itself.
struct Observation {
    std::atomic<int> runs{0};
    SInt32 priority = -1;
    int policy = -1;
    int nice = 99;
    KernelThreadID tid = 0;
    Gate started;
    Gate release;  // the function returns once this opens, if waitForRelease
    bool waitForRelease = false;
    Gate finished;
};

// Entry function for most tests. It records its own scheduling before opening `started`, so a test
// that has passed that gate may read the results while the thread is still held at `release`.
static void* Observe(void* parameter)
{
    Observation* seen = static_cast<Observation*>(parameter);
    seen->tid = KernelThreadID(gettid());
    seen->priority = CAPThread::getScheduledPriority(pthread_self(), CAPThread::kScheduledPriority);
    // The kernel reports the reset-on-fork flag in the same integer as the policy, so it is masked
    // off before comparing.
    seen->policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    // On Linux the nice value belongs to a thread, and 0 here means the calling thread, not the
    // whole process.
    seen->nice = getpriority(PRIO_PROCESS, 0);
    ++seen->runs;
    seen->started.Open();
    if (seen->waitForRelease)
        seen->release.Wait();
    seen->finished.Open();
    return parameter;
}

// Polls until the object's handle is cleared, which the tests take as the end of the thread's use
// of it. Not for auto-delete objects, whose memory may be gone by then; those are followed with
// WaitForCount.
static bool WaitUntilIdle(CAPThread& thread)
{
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    // The field changes on another thread while this loop reads it, hence the atomic load. Acquire
    // makes what that thread wrote before a releasing clear visible here.
    while (__atomic_load_n(&thread.mPThread, __ATOMIC_ACQUIRE) != pthread_t()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

static int MyNice() { return getpriority(PRIO_PROCESS, 0); }
// The process ID is also the thread ID of the main thread, so this gives the main thread's nice
// value whichever thread asks. It differs from MyNice on a thread that has changed its own.
static int ProcessNice() { return getpriority(PRIO_PROCESS, id_t(getpid())); }

// Finds out by trying. The attempt changes the thread that makes it, so it is made on a scratch
// thread and the test thread keeps its policy for later tests.
static bool MayUseRealTime()
{
    bool allowed = false;
    std::thread scratch([&allowed] {
        sched_param parameters{};
        parameters.sched_priority = 1;
        allowed = sched_setscheduler(0, SCHED_RR, &parameters) == 0;
    });
    scratch.join();
    return allowed;
}

// Lowering a nice value below the present one takes privileges.
static bool MayLowerNice()
{
    bool allowed = false;
    // At -20 there is nothing lower: the kernel would clamp -21 to -20 and report success without
    // lowering anything, so that case is ruled out first.
    std::thread scratch([&allowed] { allowed = MyNice() > -20 && setpriority(PRIO_PROCESS, 0, MyNice() - 1) == 0; });
    scratch.join();
    return allowed;
}

// Counts destructions of auto-delete objects.
class Counted : public CAPThread {
public:
    Counted(ThreadRoutine routine, void* parameter, std::atomic<int>* destroyed)
        : CAPThread(routine, parameter, UInt32(kThreadBasePriority), false, true),
          mDestroyed(destroyed)
    {
    }
    // Runs when the object is deleted through a CAPThread pointer too, since the base destructor
    // is virtual. The counter belongs to the test and must outlive the object.
    ~Counted() override { ++*mDestroyed; }

private:
    std::atomic<int>* mDestroyed;
};

// Waits for at least the expected count, then demands exactly that count, so an extra destruction
// already counted by then fails the test too.
static bool WaitForCount(const std::atomic<int>& count, int expected)
{
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (count.load() < expected) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return count.load() == expected;
}

// ---- Construction ----

TEST(CAPThreadConstruction, TimeConstraintForm)
{
    CAPThread thread(Observe, nullptr, 1000, 200, 500, false, true);
    EXPECT_EQ(thread.mPThread, pthread_t());
    // Default priority is the base priority less the creator's nice value: with base 31 and nice 5
    // it is 26.
    EXPECT_EQ(thread.mDefaultPriority, kThreadBasePriority - MyNice());
    EXPECT_EQ(thread.mThreadRoutine, &Observe);
    EXPECT_EQ(thread.mPriority, 31u);
    EXPECT_EQ(thread.mPeriod, 1000u);
    EXPECT_EQ(thread.mComputation, 200u);
    EXPECT_EQ(thread.mConstraint, 500u);
    EXPECT_FALSE(thread.mIsPreemptible);
    EXPECT_TRUE(thread.mTimeConstraintSet);
    EXPECT_FALSE(thread.mFixedPriority);
    EXPECT_TRUE(thread.mAutoDelete);
}

TEST(CAPThreadConstruction, PriorityForm)
{
    // Left uninitialised because only its address is compared; the thread is never started.
    int parameter;
    CAPThread thread(nullptr, &parameter, 40, true, false);
    EXPECT_EQ(thread.mThreadRoutine, nullptr);
    EXPECT_EQ(thread.mThreadParameter, &parameter);
    EXPECT_EQ(thread.mPriority, 40u);
    EXPECT_EQ(thread.mPeriod, 0u);
    EXPECT_EQ(thread.mComputation, 0u);
    EXPECT_EQ(thread.mConstraint, 0u);
    EXPECT_TRUE(thread.mIsPreemptible);
    EXPECT_FALSE(thread.mTimeConstraintSet);
    EXPECT_TRUE(thread.mFixedPriority);
    EXPECT_FALSE(thread.mAutoDelete);
}

TEST(CAPThreadConstruction, DefaultPriorityIsTheConstructingThreadsBasePriority)
{
    SInt32 defaultPriority = 0;
    std::thread creator([&defaultPriority] {
        // Raising the nice value needs no privileges but may not be reversible, so it is done on a
        // thread that ends with the test.
        setpriority(PRIO_PROCESS, 0, MyNice() + 4);
        CAPThread thread(Observe, nullptr, 31, false, false);
        defaultPriority = thread.mDefaultPriority;
    });
    creator.join();
    // The creator inherited this thread's nice value before adding 4, so the sum can be worked out
    // here. From nice 0 the result is 31 - 4 = 27.
    EXPECT_EQ(defaultPriority, kThreadBasePriority - (MyNice() + 4));
}

TEST(CAPThreadConstruction, IdleObjectHasPriorityZero)
{
    CAPThread thread(Observe, nullptr, 31, false, false);
    EXPECT_EQ(thread.GetScheduledPriority(), 0);
    // The static form must also accept an empty handle and report 0 for it.
    EXPECT_EQ(CAPThread::getScheduledPriority(pthread_t(), CAPThread::kScheduledPriority), 0);
}

// ---- Life cycle ----

TEST(CAPThreadLifeCycle, RunsTheFunctionOnANewThreadAndBecomesIdle)
{
    Observation seen;
    CAPThread thread(Observe, &seen, UInt32(kThreadBasePriority - MyNice()), false, false);
    thread.Start();
    ASSERT_TRUE(seen.finished.Wait());
    ASSERT_TRUE(WaitUntilIdle(thread));
    EXPECT_EQ(seen.runs.load(), 1);
    EXPECT_NE(seen.tid, KernelThreadID(gettid()));
    EXPECT_EQ(thread.GetScheduledPriority(), 0);
}

TEST(CAPThreadLifeCycle, StartOnARunningObjectDoesNothing)
{
    Observation seen;
    // Holding the thread at the gate guarantees that the later Start calls meet a running object,
    // not one that has already gone idle.
    seen.waitForRelease = true;
    CAPThread thread(Observe, &seen, UInt32(kThreadBasePriority - MyNice()), false, false);
    thread.Start();
    ASSERT_TRUE(seen.started.Wait());
    pthread_t running = thread.mPThread;
    EXPECT_NE(running, pthread_t());
    thread.Start();
    thread.Start();
    EXPECT_TRUE(pthread_equal(thread.mPThread, running));
    seen.release.Open();
    ASSERT_TRUE(WaitUntilIdle(thread));
    // Checked after the object is idle; a second run of the function would have raised the count
    // to 2.
    EXPECT_EQ(seen.runs.load(), 1);
}

TEST(CAPThreadLifeCycle, StartAfterTheFunctionReturnedRunsItAgain)
{
    // One Observation per run: the gates of the first stay open, so waiting on them again would
    // prove nothing about the second run.
    Observation first, second;
    CAPThread thread(Observe, &first, UInt32(kThreadBasePriority - MyNice()), false, false);
    thread.Start();
    ASSERT_TRUE(first.finished.Wait());
    ASSERT_TRUE(WaitUntilIdle(thread));
    // Changed only while the object is idle, so no running thread can be reading the parameter.
    thread.mThreadParameter = &second;
    thread.Start();
    ASSERT_TRUE(second.finished.Wait());
    ASSERT_TRUE(WaitUntilIdle(thread));
    EXPECT_EQ(first.runs.load(), 1);
    EXPECT_EQ(second.runs.load(), 1);
}

TEST(CAPThreadLifeCycle, NullFunctionEndsAtOnce)
{
    CAPThread thread(nullptr, nullptr, UInt32(kThreadBasePriority - MyNice()), false, false);
    thread.Start();
    ASSERT_TRUE(WaitUntilIdle(thread));
    thread.Start();  // and can start again
    ASSERT_TRUE(WaitUntilIdle(thread));

    std::atomic<int> destroyed{0};
    (new Counted(nullptr, nullptr, &destroyed))->Start();
    EXPECT_TRUE(WaitForCount(destroyed, 1));
}

// An exception leaving a thread's entry point would call std::terminate and take down the whole
// test program, so the wrapper has to stop it. Reaching idle shows that it did.
static void* Throw(void*) { throw std::runtime_error("entry function failed"); }

TEST(CAPThreadLifeCycle, ThrowingFunctionEndsTheThreadNormally)
{
    CAPThread thread(Throw, nullptr, UInt32(kThreadBasePriority - MyNice()), false, false);
    thread.Start();
    ASSERT_TRUE(WaitUntilIdle(thread));

    std::atomic<int> destroyed{0};
    (new Counted(Throw, nullptr, &destroyed))->Start();
    EXPECT_TRUE(WaitForCount(destroyed, 1));
}

// With glibc, pthread_exit unwinds the stack instead of returning, so statements after the call to
// the function don't run. Clearing the handle and deleting the object must not depend on a normal
// return.
static void* ExitThread(void*) { pthread_exit(nullptr); }

TEST(CAPThreadLifeCycle, ThreadExitStillClearsTheHandleAndDeletes)
{
    CAPThread thread(ExitThread, nullptr, UInt32(kThreadBasePriority - MyNice()), false, false);
    thread.Start();
    ASSERT_TRUE(WaitUntilIdle(thread));

    std::atomic<int> destroyed{0};
    (new Counted(ExitThread, nullptr, &destroyed))->Start();
    EXPECT_TRUE(WaitForCount(destroyed, 1));
}

// The null function makes each thread as short as possible, so deletion can overlap the last steps
// of Start. The loop repeats this 200 times to give the overlap many chances.
TEST(CAPThreadLifeCycle, ShortAutoDeleteThreadsNeverOutliveTheirObjectsUse)
{
    // Threads that may finish before Start returns; the address sanitizer
    // reports any use of a freed object.
    std::atomic<int> destroyed{0};
    const int kThreads = 200;
    for (int i = 0; i < kThreads; ++i)
        (new Counted(nullptr, nullptr, &destroyed))->Start();
    EXPECT_TRUE(WaitForCount(destroyed, kThreads));
}

TEST(CAPThreadLifeCycle, FailedCreationThrowsTheStatus)
{
    // Without privileges and with no room for another thread under the
    // process limit, thread creation fails with EAGAIN.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Root is exempt from the process limit. The order matters: once the user ID is given up,
        // the process may no longer change its groups.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(10);
        // Threads count towards this limit and the child itself already exceeds zero, so the next
        // creation is refused.
        rlimit none = {0, 0};
        if (setrlimit(RLIMIT_NPROC, &none) != 0)
            _exit(11);
        CAPThread thread(nullptr, nullptr, 31, false, false);
        try {
            thread.Start();
        } catch (const CAException& e) {
            // A failed Start must leave the object idle as well as carry the error number, so both
            // are checked.
            _exit(e.status == EAGAIN && thread.mPThread == pthread_t() ? 0 : 12);
        }
        _exit(13);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: root kept, 11: no limit, 12: wrong status or handle, 13: no throw";
}

// ---- Scheduling ----

class RelativePriorityTest : public testing::TestWithParam<int> {};

// The expected nice value is the process's less the offset. With process nice 0, offset -3 asks
// for priority 28 and gives nice 3; offset 2 asks for 33 and needs nice -2. Where that isn't
// permitted, the thread keeps the nice value inherited from its creator, and its priority stays
// 31.
TEST_P(RelativePriorityTest, NewThreadTakesThePriorityRelativeToItsCreator)
{
    const int offset = GetParam();
    Observation seen;
    seen.waitForRelease = true;
    CAPThread thread(Observe, &seen, 0, false, false);
    // Set after construction because the default priority it builds on is worked out by the
    // constructor.
    thread.mPriority = UInt32(thread.mDefaultPriority + offset);
    thread.Start();
    ASSERT_TRUE(seen.started.Wait());

    // Importance = offset, applied on top of the process's nice value.
    int wantedNice = ProcessNice() - offset;
    // Staying level or going up is open to anyone; only a lower nice value needs the privilege
    // probe.
    bool allowed = wantedNice >= MyNice() || MayLowerNice();
    int expectedNice = allowed ? wantedNice : MyNice();
    EXPECT_EQ(seen.policy, SCHED_OTHER);
    EXPECT_EQ(seen.nice, expectedNice);
    EXPECT_EQ(seen.priority, kThreadBasePriority - expectedNice);
    EXPECT_EQ(thread.GetScheduledPriority(), kThreadBasePriority - expectedNice);
    seen.release.Open();
    ASSERT_TRUE(WaitUntilIdle(thread));
}

// Covers no change, three steps down and one step up, the last being the case that may need
// privileges.
INSTANTIATE_TEST_SUITE_P(Offsets, RelativePriorityTest, testing::Values(0, -1, -3, -12, 2));

TEST(CAPThreadScheduling, SetPriorityOnARunningThreadAppliesAtOnce)
{
    Observation seen;
    seen.waitForRelease = true;
    CAPThread thread(Observe, &seen, UInt32(kThreadBasePriority - MyNice()), false, false);
    thread.Start();
    ASSERT_TRUE(seen.started.Wait());
    thread.SetPriority(UInt32(thread.mDefaultPriority - 5), false);
    // Asks the kernel about the thread by its ID, with no wait after SetPriority: the change must
    // be in force when the call returns. The gate keeps the thread alive, so the ID is still
    // valid.
    EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(seen.tid)), ProcessNice() + 5);
    EXPECT_EQ(thread.GetScheduledPriority(), thread.mDefaultPriority - 5);
    EXPECT_FALSE(thread.mTimeConstraintSet);
    seen.release.Open();
    ASSERT_TRUE(WaitUntilIdle(thread));
}

TEST(CAPThreadScheduling, FixedPriority)
{
    Observation seen;
    seen.waitForRelease = true;
    CAPThread thread(Observe, &seen, 0, true, false);
    // Below the default on purpose: if round robin is refused, the timesharing fallback only has
    // to raise the nice value, which needs no privileges. The reported priority is then the same
    // either way.
    thread.mPriority = UInt32(thread.mDefaultPriority - 3);
    thread.Start();
    ASSERT_TRUE(seen.started.Wait());
    // Round robin where allowed, else timesharing at the same priority.
    EXPECT_EQ(seen.policy, MayUseRealTime() ? SCHED_RR : SCHED_OTHER);
    EXPECT_EQ(seen.priority, thread.mDefaultPriority - 3);
    EXPECT_EQ(thread.GetScheduledPriority(), thread.mDefaultPriority - 3);
    seen.release.Open();
    ASSERT_TRUE(WaitUntilIdle(thread));
}

TEST(CAPThreadScheduling, PriorityWithoutFixedLeavesTimesharingOff)
{
    if (!MayUseRealTime())
        GTEST_SKIP() << "fixed priority needs real-time privileges";
    Observation seen;
    seen.waitForRelease = true;
    CAPThread thread(Observe, &seen, 0, true, false);
    thread.mPriority = UInt32(thread.mDefaultPriority);
    thread.Start();
    ASSERT_TRUE(seen.started.Wait());
    // Passing false does not bring timesharing back once the thread is fixed. The policy stays
    // round robin and only the priority moves, for example from 31 to 35.
    thread.SetPriority(UInt32(thread.mDefaultPriority + 4), false);
    EXPECT_EQ(sched_getscheduler(seen.tid) & ~SCHED_RESET_ON_FORK, SCHED_RR);
    EXPECT_EQ(thread.GetScheduledPriority(), thread.mDefaultPriority + 4);
    seen.release.Open();
    ASSERT_TRUE(WaitUntilIdle(thread));
}

TEST(CAPThreadScheduling, TimeConstraints)
{
    Observation seen;
    seen.waitForRelease = true;
    // The arguments are period, computation and constraint. The deadline scheduler requires
    // computation <= constraint <= period, which 1000000 <= 5000000 <= 10000000 meets.
    CAPThread thread(Observe, &seen, 10000000, 1000000, 5000000, true, false);
    thread.Start();
    ASSERT_TRUE(seen.started.Wait());
    if (MayUseRealTime()) {
        // Either policy is right, since the kernel may turn down a deadline request even from a
        // privileged thread.
        EXPECT_TRUE(seen.policy == SCHED_DEADLINE || seen.policy == SCHED_FIFO) << seen.policy;
        // The deadline scheduler has no priority; the fallback is FIFO.
        EXPECT_EQ(seen.priority, seen.policy == SCHED_FIFO ? kThreadTimeConstraintFifoPriority : 0);
    } else {
        EXPECT_EQ(seen.policy, SCHED_OTHER);
        // With neither real-time policy permitted, the thread keeps its creator's nice value and
        // so has the creator's priority.
        EXPECT_EQ(seen.priority, thread.mDefaultPriority);
    }
    seen.release.Open();
    ASSERT_TRUE(WaitUntilIdle(thread));
}

TEST(CAPThreadScheduling, SetTimeConstraintsOnARunningThread)
{
    if (!MayUseRealTime())
        GTEST_SKIP() << "time constraints need real-time privileges";
    Observation seen;
    seen.waitForRelease = true;
    CAPThread thread(Observe, &seen, UInt32(kThreadBasePriority - MyNice()), false, false);
    thread.Start();
    ASSERT_TRUE(seen.started.Wait());
    EXPECT_EQ(seen.policy, SCHED_OTHER);
    thread.SetTimeConstraints(20000000, 2000000, 10000000, false);
    EXPECT_TRUE(thread.mTimeConstraintSet);
    // Read afresh from the kernel, because seen.policy was recorded before the constraints were
    // set.
    int policy = sched_getscheduler(seen.tid) & ~SCHED_RESET_ON_FORK;
    EXPECT_TRUE(policy == SCHED_DEADLINE || policy == SCHED_FIFO) << policy;
    seen.release.Open();
    ASSERT_TRUE(WaitUntilIdle(thread));
}

TEST(CAPThreadScheduling, PriorityBeforeStartReplacesTimeConstraints)
{
    Observation seen;
    seen.waitForRelease = true;
    CAPThread thread(Observe, &seen, 10000000, 1000000, 5000000, true, false);
    // No thread exists yet, so the request is stored and takes effect at Start. Clearing
    // mTimeConstraintSet is what makes Start use the priority instead of the constraints.
    thread.SetPriority(UInt32(thread.mDefaultPriority - 2), false);
    EXPECT_FALSE(thread.mTimeConstraintSet);
    EXPECT_EQ(thread.mPeriod, 10000000u);  // kept, but not used
    thread.Start();
    ASSERT_TRUE(seen.started.Wait());
    EXPECT_EQ(seen.policy, SCHED_OTHER);
    EXPECT_EQ(seen.nice, ProcessNice() + 2);
    EXPECT_EQ(seen.priority, thread.mDefaultPriority - 2);
    seen.release.Open();
    ASSERT_TRUE(WaitUntilIdle(thread));
}

TEST(CAPThreadScheduling, ImportanceIsRelativeToTheDefaultPriority)
{
    // A creator at nice 6 has default priority 25; asking for 25 is
    // importance 0, so the thread runs at the process's nice value.
    if (!MayLowerNice())
        GTEST_SKIP() << "cannot return to the process's nice value";
    // Lives outside the creator thread because it is read after the join.
    Observation seen;
    std::thread creator([&seen] {
        // The new thread inherits this raised value, so getting back to the process's own means
        // lowering it. That is why the test is skipped where lowering isn't allowed.
        setpriority(PRIO_PROCESS, 0, ProcessNice() + 6);
        CAPThread thread(Observe, &seen, 0, false, false);
        EXPECT_EQ(thread.mDefaultPriority, kThreadBasePriority - ProcessNice() - 6);
        thread.mPriority = UInt32(thread.mDefaultPriority);
        thread.Start();
        EXPECT_TRUE(seen.finished.Wait());
        EXPECT_TRUE(WaitUntilIdle(thread));
    });
    creator.join();
    // The process's value, not the creator's: at process nice 0 the thread ends up at 0 even
    // though its creator ran at 6.
    EXPECT_EQ(seen.nice, ProcessNice());
}
