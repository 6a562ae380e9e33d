#include "StopSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

static std::atomic<int> sRequestSignal{0};
static int sWakePipe[2] = {-1, -1};
static CFRunLoopRef sMainRunLoop = nullptr;
static void (*sBeforeAbruptEnd)() = nullptr;
static sigset_t sWatched;

static bool StartedIgnoring(int signalNumber)
{
    struct sigaction action {};
    return sigaction(signalNumber, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

static sigset_t WatchedSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    if (!StartedIgnoring(SIGHUP))
        sigaddset(&set, SIGHUP);
    return set;
}

[[noreturn]] static void EndBySignal(int signalNumber)
{
    std::signal(signalNumber, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signalNumber);
    _exit(128 + signalNumber);
}

// Takes the signals one by one; nothing else in the process sees them.
static void* WatchSignals(void*)
{
    for (;;) {
        int signalNumber = 0;
        if (sigwait(&sWatched, &signalNumber) != 0)
            continue;
        int none = 0;
        if (sRequestSignal.compare_exchange_strong(none, signalNumber)) {
            // The run loop first: once the descriptor wakes it, the main
            // thread may finish and end the process.
            CFRunLoopStop(sMainRunLoop);
            const char wake = 1;
            while (write(sWakePipe[1], &wake, 1) < 0 && errno == EINTR) {
            }
            continue;
        }
        if (sBeforeAbruptEnd != nullptr)
            sBeforeAbruptEnd();
        EndBySignal(signalNumber);
    }
    return nullptr;
}

bool StopSignalsWatch(void (*beforeAbruptEnd)())
{
    sWatched = WatchedSignals();
    if (pthread_sigmask(SIG_BLOCK, &sWatched, nullptr) != 0)
        return false;
    if (pipe(sWakePipe) != 0) {
        pthread_sigmask(SIG_UNBLOCK, &sWatched, nullptr);
        return false;
    }
    fcntl(sWakePipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(sWakePipe[1], F_SETFD, FD_CLOEXEC);
    // Held for the life of the process: this thread may stop it while the
    // main thread ends, which lets go of the main thread's own reference.
    sMainRunLoop = CFRunLoopGetCurrent();
    if (sMainRunLoop != nullptr)
        CFRetain(sMainRunLoop);
    sBeforeAbruptEnd = beforeAbruptEnd;

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, WatchSignals, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    if (!started)
        pthread_sigmask(SIG_UNBLOCK, &sWatched, nullptr);  // the signals keep their default action
    return started;
}

bool StopSignalsRequested() { return sRequestSignal.load() != 0; }

int StopSignalsWakeDescriptor() { return sWakePipe[0]; }

void StopSignalsEndByRequest()
{
    const int signalNumber = sRequestSignal.load();
    EndBySignal(signalNumber != 0 ? signalNumber : SIGTERM);
}
