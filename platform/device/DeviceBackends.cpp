/*
 * Builds, on the first call, the one table that pairs each name prefix with its back-end.
 */
#include "device/DeviceBackends.h"

#include "alsa/AlsaBackend.h"
#include "pulse/PulseBackend.h"

const std::vector<DeviceBackendEntry>& DeviceBackends()
{
    static const std::vector<DeviceBackendEntry> backends = {
        {"", &PulseBackend()},
        {"alsa:", &AlsaBackend()},
    };
    return backends;
}
