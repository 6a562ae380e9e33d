#include "device/DeviceBackends.h"

#include "pulse/PulseBackend.h"

const std::vector<DeviceBackendEntry>& DeviceBackends()
{
    static const std::vector<DeviceBackendEntry> backends = {
        {"", &PulseBackend()},
    };
    return backends;
}
