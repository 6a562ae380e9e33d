/*
 * Turns SIGINT and SIGTERM into a flag, a readable pipe and a stopped run loop, so that a waiting
 * main thread can end its work in order. StopSignalsWatch prepares the mask, pipe and run loop
 * before it starts the thread that uses them.
 */
#include "StopSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

static std::atomic<bool> sStopRequested{false};
static int sWakePipe[2] = {-1, -1};
static CFRunLoopRef sMainRunLoop = nullptr;

static sigset_t StopSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Takes the signals one by one; nothing else in the process sees them.
static void* WatchSignals(void*)
{
    const sigset_t set = StopSignalSet();
    bool requestedBefore = false;
    for (;;) {
        int signalNumber = 0;
        if (sigwait(&set, &signalNumber) != 0)
            continue;
        if (!requestedBefore) {
            requestedBefore = true;
            // The flag is set before either wake-up, so a waiter that wakes finds the request
            // already there.
            sStopRequested.store(true);
            const char wake = 1;
            while (write(sWakePipe[1], &wake, 1) < 0 && errno == EINTR) {
            }
            CFRunLoopStop(sMainRunLoop);
            continue;
        }
        // The second request: let the signal do what it does by default.
        std::signal(signalNumber, SIG_DFL);
        // The signal is still blocked in this thread, so without unblocking it raise would only
        // leave it pending.
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signalNumber);
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        raise(signalNumber);
        _exit(128 + signalNumber);
    }
    return nullptr;
}

bool StopSignalsWatch()
{
    const sigset_t set = StopSignalSet();
    // Blocking comes before pthread_create because a new thread inherits the mask, and sigwait
    // needs its signals blocked.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return false;
    if (pipe(sWakePipe) != 0) {
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return false;
    }
    fcntl(sWakePipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(sWakePipe[1], F_SETFD, FD_CLOEXEC);
    sMainRunLoop = CFRunLoopGetCurrent();

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, WatchSignals, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    if (!started)
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);  // the signals keep their default action
    return started;
}

bool StopSignalsRequested() { return sStopRequested.load(); }

// Is -1 until the pipe exists, which poll() passes over.
int StopSignalsWakeDescriptor() { return sWakePipe[0]; }
