// The linear PCM layout of a device sample layout, so that device buffers
// are read and written through the one PCM sample reader and writer.
#pragma once

#include "audioformat/PcmFormat.h"
#include "device/DeviceFormat.h"

// False for the G.711 layouts, which are codes rather than linear samples.
bool PcmLayoutForDeviceSample(DeviceSample sample, PcmLayout* layout);
