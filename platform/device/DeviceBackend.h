// What every device back-end offers: its devices' rates and list, and
// streams to them. A device is named as its back-end knows it; the empty
// name is the back-end's default device.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "PlatformStatus.h"
#include "device/CaptureStream.h"
#include "device/DeviceFormat.h"
#include "device/PlaybackStream.h"

enum class DeviceDirection { Playback, Capture };

// Whether a back-end's default device can be reached.
enum class DeviceReach {
    Ready,
    Absent,        // nothing there: another back-end may serve
    NotAnswering,  // there, but silent within the bound: waiting longer would hang
};

struct DeviceInfo {
    std::string name;  // as the back-end knows it
    std::string description;
    UInt32 channels = 0;  // 0: not known
    UInt32 rate = 0;      // 0: not known
    bool isDefault = false;
};

class DeviceBackend {
public:
    virtual ~DeviceBackend() = default;
    virtual DeviceReach Reach(DeviceDirection direction) = 0;
    // The device's own rate; kPlatformNoDevice when there is no such device.
    virtual OSStatus DeviceRate(DeviceDirection direction, const std::string& name, UInt32* rate) = 0;
    virtual OSStatus ListDevices(DeviceDirection direction, std::vector<DeviceInfo>* devices) = 0;
    // latencyBytes: how much the device is asked to hold ahead of what it
    // plays; it asks for more in pieces of about a quarter of that.
    virtual OSStatus OpenPlayback(const std::string& name, const DeviceStreamFormat& format, size_t latencyBytes,
                                  PlaybackStreamClient* client, std::unique_ptr<PlaybackStream>* out) = 0;
    // Audio arrives in pieces of about fragmentBytes.
    virtual OSStatus OpenCapture(const std::string& name, const DeviceStreamFormat& format, size_t fragmentBytes,
                                 CaptureStreamClient* client, std::unique_ptr<CaptureStream>* out) = 0;
};
