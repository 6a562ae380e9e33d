#include "pulse/SoundServer.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "pulse/ServerContext.h"

namespace {

// Created on first use and kept for the life of the process: streams of
// any queue may still refer to it while the process exits.
struct Server {
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    // Until when the context's connection attempt may be waited for, on the
    // monotonic clock: a server that does not answer costs one timeout per
    // attempt, however many callers ask.
    double connectDeadline = 0;
};

double MonotonicSeconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

Server* gServer = nullptr;
std::once_flag gServerOnce;

void CreateServer()
{
    auto* server = new Server;
    server->mainloop = pa_threaded_mainloop_new();
    if (server->mainloop != nullptr && pa_threaded_mainloop_start(server->mainloop) < 0) {
        pa_threaded_mainloop_free(server->mainloop);
        server->mainloop = nullptr;
    }
    gServer = server;
}

Server& TheServer()
{
    std::call_once(gServerOnce, CreateServer);
    return *gServer;
}

// Waiters care only about the end of connecting (ready or failed) and about
// a loss; waking them for every step on the way only delays those steps.
void ContextStateChanged(pa_context* context, void*)
{
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state))
        SoundServerSignal();
}

void DropContext(Server& server)
{
    if (server.context == nullptr)
        return;
    pa_context_set_state_callback(server.context, nullptr, nullptr);
    pa_context_disconnect(server.context);
    pa_context_unref(server.context);
    server.context = nullptr;
}

// The client library sizes a shared-memory file for its memory pool (64 MiB
// unless configured otherwise) when it makes a context. Under a file size
// limit below that the sizing fails (SIGXFSZ ignored) and the library falls
// back on private memory, as it does when shared memory is refused, but
// first prints an error line of its own. Under any file size limit standard
// error is kept quiet for that moment, so the tools' one line stays the
// only one.
class QuietUnderFileSizeLimit {
public:
    QuietUnderFileSizeLimit()
    {
        struct rlimit limit;
        if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            return;
        const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (quiet < 0)
            return;
        std::fflush(stderr);
        mSaved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        if (mSaved >= 0)
            dup2(quiet, STDERR_FILENO);
        close(quiet);
    }
    ~QuietUnderFileSizeLimit()
    {
        if (mSaved < 0)
            return;
        dup2(mSaved, STDERR_FILENO);
        close(mSaved);
    }
    QuietUnderFileSizeLimit(const QuietUnderFileSizeLimit&) = delete;
    QuietUnderFileSizeLimit& operator=(const QuietUnderFileSizeLimit&) = delete;

private:
    int mSaved = -1;
};

void TimeoutReached(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* flag)
{
    *static_cast<bool*>(flag) = true;
    SoundServerSignal();
}

}  // namespace

pa_threaded_mainloop* ServerMainloop() { return TheServer().mainloop; }

pa_context* ServerContext()
{
    Server& server = TheServer();
    if (server.context == nullptr || pa_context_get_state(server.context) != PA_CONTEXT_READY)
        return nullptr;
    return server.context;
}

OSStatus ConnectedServerContext(pa_context** out)
{
    if (OSStatus status = SoundServerConnect())
        return status;
    *out = ServerContext();
    return *out != nullptr ? kPlatformNoErr : kPlatformNoSoundServer;
}

SoundServerLock::SoundServerLock()
    : mLocked(false)
{
    pa_threaded_mainloop* mainloop = ServerMainloop();
    if (mainloop != nullptr && !pa_threaded_mainloop_in_thread(mainloop)) {
        pa_threaded_mainloop_lock(mainloop);
        mLocked = true;
    }
}

SoundServerLock::~SoundServerLock()
{
    if (mLocked)
        pa_threaded_mainloop_unlock(ServerMainloop());
}

void SoundServerSignal()
{
    pa_threaded_mainloop* mainloop = ServerMainloop();
    if (mainloop != nullptr)
        pa_threaded_mainloop_signal(mainloop, 0);
}

bool SoundServerWait(const std::function<bool()>& done, double seconds)
{
    if (done())
        return true;
    pa_threaded_mainloop* mainloop = ServerMainloop();
    if (mainloop == nullptr || pa_threaded_mainloop_in_thread(mainloop))
        return false;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop);
    bool timedOut = false;
    struct timeval deadline;
    gettimeofday(&deadline, nullptr);
    pa_timeval_add(&deadline, pa_usec_t(seconds * 1e6));
    pa_time_event* timer = api->time_new(api, &deadline, TimeoutReached, &timedOut);
    while (!done() && !timedOut)
        pa_threaded_mainloop_wait(mainloop);
    if (timer != nullptr)
        api->time_free(timer);
    return done();
}

bool SoundServerPending()
{
    Server& server = TheServer();
    return server.context != nullptr && PA_CONTEXT_IS_GOOD(pa_context_get_state(server.context)) &&
           pa_context_get_state(server.context) != PA_CONTEXT_READY;
}

OSStatus SoundServerConnect()
{
    Server& server = TheServer();
    if (server.mainloop == nullptr)
        return kPlatformNoSoundServer;
    if (server.context != nullptr) {
        pa_context_state_t state = pa_context_get_state(server.context);
        if (state == PA_CONTEXT_READY)
            return kPlatformNoErr;
        // A failed or closed connection is replaced by a new one.
        if (!PA_CONTEXT_IS_GOOD(state))
            DropContext(server);
    }
    if (server.context == nullptr) {
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "audio tools");
        {
            QuietUnderFileSizeLimit quiet;
            server.context =
                pa_context_new_with_proplist(pa_threaded_mainloop_get_api(server.mainloop), nullptr, properties);
        }
        pa_proplist_free(properties);
        if (server.context == nullptr)
            return kPlatformOutOfMemory;
        pa_context_set_state_callback(server.context, ContextStateChanged, nullptr);
        if (pa_context_connect(server.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            DropContext(server);
            return kPlatformNoSoundServer;
        }
        server.connectDeadline = MonotonicSeconds() + kSoundServerTimeoutSeconds;
    }
    // Another thread may replace the context while this one waits.
    pa_context* context = pa_context_ref(server.context);
    const double remaining = server.connectDeadline - MonotonicSeconds();
    if (remaining > 0)
        SoundServerWait(
            [context] {
                pa_context_state_t state = pa_context_get_state(context);
                return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
            },
            remaining);
    const pa_context_state_t state = pa_context_get_state(context);
    // A failed attempt makes way for a new one; one still under way (a
    // server that accepted the connection but does not answer) is kept, and
    // is used should it still succeed.
    if (!PA_CONTEXT_IS_GOOD(state) && server.context == context)
        DropContext(server);
    pa_context_unref(context);
    return state == PA_CONTEXT_READY ? kPlatformNoErr : kPlatformNoSoundServer;
}
