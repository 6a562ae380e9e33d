/*
 * Exercises the run loop: how long a run lasts, which posted work it executes, in what order and
 * on which thread, and what happens around the end of a thread. RunLoopPost queues a function for
 * a loop and a mode, and CFRunLoopRunInMode executes matching work on the thread that calls it,
 * returning a code that says why it ended. Tests run on the same thread share that thread's loop,
 * so work left behind would reach a later test. Much of the work captures locals by reference and
 * therefore has to run, or be dropped, before its test returns.
 */
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CFTestSupport.h"
#include "corefoundation/CFObject.h"
#include "corefoundation/RunLoopWork.h"

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot disturb the measurements.
double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs the default mode until nothing is pending, so one test's work never
// reaches the next.
void Drain() { CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false); }

class RunLoopSlice : public testing::TestWithParam<double> {};

// The lower bound is strict, since a run must not end early; the upper one allows 0.25 s for a
// busy machine.
TEST_P(RunLoopSlice, LastsTheTimeAskedFor)
{
    double seconds = GetParam();
    Clock::time_point start = Clock::now();
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, seconds, false), kCFRunLoopRunTimedOut);
    double elapsed = SecondsSince(start);
    EXPECT_GE(elapsed, seconds);
    EXPECT_LT(elapsed, seconds + 0.25);
}

INSTANTIATE_TEST_SUITE_P(Table, RunLoopSlice, testing::Values(0.01, 0.1, 0.25));

TEST(RunLoop, SliceKeepsItsLengthWhileWorkArrives)
{
    // Taken here because the same call inside the poster would return the poster's own loop.
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    std::thread::id self = std::this_thread::get_id();
    std::atomic<int> ran{0};
    std::atomic<int> offThread{0};
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        // Posts about once a millisecond, so the run is woken many times. Restarting the timeout
        // at each wake would stretch the slice past the 0.5 s limit below.
        while (!stop) {
            RunLoopPost(loop, kCFRunLoopCommonModes, [&] {
                if (std::this_thread::get_id() != self)
                    ++offThread;
                ++ran;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    Clock::time_point start = Clock::now();
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.25, false), kCFRunLoopRunTimedOut);
    double elapsed = SecondsSince(start);
    // The order matters: the poster has to be finished before Drain, so that no work referring to
    // these locals is still queued when the test returns.
    stop = true;
    poster.join();
    Drain();
    EXPECT_GE(elapsed, 0.25);
    EXPECT_LT(elapsed, 0.5);
    EXPECT_GT(ran.load(), 10);
    EXPECT_EQ(offThread.load(), 0);
}

// The work arrives after about 50 ms in a wait of 30 s, so finishing within 5 s shows that the
// post itself ended the wait.
TEST(RunLoop, WorkFromAnotherThreadWakesALongWait)
{
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    std::thread::id ranOn;
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        RunLoopPost(loop, kCFRunLoopDefaultMode, [&] { ranOn = std::this_thread::get_id(); });
    });
    Clock::time_point start = Clock::now();
    SInt32 result = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 30.0, true);
    double elapsed = SecondsSince(start);
    poster.join();
    EXPECT_EQ(result, kCFRunLoopRunHandledSource);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_LT(elapsed, 5.0);
}

// No work is posted here, so the stop alone has to wake the waiting loop.
TEST(RunLoop, StopFromAnotherThreadEndsALongWait)
{
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    std::thread stopper([loop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        CFRunLoopStop(loop);
    });
    Clock::time_point start = Clock::now();
    const SInt32 result = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 30.0, false);
    const double elapsed = SecondsSince(start);
    stopper.join();
    EXPECT_EQ(result, kCFRunLoopRunStopped);
    EXPECT_LT(elapsed, 5.0);
}

// A stop asked while the loop is between runs ends the next run, once.
TEST(RunLoop, StopBetweenRunsEndsTheNextRunOnly)
{
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    // Joining first makes sure the stop arrives while no run is in progress.
    std::thread([loop] { CFRunLoopStop(loop); }).join();
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 30.0, false), kCFRunLoopRunStopped);
    // A run that lasts its full time shows that the earlier stop was used up.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, false), kCFRunLoopRunTimedOut);
    CFRunLoopStop(nullptr);  // nothing to stop, and no harm
}

// With the last argument true, a run ends after one piece of work even though more is waiting.
TEST(RunLoop, ReturnAfterSourceHandledRunsOnePieceOfWork)
{
    std::vector<int> order;
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    for (int i = 0; i < 3; ++i)
        RunLoopPost(loop, kCFRunLoopDefaultMode, [&order, i] { order.push_back(i); });
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5.0, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(order, std::vector<int>{0});
    // Zero seconds still allows one pending piece to run, and the result then reports the work,
    // not the timeout.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
    Drain();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(RunLoop, ReturnAfterSourceHandledTimesOutWithoutWork)
{
    Clock::time_point start = Clock::now();
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true), kCFRunLoopRunTimedOut);
    EXPECT_GE(SecondsSince(start), 0.05);
}

