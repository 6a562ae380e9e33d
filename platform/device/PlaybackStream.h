// A playback stream to the server's default sink.
#pragma once

#include <cstddef>
#include <memory>

#include "PlatformStatus.h"
#include "device/DeviceFormat.h"

struct pa_stream;
struct pa_operation;

// Told on the server's event thread, with SoundServerLock held: keep it
// short and never wait for another thread that may take the lock.
class PlaybackStreamClient {
public:
    virtual ~PlaybackStreamClient() = default;
    // The server takes up to bytes more now (PlaybackStream::Write).
    virtual void PlaybackWritable(size_t bytes) = 0;
    // Everything written has been played (after Drain).
    virtual void PlaybackDrained() = 0;
    // The stream failed or the connection to the server went away.
    virtual void PlaybackLost() = 0;
};

class PlaybackStream {
public:
    // Connects a stream and waits until it is ready. latencyBytes: how much
    // the server is asked to hold ahead of what it plays; it asks for more
    // in pieces of about a quarter of that. Lock held, not on the event
    // thread. kPlatformNoSoundServer when the server does not answer,
    // kPlatformNoDevice when it has no sink.
    static OSStatus Open(const DeviceStreamFormat& format, size_t latencyBytes, PlaybackStreamClient* client,
                         std::unique_ptr<PlaybackStream>* out);
    // Disconnects at once, dropping what is not yet played. No client call
    // is made or in progress afterwards. Lock held.
    ~PlaybackStream();

    // All of these with the lock held.
    // What the server takes now without growing its buffer.
    size_t WritableSize() const;
    // Room for up to *bytes in the server's memory; fill it and Commit the
    // bytes filled from its start (0 gives the room back).
    void* BeginWrite(size_t* bytes);
    OSStatus Commit(void* data, size_t bytes);
    // Plays out what was written, then tells PlaybackDrained. Playback also
    // starts when less than the latency has been written.
    OSStatus Drain();
    bool IsLost() const { return mLost; }

    PlaybackStream(const PlaybackStream&) = delete;
    PlaybackStream& operator=(const PlaybackStream&) = delete;

private:
    PlaybackStream() = default;
    static void StateChanged(pa_stream* stream, void* self);
    static void Writable(pa_stream* stream, size_t bytes, void* self);
    static void DrainDone(pa_stream* stream, int success, void* self);

    pa_stream* mStream = nullptr;
    pa_operation* mDrain = nullptr;
    PlaybackStreamClient* mClient = nullptr;
    bool mReady = false;
    bool mLost = false;
};
