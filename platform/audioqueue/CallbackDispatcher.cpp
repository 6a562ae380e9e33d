/*
 * Work is either forwarded to the retained run loop or queued for an own thread, which takes it in
 * posting order, one piece at a time. Queue, lock and ending flag are shared with that thread, so
 * it can finish after the dispatcher is gone.
 */
#include "audioqueue/CallbackDispatcher.h"

#include "corefoundation/RunLoopWork.h"

CallbackDispatcher::CallbackDispatcher(CFRunLoopRef runLoop, CFStringRef mode)
{
    if (runLoop != nullptr) {
        mRunLoop = static_cast<CFRunLoopRef>(const_cast<void*>(CFRetain(runLoop)));
        mMode = static_cast<CFStringRef>(CFRetain(mode != nullptr ? mode : kCFRunLoopCommonModes));
    } else {
        mPending = std::make_shared<Pending>();
        mThread = std::thread(Run, mPending);
    }
}

CallbackDispatcher::~CallbackDispatcher()
{
    if (mRunLoop != nullptr) {
        CFRelease(mRunLoop);
        CFRelease(mMode);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mPending->lock);
        mPending->ending = true;
    }
    mPending->posted.notify_all();
    if (mThread.get_id() == std::this_thread::get_id())
        mThread.detach();
    else
        mThread.join();
}

void CallbackDispatcher::Post(std::function<void()> work)
{
    if (mRunLoop != nullptr) {
        RunLoopPost(mRunLoop, mMode, std::move(work));
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mPending->lock);
        mPending->work.push_back(std::move(work));
    }
    mPending->posted.notify_one();
}

void CallbackDispatcher::Run(std::shared_ptr<Pending> pending)
{
    std::unique_lock<std::mutex> guard(pending->lock);
    for (;;) {
        pending->posted.wait(guard, [&] { return pending->ending || !pending->work.empty(); });
        // The wait ends with no work only when ending is set, so work posted earlier still runs
        // first.
        if (pending->work.empty())
            return;
        std::function<void()> work = std::move(pending->work.front());
        pending->work.pop_front();
        guard.unlock();
        work();
        // Releases what the work captured while unlocked: if that destroys the dispatcher, its
        // destructor takes this same lock.
        work = nullptr;
        guard.lock();
    }
}