TEST(RunLoop, WorkRunsInTheOrderPosted)
{
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    std::vector<int> order;
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) {
            // Odd numbers go to the common modes and even ones to the default mode, so keeping a
            // separate queue for each would break the order checked below.
            RunLoopPost(loop, i % 2 ? kCFRunLoopCommonModes : kCFRunLoopDefaultMode,
                        [&order, i] { order.push_back(i); });
        }
    });
    // After the join, all 100 pieces are queued, and they touch the vector only from this thread
    // during Drain, so it needs no lock.
    poster.join();
    Drain();
    ASSERT_EQ(order.size(), 100u);
    for (size_t i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], int(i));
}

// One row of the mode table: where work is posted, which mode is then run, and whether the work
// should run there.
struct ModeCase {
    const char* name;
    const char* postMode;  // "default", "common" or a mode name of our own
    const char* runMode;
    bool runs;
};

// GoogleTest calls this to print a parameter in its messages; without it the struct would appear
// as raw bytes.
void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

// The caller owns the result in each branch. The constants are retained first, so that the
// holder's release is balanced.
CFHolder<CFStringRef> ModeNamed(const char* name)
{
    if (std::string(name) == "default")
        return CFHolder<CFStringRef>(static_cast<CFStringRef>(CFRetain(kCFRunLoopDefaultMode)));
    if (std::string(name) == "common")
        return CFHolder<CFStringRef>(static_cast<CFStringRef>(CFRetain(kCFRunLoopCommonModes)));
    return MakeString(name);  // a fresh string each time: modes match by content
}

class RunLoopModes : public testing::TestWithParam<ModeCase> {};

TEST_P(RunLoopModes, WorkRunsOnlyInAMatchingMode)
{
    const ModeCase& c = GetParam();
    bool ran = false;
    // For a mode of our own, the holder gives up its string at the end of this statement, so the
    // loop cannot depend on the caller to keep the mode alive.
    RunLoopPost(CFRunLoopGetCurrent(), ModeNamed(c.postMode).get(), [&ran] { ran = true; });
    CFRunLoopRunInMode(ModeNamed(c.runMode).get(), 0.02, false);
    EXPECT_EQ(ran, c.runs);
    // Work that did not run waits for its own mode and runs there.
    CFRunLoopRunInMode(ModeNamed(c.postMode).get(), 0, false);
    // Runs the default mode as well, so nothing that refers to the local flag stays queued.
    Drain();
    EXPECT_TRUE(ran);
}

// Common work runs in the default mode but not in a mode of our own, which was never made common.
// The row names become test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Table, RunLoopModes,
                         testing::Values(ModeCase{"defaultInDefault", "default", "default", true},
                                         ModeCase{"commonInDefault", "common", "default", true},
                                         ModeCase{"commonInCommon", "common", "common", true},
                                         ModeCase{"ownInOwn", "RecordingMode", "RecordingMode", true},
                                         ModeCase{"ownInDefault", "RecordingMode", "default", false},
                                         ModeCase{"ownInOtherOwn", "RecordingMode", "PlaybackMode", false},
                                         ModeCase{"defaultInOwn", "default", "RecordingMode", false},
                                         ModeCase{"commonInOwn", "common", "RecordingMode", false}),
                         [](const testing::TestParamInfo<ModeCase>& test) { return std::string(test.param.name); });

TEST(RunLoop, WorkForAnotherModeDoesNotWakeTheWait)
{
    CFHolder<CFStringRef> other = MakeString("RecordingMode");
    bool ran = false;
    RunLoopPost(CFRunLoopGetCurrent(), other.get(), [&ran] { ran = true; });
    Clock::time_point start = Clock::now();
    // Pending work for another mode must neither end the wait early nor count as handled; running
    // its own mode then finds it still there.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true), kCFRunLoopRunTimedOut);
    EXPECT_GE(SecondsSince(start), 0.1);
    EXPECT_FALSE(ran);
    EXPECT_EQ(CFRunLoopRunInMode(other.get(), 0.1, true), kCFRunLoopRunHandledSource);
    EXPECT_TRUE(ran);
}

class RunLoopWithoutTime : public testing::TestWithParam<double> {};

