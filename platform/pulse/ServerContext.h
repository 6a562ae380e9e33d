// The client library's objects behind SoundServer.h, for the stream and
// device code of this folder only.
#pragma once

#include <pulse/pulseaudio.h>

#include "PlatformStatus.h"
#include "device/DeviceFormat.h"

// The connected context, or null when there is none. Lock held.
pa_context* ServerContext();
// Connects when not yet connected, then gives the context; a status when
// no server answers. Lock held.
OSStatus ConnectedServerContext(pa_context** out);
pa_threaded_mainloop* ServerMainloop();

pa_sample_spec ServerSampleSpec(const DeviceStreamFormat& format);

// A new stream of format on the connected context, with the channel map of
// its labels (or the default one); null when the server cannot take the
// format. Lock held.
pa_stream* NewServerStream(pa_context* context, const DeviceStreamFormat& format, const char* name);

// Why a stream did not connect or become ready: no such device when the
// server says so, else no server.
OSStatus StatusForFailedStream(pa_context* context);
