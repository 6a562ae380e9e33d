// The sound server as a device back-end, through the PulseAudio client
// library; devices are the server's sinks and sources by name.
#pragma once

#include "device/DeviceBackend.h"

DeviceBackend& PulseBackend();
