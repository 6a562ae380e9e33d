// The list of device back-ends, in the order in which they serve the
// default devices.
#pragma once

#include <vector>

#include "device/DeviceBackend.h"

struct DeviceBackendEntry {
    const char* prefix;  // what a device name of this back-end starts with ("" for none)
    DeviceBackend* backend;
};

const std::vector<DeviceBackendEntry>& DeviceBackends();
