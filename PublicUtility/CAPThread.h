// A detached worker thread that runs a function with either a priority
// relative to the thread that made it (optionally fixed) or real-time time
// constraints, applied by the new thread to itself before the function runs.
#pragma once

#include <pthread.h>

#include "AudioTypes.h"

class CAPThread {
public:
    typedef void* (*ThreadRoutine)(void* inParameter);

    // which: the priority the thread is scheduled at now, or its base priority.
    enum : SInt32 { kBasePriority = 0, kScheduledPriority = 1 };

    // Time constraints in the scheduler's units (nanoseconds here).
    CAPThread(ThreadRoutine inThreadRoutine, void* inParameter, UInt32 inPeriod, UInt32 inComputation,
              UInt32 inConstraint, bool inIsPreemptible, bool inAutoDelete);
    CAPThread(ThreadRoutine inThreadRoutine, void* inParameter, UInt32 inPriority, bool inFixedPriority,
              bool inAutoDelete);
    // Does nothing to a running thread.
    virtual ~CAPThread();
    CAPThread(const CAPThread&) = delete;
    CAPThread& operator=(const CAPThread&) = delete;

    // Starts the thread unless it runs already; throws CAException with the
    // failing call's status. An auto-delete object must not be touched once
    // its function may have returned.
    virtual void Start();

    // Store the settings; applied at once while the thread runs.
    void SetPriority(UInt32 inPriority, bool inFixedPriority);
    void SetTimeConstraints(UInt32 inPeriod, UInt32 inComputation, UInt32 inConstraint, bool inIsPreemptible);

    // The running thread's scheduled priority; 0 while there is none.
    SInt32 GetScheduledPriority();
    static SInt32 getScheduledPriority(pthread_t inThread, SInt32 inWhich);

    // The start routine; its argument is the object.
    static void* Entry(void* inThread);

    pthread_t mPThread;  // none: pthread_t()
    SInt32 mDefaultPriority;
    ThreadRoutine mThreadRoutine;
    void* mThreadParameter;
    UInt32 mPriority;
    UInt32 mPeriod;
    UInt32 mComputation;
    UInt32 mConstraint;
    bool mIsPreemptible;
    bool mTimeConstraintSet;
    bool mFixedPriority;
    bool mAutoDelete;

private:
    void ApplyPriority(pthread_t inThread);
    void ApplyTimeConstraints(pthread_t inThread);
};
