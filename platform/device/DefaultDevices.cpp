/*
 * Gives capture devices numeric IDs and finds them again by ID. An ID is the route's index in
 * gRoutes plus kDeviceIDBase, so the list may only grow: removing or reordering entries would make
 * issued IDs name other devices. The lock covers the list alone, and back-ends are asked for rates
 * without it.
 */
#include "device/DefaultDevices.h"

#include <mutex>
#include <vector>

namespace {

// Every route handed out as an ID, so that the ID keeps naming the device
// it was given for.
std::mutex gRoutesLock;
std::vector<DeviceRoute> gRoutes;

}  // namespace

OSStatus DefaultInputDevice(AudioObjectID* device)
{
    DeviceRoute route;
    OSStatus status = DeviceRouteFor(DeviceDirection::Capture, &route);
    if (status != kPlatformNoErr)
        return status;
    UInt32 rate = 0;
    // The rate is not used; the call confirms that the device is there before it gets an ID.
    status = route.backend->DeviceRate(DeviceDirection::Capture, route.name, &rate);
    if (status != kPlatformNoErr)
        return status;
    std::lock_guard<std::mutex> guard(gRoutesLock);
    for (size_t i = 0; i < gRoutes.size(); ++i) {
        // The same back-end and name get the same ID again: the first route is 16, the next new
        // one 17.
        if (gRoutes[i].backend == route.backend && gRoutes[i].name == route.name) {
            *device = AudioObjectID(i) + kDeviceIDBase;
            return kPlatformNoErr;
        }
    }
    gRoutes.push_back(route);
    *device = AudioObjectID(gRoutes.size() - 1) + kDeviceIDBase;
    return kPlatformNoErr;
}

OSStatus InputDeviceSampleRate(AudioObjectID device, Float64* rate)
{
    DeviceRoute route;
    {
        std::lock_guard<std::mutex> guard(gRoutesLock);
        if (device < kDeviceIDBase || device - kDeviceIDBase >= gRoutes.size())
            return kPlatformNoDevice;
        // Copied, because another thread's push_back may move the elements once the lock is
        // released.
        route = gRoutes[device - kDeviceIDBase];
    }
    UInt32 deviceRate = 0;
    const OSStatus status = route.backend->DeviceRate(DeviceDirection::Capture, route.name, &deviceRate);
    if (status != kPlatformNoErr)
        return status;
    if (deviceRate == 0)
        return kPlatformNoDevice;
    *rate = Float64(deviceRate);
    return kPlatformNoErr;
}
