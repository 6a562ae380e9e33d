// What opening and closing a server stream takes in either direction: the
// connection, the new stream, the wait until it runs, and its release.
#pragma once

#include "pulse/ServerContext.h"

// The first half of opening: a connected context and a new stream of
// format on it, whose state changes go to stateChanged with self. Lock held.
OSStatus BeginServerStream(const DeviceStreamFormat& format, const char* name, pa_stream_notify_cb_t stateChanged,
                           void* self, pa_context** context, pa_stream** out);
// The second half, given what the stream's connect call returned: waits
// until the stream runs, or says why it does not. Lock held.
OSStatus AwaitServerStream(pa_context* context, pa_stream* stream, int connected);
// Silences the stream's callbacks, disconnects and releases it. Lock held.
void CloseServerStream(pa_stream* stream);

// For a stream's state callback: wakes an open that waits for the stream,
// and says whether the stream has failed or ended.
bool ServerStreamGone(pa_stream* stream);
