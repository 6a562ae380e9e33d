/*
 * Keeps one chosen device name per direction for the whole process and turns it into a back-end
 * and device name on request. A choice is only stored, not checked, so a bad name shows up when a
 * route is asked for.
 */
#include "device/DeviceRoute.h"

#include <cstring>
#include <mutex>

#include "device/DeviceBackends.h"

namespace {

std::mutex gChoiceLock;
std::string gChosen[2];  // by direction

std::string& Chosen(DeviceDirection direction) { return gChosen[direction == DeviceDirection::Capture ? 1 : 0]; }

}  // namespace

void DeviceChoose(DeviceDirection direction, const std::string& name)
{
    std::lock_guard<std::mutex> guard(gChoiceLock);
    Chosen(direction) = name;
}

OSStatus DeviceRouteFor(DeviceDirection direction, DeviceRoute* route)
{
    std::string chosen;
    {
        // Copies the name so that the lock is not held while back-ends are asked whether they can
        // be reached.
        std::lock_guard<std::mutex> guard(gChoiceLock);
        chosen = Chosen(direction);
    }
    const std::vector<DeviceBackendEntry>& backends = DeviceBackends();
    if (!chosen.empty()) {
        const DeviceBackendEntry* unprefixed = nullptr;
        for (const DeviceBackendEntry& entry : backends) {
            const size_t length = std::strlen(entry.prefix);
            // An empty prefix would match any name, so this entry is kept as the fallback until
            // the real prefixes have been tried.
            if (length == 0)
                unprefixed = &entry;
            else if (chosen.compare(0, length, entry.prefix) == 0) {
                *route = DeviceRoute{entry.backend, chosen.substr(length)};
                // "alsa:hw:0" gives the name "hw:0", while "alsa:" alone names no device.
                return route->name.empty() ? kPlatformNoDevice : kPlatformNoErr;
            }
        }
        if (unprefixed == nullptr)
            return kPlatformNoDevice;
        *route = DeviceRoute{unprefixed->backend, chosen};
        return kPlatformNoErr;
    }
    for (const DeviceBackendEntry& entry : backends) {
        const DeviceReach reach = entry.backend->Reach(direction);
        if (reach == DeviceReach::Ready) {
            *route = DeviceRoute{entry.backend, std::string()};
            return kPlatformNoErr;
        }
        if (reach == DeviceReach::NotAnswering)
            break;
    }
    return kPlatformNoSoundServer;
}
