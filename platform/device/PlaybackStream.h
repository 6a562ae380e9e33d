// A playback stream to one device, whichever back-end serves it. The
// back-end asks its client for audio as the device takes it.
#pragma once

#include <cstddef>

// Told on the back-end's own thread, with the back-end's lock held: keep it
// short, take only locks of the client's own, and never call the stream.
class PlaybackStreamClient {
public:
    virtual ~PlaybackStreamClient() = default;
    // Fills up to bytes (whole frames) at data; returns the bytes filled.
    // Sets *ended when nothing more will come: the stream then plays out
    // what it holds and tells PlaybackDrained.
    virtual size_t PlaybackFill(void* data, size_t bytes, bool* ended) = 0;
    // Everything filled has been played, after an end.
    virtual void PlaybackDrained() = 0;
    // The device or the connection to it went away.
    virtual void PlaybackLost() = 0;
};

// Opened through DeviceOpenPlayback (device/DeviceRoute.h). Its calls must
// not be made with a lock held that the client's calls take.
class PlaybackStream {
public:
    virtual ~PlaybackStream() = default;  // stops at once, dropping what is not yet played;
                                          // no client call is made or in progress afterwards
    // The client has more audio: it is asked again for what the device takes.
    virtual void Refill() = 0;
};