// Without time to wait, a run makes a single pass over what was queued at its start. The two
// pieces posted here run, one for each kind of mode, while the one posted from inside the pass
// stays behind. Otherwise work that keeps posting itself could hold the loop forever.
TEST_P(RunLoopWithoutTime, RunsWhatIsPendingOnceAndReturns)
{
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    int ran = 0;
    bool followUpRan = false;
    RunLoopPost(loop, kCFRunLoopDefaultMode, [&] {
        ++ran;
        RunLoopPost(loop, kCFRunLoopDefaultMode, [&] { followUpRan = true; });
    });
    RunLoopPost(loop, kCFRunLoopCommonModes, [&] { ++ran; });
    Clock::time_point start = Clock::now();
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, GetParam(), false), kCFRunLoopRunTimedOut);
    EXPECT_LT(SecondsSince(start), 1.0);
    EXPECT_EQ(ran, 2);
    EXPECT_FALSE(followUpRan);  // posted during the pass: waits for the next one
    Drain();
    EXPECT_TRUE(followUpRan);
}

// Comparisons with NaN are false, so a deadline check written the wrong way round would never end
// the run.
INSTANTIATE_TEST_SUITE_P(Table, RunLoopWithoutTime, testing::Values(0.0, -1.0, NAN));

// The outer piece runs the loop from inside itself. Its first nested run takes "second", which was
// queued before "posted by outer"; the next nested run takes the latter. Only then does the outer
// piece finish, and the outermost run reports one handled source.
TEST(RunLoop, WorkMayRunTheLoopAgain)
{
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    std::vector<std::string> events;
    RunLoopPost(loop, kCFRunLoopDefaultMode, [&] {
        events.push_back("outer start");
        RunLoopPost(loop, kCFRunLoopDefaultMode, [&] { events.push_back("posted by outer"); });
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true), kCFRunLoopRunHandledSource);
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, false);
        events.push_back("outer end");
    });
    RunLoopPost(loop, kCFRunLoopDefaultMode, [&] { events.push_back("second"); });
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(events, (std::vector<std::string>{"outer start", "second", "posted by outer", "outer end"}));
}

// A null mode returns without using its 5 seconds. The posts that follow each lack one thing, the
// loop, the mode or the function, and must be ignored; calling an empty std::function would throw
// out of Drain.
TEST(RunLoop, NullModeFinishesAtOnce)
{
    Clock::time_point start = Clock::now();
    EXPECT_EQ(CFRunLoopRunInMode(nullptr, 5.0, false), kCFRunLoopRunFinished);
    EXPECT_LT(SecondsSince(start), 1.0);
    RunLoopPost(nullptr, kCFRunLoopDefaultMode, [] {});
    RunLoopPost(CFRunLoopGetCurrent(), nullptr, [] { ADD_FAILURE() << "work for no mode ran"; });
    RunLoopPost(CFRunLoopGetCurrent(), kCFRunLoopDefaultMode, std::function<void()>());
    Drain();
}

TEST(RunLoop, EachThreadHasItsOwn)
{
    CFRunLoopRef mine = CFRunLoopGetCurrent();
    EXPECT_EQ(CFRunLoopGetCurrent(), mine);
    CFRunLoopRef theirs = nullptr;
    // The pointer is only compared afterwards, never used, because the thread that owned this loop
    // has ended.
    std::thread([&] { theirs = CFRunLoopGetCurrent(); }).join();
    EXPECT_NE(theirs, nullptr);
    EXPECT_NE(theirs, mine);
}

TEST(RunLoop, WorkRunsOnTheThreadOfItsRunLoop)
{
    std::promise<CFRunLoopRef> loopReady;
    std::atomic<bool> done{false};
    std::thread::id workerId;
    std::thread worker([&] {
        workerId = std::this_thread::get_id();
        // The worker's id is written before the promise is set, so this thread can read it once it
        // has the loop.
        loopReady.set_value(CFRunLoopGetCurrent());
        // Short slices let the worker notice the flag soon after it is set.
        while (!done)
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, false);
    });
    CFRunLoopRef loop = loopReady.get_future().get();
    std::promise<std::thread::id> ranOn;
    RunLoopPost(loop, kCFRunLoopCommonModes, [&] { ranOn.set_value(std::this_thread::get_id()); });
    std::future<std::thread::id> result = ranOn.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(result.get(), workerId);
    done = true;
    worker.join();
}

// The token's use count shows whether queued closures were destroyed, since each holds a copy. A
// count of 1 means that only this test still holds it.
TEST(RunLoop, PostingAfterItsThreadEndedIsSafe)
{
    long before = CFObjectLiveCount();
    auto token = std::make_shared<int>(0);
    CFRunLoopRef loop = nullptr;
    std::thread([&] {
        // The extra reference keeps the loop object alive after its thread has ended. The casts
        // are needed because CFRetain returns a pointer to const void.
        loop = static_cast<CFRunLoopRef>(const_cast<void*>(CFRetain(CFRunLoopGetCurrent())));
        // Still queued when the thread ends: dropped without running.
        RunLoopPost(loop, kCFRunLoopDefaultMode, [token] { ADD_FAILURE() << "ran after its thread ended"; });
    }).join();
    EXPECT_EQ(token.use_count(), 1);
    std::vector<std::thread> posters;
    // Four threads make 400 posts to a loop that can no longer run them; each closure must be
    // dropped, not stored.
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([loop, token] {
            for (int i = 0; i < 100; ++i) {
                RunLoopPost(loop, kCFRunLoopCommonModes, [token] { ADD_FAILURE() << "ran after its thread ended"; });
            }
        });
    }
    for (std::thread& poster : posters)
        poster.join();
    EXPECT_EQ(token.use_count(), 1);
    // Gives back the reference taken in the thread; after that the live count must be back where
    // it began.
    CFRelease(loop);
    EXPECT_EQ(CFObjectLiveCount(), before);
}

