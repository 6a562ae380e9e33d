// A recording stream from the server's default source.
#pragma once

#include <cstddef>
#include <memory>

#include "PlatformStatus.h"
#include "device/DeviceFormat.h"

struct pa_stream;

// Told on the server's event thread, with SoundServerLock held: keep it
// short and never wait for another thread that may take the lock.
class CaptureStreamClient {
public:
    virtual ~CaptureStreamClient() = default;
    virtual void CaptureData(const void* data, size_t bytes) = 0;
    // The server skipped bytes of audio (an overrun on its side).
    virtual void CaptureHole(size_t bytes) = 0;
    // The stream failed or the connection to the server went away.
    virtual void CaptureLost() = 0;
};

class CaptureStream {
public:
    // Connects a stream and waits until it runs; the server converts its
    // source's audio to format. Audio arrives in pieces of about
    // fragmentBytes. Lock held (SoundServerLock), not on the event thread.
    // kPlatformNoSoundServer when the server does not answer, kPlatformNoDevice
    // when it has no source to record from.
    static OSStatus Open(const DeviceStreamFormat& format, size_t fragmentBytes, CaptureStreamClient* client,
                         std::unique_ptr<CaptureStream>* out);
    // Disconnects; no client call is made or in progress afterwards. Lock held.
    ~CaptureStream();
    // The most audio the server keeps for the stream while it is not read;
    // a server that stalled and catches up may send that much at once.
    // Lock held.
    size_t ServerBufferBytes() const;

    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

private:
    CaptureStream() = default;
    static void StateChanged(pa_stream* stream, void* self);
    static void Readable(pa_stream* stream, size_t bytes, void* self);

    pa_stream* mStream = nullptr;
    CaptureStreamClient* mClient = nullptr;
    bool mReady = false;  // losses are reported once the stream has run
    bool mLost = false;
};
