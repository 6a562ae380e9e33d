// A recording stream from one device, whichever back-end serves it.
#pragma once

#include <cstddef>

// Told on the back-end's own thread, with the back-end's lock held: keep it
// short, take only locks of the client's own, and never call the stream.
class CaptureStreamClient {
public:
    virtual ~CaptureStreamClient() = default;
    virtual void CaptureData(const void* data, size_t bytes) = 0;
    // The device skipped bytes of audio that it counts (an overrun on a
    // server's side); silence keeps their time.
    virtual void CaptureHole(size_t bytes) = 0;
    // The device or the connection to it went away.
    virtual void CaptureLost() = 0;
};

// Opened through DeviceOpenCapture (device/DeviceRoute.h), running. Its
// calls must not be made with a lock held that the client's calls take.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;  // no client call is made or in progress afterwards
    // The most audio the device keeps for the stream while it is not read;
    // one that stalled and catches up may send that much at once.
    virtual size_t DeviceBufferBytes() const = 0;
};
