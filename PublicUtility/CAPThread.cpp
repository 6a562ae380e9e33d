#include "CAPThread.h"

#include <cxxabi.h>
#include <mutex>

#include "CAXException.h"
#include "ThreadPolicy.h"

// Guards the handle and the settings of every CAPThread. Start holds it while
// it creates the thread and stores the handle, so the new thread cannot use
// its object, or finish with it, before the handle is in place; and a handle
// read under it belongs to a thread that has not yet left Entry.
static std::mutex sThreadStateLock;

static constexpr UInt32 kTimeConstraintThreadPriority = 31;

CAPThread::CAPThread(ThreadRoutine inThreadRoutine, void* inParameter, UInt32 inPeriod, UInt32 inComputation,
                     UInt32 inConstraint, bool inIsPreemptible, bool inAutoDelete)
    : mPThread(),
      mDefaultPriority(getScheduledPriority(pthread_self(), kBasePriority)),
      mThreadRoutine(inThreadRoutine),
      mThreadParameter(inParameter),
      mPriority(kTimeConstraintThreadPriority),
      mPeriod(inPeriod),
      mComputation(inComputation),
      mConstraint(inConstraint),
      mIsPreemptible(inIsPreemptible),
      mTimeConstraintSet(true),
      mFixedPriority(false),
      mAutoDelete(inAutoDelete)
{
}

CAPThread::CAPThread(ThreadRoutine inThreadRoutine, void* inParameter, UInt32 inPriority, bool inFixedPriority,
                     bool inAutoDelete)
    : mPThread(),
      mDefaultPriority(getScheduledPriority(pthread_self(), kBasePriority)),
      mThreadRoutine(inThreadRoutine),
      mThreadParameter(inParameter),
      mPriority(inPriority),
      mPeriod(0),
      mComputation(0),
      mConstraint(0),
      mIsPreemptible(true),
      mTimeConstraintSet(false),
      mFixedPriority(inFixedPriority),
      mAutoDelete(inAutoDelete)
{
}

CAPThread::~CAPThread() {}

void CAPThread::Start()
{
    std::unique_lock<std::mutex> lock(sThreadStateLock);
    if (mPThread != pthread_t())
        return;

    pthread_attr_t attributes;
    int status = pthread_attr_init(&attributes);
    if (status != 0)
        throw CAException(status);
    status = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (status == 0) {
        pthread_t thread = pthread_t();
        status = pthread_create(&thread, &attributes, Entry, this);
        if (status == 0)
            mPThread = thread;
    }
    pthread_attr_destroy(&attributes);
    if (status != 0)
        throw CAException(status);
    // Once the lock goes, a short auto-delete thread may free the object:
    // only what was read before counts.
    bool noHandle = mPThread == pthread_t();
    lock.unlock();
    if (noHandle)
        throw CAException(0);
}

// The end of a thread's run: no handle any more, and the object gone if it
// deletes itself.
static void FinishRun(CAPThread* inThread)
{
    bool autoDelete;
    {
        std::lock_guard<std::mutex> lock(sThreadStateLock);
        inThread->mPThread = pthread_t();
        autoDelete = inThread->mAutoDelete;
    }
    if (autoDelete)
        delete inThread;
}

// The forced unwinding of pthread_exit is caught by reference to an object
// that does not exist; the null check would take that for a fault.
__attribute__((no_sanitize("null"))) void* CAPThread::Entry(void* inThread)
{
    CAPThread* thread = static_cast<CAPThread*>(inThread);
    void* result = nullptr;
    try {
        ThreadRoutine routine;
        void* parameter;
        {
            std::lock_guard<std::mutex> lock(sThreadStateLock);
            // The thread names itself: whether the creator's handle is
            // visible here does not matter.
            if (thread->mTimeConstraintSet)
                thread->ApplyTimeConstraints(pthread_self());
            else
                thread->ApplyPriority(pthread_self());
            routine = thread->mThreadRoutine;
            parameter = thread->mThreadParameter;
        }
        if (routine != nullptr)
            result = routine(parameter);
    } catch (abi::__forced_unwind&) {
        // pthread_exit or cancellation: the unwinding must go on.
        FinishRun(thread);
        throw;
    } catch (...) {
        result = nullptr;
    }
    FinishRun(thread);
    return result;
}

void CAPThread::SetPriority(UInt32 inPriority, bool inFixedPriority)
{
    std::lock_guard<std::mutex> lock(sThreadStateLock);
    mTimeConstraintSet = false;
    mPriority = inPriority;
    mFixedPriority = inFixedPriority;
    if (mPThread != pthread_t())
        ApplyPriority(mPThread);
}

void CAPThread::SetTimeConstraints(UInt32 inPeriod, UInt32 inComputation, UInt32 inConstraint, bool inIsPreemptible)
{
    std::lock_guard<std::mutex> lock(sThreadStateLock);
    mPeriod = inPeriod;
    mComputation = inComputation;
    mConstraint = inConstraint;
    mIsPreemptible = inIsPreemptible;
    mTimeConstraintSet = true;
    if (mPThread != pthread_t())
        ApplyTimeConstraints(mPThread);
}

// Refusals leave the thread's scheduling as it was; their statuses are not
// needed here.
void CAPThread::ApplyPriority(pthread_t inThread)
{
    if (mFixedPriority) {
        ThreadExtendedPolicy extended = {0};
        ThreadSetExtendedPolicy(KernelThreadIDForPThread(inThread), extended);
    }
    ThreadPrecedencePolicy precedence = {SInt32(mPriority - UInt32(mDefaultPriority))};
    ThreadSetPrecedencePolicy(KernelThreadIDForPThread(inThread), precedence);
}

void CAPThread::ApplyTimeConstraints(pthread_t inThread)
{
    ThreadTimeConstraintPolicy constraints = {mPeriod, mComputation, mConstraint, mIsPreemptible ? 1u : 0u};
    ThreadSetTimeConstraintPolicy(KernelThreadIDForPThread(inThread), constraints);
}

SInt32 CAPThread::GetScheduledPriority()
{
    std::lock_guard<std::mutex> lock(sThreadStateLock);
    return getScheduledPriority(mPThread, kScheduledPriority);
}

// A thread whose scheduling cannot be read counts as having priority 0.
SInt32 CAPThread::getScheduledPriority(pthread_t inThread, SInt32 inWhich)
{
    if (inThread == pthread_t())
        return 0;
    ThreadBasicInfo basic;
    if (ThreadGetBasicInfo(KernelThreadIDForPThread(inThread), basic) != kPlatformNoErr)
        return 0;
    switch (basic.policy) {
    case kThreadPolicyTimesharing: {
        ThreadTimesharingInfo info;
        if (ThreadGetTimesharingInfo(KernelThreadIDForPThread(inThread), info) != kPlatformNoErr)
            return 0;
        return inWhich == kScheduledPriority ? info.currentPriority : info.basePriority;
    }
    case kThreadPolicyRoundRobin: {
        ThreadRoundRobinInfo info;
        if (ThreadGetRoundRobinInfo(KernelThreadIDForPThread(inThread), info) != kPlatformNoErr)
            return 0;
        return inWhich == kScheduledPriority && info.depressed ? info.depressPriority : info.basePriority;
    }
    case kThreadPolicyFifo: {
        ThreadFifoInfo info;
        if (ThreadGetFifoInfo(KernelThreadIDForPThread(inThread), info) != kPlatformNoErr)
            return 0;
        return inWhich == kScheduledPriority && info.depressed ? info.depressPriority : info.basePriority;
    }
    default: return 0;
    }
}
