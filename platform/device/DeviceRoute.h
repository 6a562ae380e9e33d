// Choosing a back-end: which one serves the input and the output, and the
// name of the device it serves them with.
#pragma once

#include <memory>
#include <string>

#include "device/DeviceBackend.h"

struct DeviceRoute {
    DeviceBackend* backend = nullptr;
    std::string name;  // empty: the back-end's default device
};

// The device the process's streams of direction use from now on: a name
// with a back-end's prefix goes to that back-end, any other name to the
// back-end without one. Empty: the default devices.
void DeviceChoose(DeviceDirection direction, const std::string& name);

// The route to the chosen device, or else to the default device of the
// first back-end that can be reached. kPlatformNoSoundServer when none can
// (or the first one is there but does not answer).
OSStatus DeviceRouteFor(DeviceDirection direction, DeviceRoute* route);
