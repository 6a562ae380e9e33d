// Lets a queue's callbacks run until the queue is disposed of: after
// Close returns no callback runs, and none is still running on another
// thread. A callback may dispose of its own queue.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

class CallbackGate {
public:
    // False once closed; otherwise the caller runs its callback and Leaves.
    bool Enter()
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mClosed)
            return false;
        ++mInside;
        if (mInside == 1)
            mOwner = std::this_thread::get_id();
        return true;
    }
    void Leave()
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (--mInside == 0)
            mOwner = std::thread::id();
        mLeft.notify_all();
    }
    void Close()
    {
        std::unique_lock<std::mutex> guard(mLock);
        mClosed = true;
        // A callback that disposes of its queue must not wait for itself.
        mLeft.wait(guard, [this] { return mInside == 0 || mOwner == std::this_thread::get_id(); });
    }

private:
    std::mutex mLock;
    std::condition_variable mLeft;
    int mInside = 0;
    std::thread::id mOwner;
    bool mClosed = false;
};
