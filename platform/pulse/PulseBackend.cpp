/*
 * Presents the PulseAudio code as a DeviceBackend by forwarding each call to the device queries or
 * to a stream class's Open. It keeps no state of its own, and statuses pass through unchanged.
 */
#include "pulse/PulseBackend.h"

#include "pulse/PulseDevices.h"
#include "pulse/PulseStreams.h"

namespace {

class Pulse : public DeviceBackend {
public:
    // The direction is ignored because playback and capture share one server connection.
    DeviceReach Reach(DeviceDirection) override { return PulseReach(); }
    OSStatus DeviceRate(DeviceDirection direction, const std::string& name, UInt32* rate) override
    {
        return PulseDeviceRate(direction, name, rate);
    }
    OSStatus ListDevices(DeviceDirection direction, std::vector<DeviceInfo>* devices) override
    {
        return PulseListDevices(direction, devices);
    }
    OSStatus OpenPlayback(const std::string& name, const DeviceStreamFormat& format, size_t latencyBytes,
                          PlaybackStreamClient* client, std::unique_ptr<PlaybackStream>* out) override
    {
        return PulsePlaybackStream::Open(name, format, latencyBytes, client, out);
    }
    OSStatus OpenCapture(const std::string& name, const DeviceStreamFormat& format, size_t fragmentBytes,
                         CaptureStreamClient* client, std::unique_ptr<CaptureStream>* out) override
    {
        return PulseCaptureStream::Open(name, format, fragmentBytes, client, out);
    }
};

}  // namespace

DeviceBackend& PulseBackend()
{
    // Built on the first call, which C++ makes thread-safe, then shared by all callers; they get a
    // reference and must not delete it.
    static Pulse backend;
    return backend;
}
