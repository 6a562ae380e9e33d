// Where a queue's callbacks run: the run loop it was given, or a thread of
// the queue's own when it was given none.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "CFServices.h"

class CallbackDispatcher {
public:
    // runLoop null: callbacks run on a thread of this dispatcher's own.
    CallbackDispatcher(CFRunLoopRef runLoop, CFStringRef mode);
    // Ends the own thread after the work it holds; does not wait when
    // called on that thread.
    ~CallbackDispatcher();
    CallbackDispatcher(const CallbackDispatcher&) = delete;
    CallbackDispatcher& operator=(const CallbackDispatcher&) = delete;

    void Post(std::function<void()> work);

private:
    // Shared with the own thread, which may outlive the dispatcher by the
    // work it is running.
    struct Pending {
        std::mutex lock;
        std::condition_variable posted;
        std::deque<std::function<void()>> work;
        bool ending = false;
    };
    static void Run(std::shared_ptr<Pending> pending);

    CFRunLoopRef mRunLoop = nullptr;
    CFStringRef mMode = nullptr;
    std::shared_ptr<Pending> mPending;
    std::thread mThread;
};
