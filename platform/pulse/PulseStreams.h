// The server's playback and capture streams behind the device contract.
#pragma once

#include "device/CaptureStream.h"
#include "device/DeviceBackend.h"
#include "device/PlaybackStream.h"
#include "pulse/ServerContext.h"

class PulsePlaybackStream : public PlaybackStream {
public:
    // Connects a stream to the sink of that name (empty: the default one)
    // and waits until it is ready. Not on the event thread. kPlatformNoSoundServer
    // when the server does not answer, kPlatformNoDevice when it has no such sink.
    static OSStatus Open(const std::string& sink, const DeviceStreamFormat& format, size_t latencyBytes,
                         PlaybackStreamClient* client, std::unique_ptr<PlaybackStream>* out);
    ~PulsePlaybackStream() override;
    void Refill() override;

    PulsePlaybackStream(const PulsePlaybackStream&) = delete;
    PulsePlaybackStream& operator=(const PulsePlaybackStream&) = delete;

private:
    PulsePlaybackStream() = default;
    void Fill();  // lock held
    static void StateChanged(pa_stream* stream, void* self);
    static void Writable(pa_stream* stream, size_t bytes, void* self);
    static void DrainDone(pa_stream* stream, int success, void* self);

    pa_stream* mStream = nullptr;
    pa_operation* mDrain = nullptr;
    PlaybackStreamClient* mClient = nullptr;
    size_t mFrameBytes = 1;
    bool mReady = false;
    bool mLost = false;
    bool mEnded = false;
};

class PulseCaptureStream : public CaptureStream {
public:
    // Connects a stream to the source of that name (empty: the default
    // one) and waits until it runs; the server converts the source's audio
    // to format. Not on the event thread. Statuses as for playback.
    static OSStatus Open(const std::string& source, const DeviceStreamFormat& format, size_t fragmentBytes,
                         CaptureStreamClient* client, std::unique_ptr<CaptureStream>* out);
    ~PulseCaptureStream() override;
    size_t DeviceBufferBytes() const override;

    PulseCaptureStream(const PulseCaptureStream&) = delete;
    PulseCaptureStream& operator=(const PulseCaptureStream&) = delete;

private:
    PulseCaptureStream() = default;
    static void StateChanged(pa_stream* stream, void* self);
    static void Readable(pa_stream* stream, size_t bytes, void* self);

    pa_stream* mStream = nullptr;
    CaptureStreamClient* mClient = nullptr;
    bool mReady = false;  // losses are reported once the stream has run
    bool mLost = false;
};
