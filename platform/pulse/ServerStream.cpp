/*
 * Holds the steps that opening and closing a stream share. An open calls BeginServerStream, then
 * its own connect call, then AwaitServerStream, which sleeps until the state callback signals
 * through ServerStreamGone.
 */
#include "pulse/ServerStream.h"

#include "pulse/SoundServer.h"

OSStatus BeginServerStream(const DeviceStreamFormat& format, const char* name, pa_stream_notify_cb_t stateChanged,
                           void* self, pa_context** context, pa_stream** out)
{
    if (OSStatus status = ConnectedServerContext(context))
        return status;
    *out = NewServerStream(*context, format, name);
    if (*out == nullptr)
        return kPlatformUnsupportedDataFormat;
    pa_stream_set_state_callback(*out, stateChanged, self);
    return kPlatformNoErr;
}

OSStatus AwaitServerStream(pa_context* context, pa_stream* stream, int connected)
{
    if (connected < 0)
        return StatusForFailedStream(context);
    // The result can be ignored: after a timeout the stream is still creating, which the next
    // check treats as a failure.
    SoundServerWait([stream] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; });
    // The wait released the lock, so the context is looked up afresh; the one passed in may have
    // been dropped.
    if (pa_stream_get_state(stream) != PA_STREAM_READY)
        return StatusForFailedStream(ServerContext());
    return kPlatformNoErr;
}

void CloseServerStream(pa_stream* stream)
{
    // Cleared first, so the disconnect below cannot call back into the owner.
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    if (pa_stream_get_state(stream) == PA_STREAM_READY)
        pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

bool ServerStreamGone(pa_stream* stream)
{
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state != PA_STREAM_CREATING)
        SoundServerSignal();
    return state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
}
