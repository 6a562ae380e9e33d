// The server's sinks and sources as the device contract sees them.
#pragma once

#include "device/DeviceBackend.h"

DeviceReach PulseReach();
OSStatus PulseDeviceRate(DeviceDirection direction, const std::string& name, UInt32* rate);
OSStatus PulseListDevices(DeviceDirection direction, std::vector<DeviceInfo>* devices);
