// The client library's objects behind SoundServer.h, for the stream and
// device code of this folder only.
#pragma once

#include <pulse/pulseaudio.h>

// The connected context, or null when there is none. Lock held.
pa_context *ServerContext();
pa_threaded_mainloop *ServerMainloop();

#include "device/DeviceFormat.h"

pa_sample_spec ServerSampleSpec(const DeviceStreamFormat &format);
