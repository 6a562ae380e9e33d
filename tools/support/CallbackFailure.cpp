/*
 * Holds a single failure for the process behind a mutex; the flag is set after the copy, so a
 * thread that sees it true finds sFailure complete.
 */
#include "CallbackFailure.h"

#include <atomic>
#include <mutex>

static std::mutex sFailureLock;
static std::atomic<bool> sFailed{false};
static CAXException sFailure(nullptr, 0);

void KeepCallbackFailure(const CAXException& failure)
{
    std::lock_guard<std::mutex> hold(sFailureLock);
    if (!sFailed) {
        sFailure = failure;
        sFailed = true;
    }
}

bool CallbackFailed() { return sFailed; }

void RethrowCallbackFailure()
{
    if (!sFailed)
        return;
    std::lock_guard<std::mutex> hold(sFailureLock);
    // Throws a copy and leaves the flag set, so a second call throws the same failure again.
    throw sFailure;
}
