// One run loop per thread. Other threads hand it work with RunLoopPost; the
// owning thread runs that work inside CFRunLoopRunInMode. The lock guards
// only the queue: work runs unlocked, so it may post more work or run the
// loop again (nested) on its own thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include "corefoundation/CFStringStorage.h"
#include "corefoundation/RunLoopWork.h"

namespace {

CFStringObject gDefaultMode = {{{0}, CFObjectKind::String, true}, u"kCFRunLoopDefaultMode", 21};
CFStringObject gCommonModes = {{{0}, CFObjectKind::String, true}, u"kCFRunLoopCommonModes", 21};

// Holds its mode's reference for as long as the work waits or runs.
struct RunLoopItem {
    RunLoopItem(CFStringRef itemMode, std::function<void()> itemWork, std::uint64_t itemSequence)
        : mode(static_cast<CFStringRef>(CFRetain(itemMode))),
          work(std::move(itemWork)),
          sequence(itemSequence)
    {
    }
    RunLoopItem(RunLoopItem&& other) noexcept
        : mode(std::exchange(other.mode, nullptr)),
          work(std::exchange(other.work, nullptr)),
          sequence(other.sequence)
    {
    }
    RunLoopItem& operator=(RunLoopItem&& other) noexcept
    {
        std::swap(mode, other.mode);
        std::swap(work, other.work);
        sequence = other.sequence;
        return *this;
    }
    ~RunLoopItem() { CFRelease(mode); }

    CFStringRef mode;
    std::function<void()> work;
    std::uint64_t sequence;  // order of posting, to bound a run that must not wait
};

// The common modes are a set holding the default mode.
bool IsCommonMode(CFStringRef mode) { return CFStringEqual(mode, kCFRunLoopDefaultMode); }

bool ModeMatches(CFStringRef itemMode, CFStringRef runMode)
{
    return CFStringEqual(itemMode, runMode) ||
           (CFStringEqual(itemMode, kCFRunLoopCommonModes) && IsCommonMode(runMode));
}

}  // namespace

const CFStringRef kCFRunLoopDefaultMode = &gDefaultMode;
const CFStringRef kCFRunLoopCommonModes = &gCommonModes;

struct CFRunLoopObject {
    CFRunLoopObject()
        : header{{1}, CFObjectKind::RunLoop, false}
    {
    }

    CFObject header;
    std::mutex lock;
    std::condition_variable posted;
    std::deque<RunLoopItem> pending;
    std::uint64_t nextSequence = 0;
    bool stopRequested = false;
    bool threadEnded = false;
};
static_assert(std::is_standard_layout<CFRunLoopObject>::value, "the header must sit at the start");

namespace {

// Set once the thread's run loop has gone, so that code running later in the
// thread's exit (other thread-local or static destructors) gets none rather
// than a freed one.
thread_local bool tThreadRunLoopGone = false;

// The calling thread's run loop. Its reference goes when the thread ends;
// others may hold theirs longer, and their posts are then dropped.
struct ThreadRunLoop {
    CFRunLoopObject* loop = nullptr;

    ~ThreadRunLoop()
    {
        if (loop == nullptr)
            return;
        std::deque<RunLoopItem> dropped;
        {
            std::lock_guard<std::mutex> guard(loop->lock);
            loop->threadEnded = true;
            dropped.swap(loop->pending);
        }
        dropped.clear();  // unlocked: dropping work may release objects that post
        CFRelease(loop);
        loop = nullptr;
        tThreadRunLoopGone = true;
    }
};

thread_local ThreadRunLoop tThreadRunLoop;

}  // namespace

CFRunLoopRef CFRunLoopGetCurrent(void)
{
    if (tThreadRunLoopGone)
        return nullptr;
    if (tThreadRunLoop.loop == nullptr) {
        tThreadRunLoop.loop = new CFRunLoopObject;
        CFObjectCountCreated();
    }
    return tThreadRunLoop.loop;
}

void CFRunLoopDestroy(CFObject* object)
{
    delete reinterpret_cast<CFRunLoopObject*>(object);
    CFObjectCountDestroyed();
}

void RunLoopPost(CFRunLoopRef runLoop, CFStringRef mode, std::function<void()> work)
{
    if (runLoop == nullptr || mode == nullptr || !work)
        return;
    RunLoopItem item(mode, std::move(work), 0);
    {
        std::lock_guard<std::mutex> guard(runLoop->lock);
        if (runLoop->threadEnded)
            return;  // item is dropped after the lock is released
        item.sequence = runLoop->nextSequence++;
        runLoop->pending.push_back(std::move(item));
    }
    runLoop->posted.notify_one();
}

SInt32 CFRunLoopRunInMode(CFStringRef mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled)
{
    CFRunLoopObject* loop = CFRunLoopGetCurrent();
    if (mode == nullptr || loop == nullptr)
        return kCFRunLoopRunFinished;
    using Clock = std::chrono::steady_clock;
    // Seconds <= 0 (or not a number) runs what is already pending, once.
    const bool timed = seconds > 0;
    // Capped so that the deadline cannot overflow the clock: a century is forever here.
    const double limitedSeconds = timed ? (seconds < 3.2e9 ? seconds : 3.2e9) : 0;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limitedSeconds));

    std::unique_lock<std::mutex> guard(loop->lock);
    const std::uint64_t sequenceLimit = timed ? UINT64_MAX : loop->nextSequence;
    auto findWork = [&] {
        for (auto it = loop->pending.begin(); it != loop->pending.end(); ++it) {
            if (it->sequence < sequenceLimit && ModeMatches(it->mode, mode))
                return it;
        }
        return loop->pending.end();
    };
    for (;;) {
        if (loop->stopRequested) {
            loop->stopRequested = false;
            return kCFRunLoopRunStopped;
        }
        if (timed && Clock::now() >= deadline)
            return kCFRunLoopRunTimedOut;
        auto found = findWork();
        if (found != loop->pending.end()) {
            {
                RunLoopItem item = std::move(*found);
                loop->pending.erase(found);
                guard.unlock();
                item.work();
            }  // destroyed unlocked: what the work held may post again
            guard.lock();
            if (returnAfterSourceHandled)
                return kCFRunLoopRunHandledSource;
            continue;
        }
        if (!timed)
            return kCFRunLoopRunTimedOut;
        loop->posted.wait_until(guard, deadline);
    }
}

void CFRunLoopStop(CFRunLoopRef runLoop)
{
    if (runLoop == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(runLoop->lock);
        runLoop->stopRequested = true;
    }
    runLoop->posted.notify_all();
}