// Posts without pause while the owner runs its loop, exits and is joined, so that some posts are
// likely to meet the loop as it shuts down.
TEST(RunLoop, ThreadEndingWhileOthersPostIsSafe)
{
    std::promise<CFRunLoopRef> loopReady;
    std::atomic<bool> release{false};
    std::atomic<int> ran{0};
    std::thread owner([&] {
        loopReady.set_value(static_cast<CFRunLoopRef>(const_cast<void*>(CFRetain(CFRunLoopGetCurrent()))));
        while (!release)
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.005, false);
    });
    CFRunLoopRef loop = loopReady.get_future().get();
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop)
            RunLoopPost(loop, kCFRunLoopDefaultMode, [&ran] { ++ran; });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release = true;
    owner.join();
    // Keeps the poster going for a while after the owner has ended, before it is told to stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    poster.join();
    EXPECT_GT(ran.load(), 0);
    CFRelease(loop);
}

// Runs in a thread's exit after that thread's run loop has gone.
struct LateExitProbe {
    // Both pointers stay null until the test sets them, and the destructor does nothing without
    // the first.
    CFRunLoopRef* seen = nullptr;
    SInt32* result = nullptr;
    ~LateExitProbe()
    {
        if (seen == nullptr)
            return;
        *seen = CFRunLoopGetCurrent();
        *result = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5.0, false);
    }
};

TEST(RunLoop, ThreadExitAfterItsRunLoopWentGetsNone)
{
    long before = CFObjectLiveCount();
    // Neither starting value is the expected answer, so the checks below also prove that the
    // destructor ran.
    CFRunLoopRef seen = reinterpret_cast<CFRunLoopRef>(1);
    SInt32 result = 0;
    std::thread([&] {
        thread_local LateExitProbe probe;  // made first, so destroyed after the run loop
        probe.seen = &seen;
        probe.result = &result;
        // Creates the run loop after the probe. Thread-local objects are destroyed in reverse
        // order of construction, so the loop goes first.
        ASSERT_NE(CFRunLoopGetCurrent(), nullptr);
    }).join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(result, kCFRunLoopRunFinished);
    EXPECT_EQ(CFObjectLiveCount(), before);
}

// The exception passes out through the run to its caller. The throwing piece must not run again,
// and the one queued behind it must survive for the next run.
TEST(RunLoop, WorkThatThrowsLeavesTheLoopUsable)
{
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    bool laterRan = false;
    RunLoopPost(loop, kCFRunLoopDefaultMode, [] { throw std::runtime_error("from work"); });
    RunLoopPost(loop, kCFRunLoopDefaultMode, [&laterRan] { laterRan = true; });
    EXPECT_THROW(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, false), std::runtime_error);
    EXPECT_FALSE(laterRan);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, true), kCFRunLoopRunHandledSource);
    EXPECT_TRUE(laterRan);
}

// Posts when it goes, as an object that work holds may do.
struct PostsWhenDestroyed {
    CFRunLoopRef loop = nullptr;
    bool* ran = nullptr;
    ~PostsWhenDestroyed()
    {
        // The pointer is copied to a local because the closure outlives this object; naming the
        // member in the lambda would capture the object itself.
        bool* flag = ran;
        if (flag == nullptr)
            return;
        RunLoopPost(loop, kCFRunLoopDefaultMode, [flag] { *flag = true; });
    }
};

TEST(RunLoop, WhatWorkHeldMayPostWhenItGoes)
{
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    bool ran = false;
    auto holder = std::make_shared<PostsWhenDestroyed>();
    holder->loop = loop;
    holder->ran = &ran;
    RunLoopPost(loop, kCFRunLoopDefaultMode, [holder] {});
    // Leaves the queued closure as the last owner, so the object is destroyed when the loop
    // discards the work. A loop that held a non-recursive lock at that moment would block on its
    // own post.
    holder.reset();
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, true), kCFRunLoopRunHandledSource);
    // The destructor's post comes too late for the run that triggered it and is handled by the
    // next one.
    EXPECT_FALSE(ran);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, true), kCFRunLoopRunHandledSource);
    EXPECT_TRUE(ran);
}

}  // namespace
