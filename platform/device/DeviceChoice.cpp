// Choosing a device by name and listing the devices, for the tools.
#include "AudioHardware.h"
#include "device/DeviceBackends.h"
#include "device/DeviceRoute.h"

namespace {

DeviceDirection DirectionOf(Boolean input) { return input ? DeviceDirection::Capture : DeviceDirection::Playback; }

}  // namespace

void AudioHardwareChooseDevice(Boolean input, const char* name)
{
    DeviceChoose(DirectionOf(input), name != nullptr ? name : "");
}

void AudioHardwareCopyDeviceList(Boolean input, std::vector<AudioHardwareDeviceInfo>* devices)
{
    const DeviceDirection direction = DirectionOf(input);
    devices->clear();
    // Only the back-end that serves the defaults marks one; after one that
    // is there but does not answer, none does (the queues fail then).
    bool defaultFound = false;
    for (const DeviceBackendEntry& entry : DeviceBackends()) {
        const DeviceReach reach = defaultFound ? DeviceReach::Absent : entry.backend->Reach(direction);
        const bool servesDefault = reach == DeviceReach::Ready;
        if (reach == DeviceReach::NotAnswering)
            defaultFound = true;
        std::vector<DeviceInfo> listed;
        if (entry.backend->ListDevices(direction, &listed) != kPlatformNoErr)
            continue;
        for (const DeviceInfo& device : listed) {
            AudioHardwareDeviceInfo info;
            info.name = entry.prefix + device.name;
            info.description = device.description;
            info.channels = device.channels;
            info.sampleRate = device.rate;
            info.isDefault = servesDefault && device.isDefault;
            devices->push_back(info);
        }
        defaultFound = defaultFound || servesDefault;
    }
}
