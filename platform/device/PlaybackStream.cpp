/*
 * Plays audio through a PulseAudio stream. Open connects, sets the buffer sizes and waits until
 * the stream is ready; after that the server's write callback asks the client for audio, which
 * goes out through BeginWrite and Commit, and Drain reports when it has been played. Callbacks and
 * methods share mLost, which makes the calls fail or return nothing once the stream is gone. No
 * method takes the mainloop lock itself, so callers must hold it.
 */
#include "device/PlaybackStream.h"

#include "device/ServerContext.h"
#include "device/SoundServer.h"

OSStatus PlaybackStream::Open(const DeviceStreamFormat& format, size_t latencyBytes, PlaybackStreamClient* client,
                              std::unique_ptr<PlaybackStream>* out)
{
    if (!DeviceStreamFormatValid(format) || client == nullptr || out == nullptr)
        return kPlatformParamErr;
    OSStatus status = SoundServerConnect();
    if (status != kPlatformNoErr)
        return status;
    pa_context* context = ServerContext();
    if (context == nullptr)
        return kPlatformNoSoundServer;

    // Owned from here on, so each early return below runs the destructor, which detaches the
    // callbacks and releases the stream.
    std::unique_ptr<PlaybackStream> stream(new PlaybackStream);
    stream->mClient = client;
    stream->mStream = NewServerStream(context, format, "Playback");
    if (stream->mStream == nullptr)
        return kPlatformUnsupportedDataFormat;
    pa_stream_set_state_callback(stream->mStream, StateChanged, stream.get());
    pa_stream_set_write_callback(stream->mStream, Writable, stream.get());

    // Without these the server holds two seconds ahead, and a stop that
    // drains would come that late.
    const pa_sample_spec sampleSpec = ServerSampleSpec(format);
    const size_t frame = pa_frame_size(&sampleSpec);
    // Rounds down to whole frames, but to no less than one. With 12-byte frames, 1000 bytes become
    // 996, and the request size below becomes 240: 996 / 4 = 249, rounded down to 20 frames.
    size_t latency = latencyBytes / frame * frame;
    if (latency < frame)
        latency = frame;
    pa_buffer_attr attributes;
    attributes.maxlength = UINT32_MAX;
    attributes.tlength = UInt32(latency);
    attributes.prebuf = UINT32_MAX;  // the server's default: as much as tlength asks
    // A request per quarter of the latency; the server keeps about half of
    // what remains in the device.
    attributes.minreq = UInt32(latency / 4 / frame * frame > 0 ? latency / 4 / frame * frame : frame);
    attributes.fragsize = UINT32_MAX;
    // The null device name selects the server's default output. The flag asks the server to fit
    // the device's own latency to tlength, rather than add it on top.
    if (pa_stream_connect_playback(stream->mStream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) <
        0)
        return StatusForFailedStream(context);
    pa_stream* raw = stream->mStream;
    // StateChanged signals this wait as soon as the state is no longer CREATING, on failure as
    // well as success.
    SoundServerWait([raw] { return pa_stream_get_state(raw) != PA_STREAM_CREATING; });
    if (pa_stream_get_state(raw) != PA_STREAM_READY)
        return StatusForFailedStream(ServerContext());
    // Until this is set, StateChanged does not call PlaybackLost, so a failed opening is reported
    // by the returned status alone.
    stream->mReady = true;
    *out = std::move(stream);
    return kPlatformNoErr;
}

PlaybackStream::~PlaybackStream()
{
    // A drain still pending holds a pointer to this object, so its callback is removed before it
    // is cancelled.
    if (mDrain != nullptr) {
        pa_operation_set_state_callback(mDrain, nullptr, nullptr);
        pa_operation_cancel(mDrain);
        pa_operation_unref(mDrain);
    }
    if (mStream == nullptr)
        return;
    // Detached before disconnecting, because the disconnect changes the state and would otherwise
    // call back into an object being destroyed.
    pa_stream_set_state_callback(mStream, nullptr, nullptr);
    pa_stream_set_write_callback(mStream, nullptr, nullptr);
    if (pa_stream_get_state(mStream) == PA_STREAM_READY)
        pa_stream_disconnect(mStream);
    pa_stream_unref(mStream);
}

size_t PlaybackStream::WritableSize() const
{
    if (mLost)
        return 0;
    size_t bytes = pa_stream_writable_size(mStream);
    // The library reports failure as size_t(-1), which would otherwise read as an enormous amount
    // of room.
    return bytes == size_t(-1) ? 0 : bytes;
}

void* PlaybackStream::BeginWrite(size_t* bytes)
{
    void* data = nullptr;
    // The library may lower *bytes to what its buffer offers, so fill no more than the value it
    // returns. Follow with Commit on the same pointer.
    if (mLost || pa_stream_begin_write(mStream, &data, bytes) < 0)
        return nullptr;
    return data;
}

OSStatus PlaybackStream::Commit(void* data, size_t bytes)
{
    if (mLost)
        return kPlatformNoSoundServer;
    // Nothing was filled: the write that BeginWrite started has to be cancelled, not left open.
    if (bytes == 0) {
        pa_stream_cancel_write(mStream);
        return kPlatformNoErr;
    }
    if (pa_stream_write(mStream, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
        return kPlatformNoSoundServer;
    return kPlatformNoErr;
}

OSStatus PlaybackStream::Drain()
{
    if (mLost)
        return kPlatformNoSoundServer;
    // A second request while one is pending joins it, and the client is told once.
    if (mDrain != nullptr)
        return kPlatformNoErr;
    mDrain = pa_stream_drain(mStream, DrainDone, this);
    return mDrain != nullptr ? kPlatformNoErr : kPlatformNoSoundServer;
}

void PlaybackStream::StateChanged(pa_stream* stream, void* self)
{
    auto* playback = static_cast<PlaybackStream*>(self);
    pa_stream_state_t state = pa_stream_get_state(stream);
    // mLost is set before the client is told, so a later FAILED or TERMINATED state does not
    // report the loss again.
    if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && playback->mReady && !playback->mLost) {
        playback->mLost = true;
        playback->mClient->PlaybackLost();
    }
    if (state != PA_STREAM_CREATING)
        SoundServerSignal();
}

void PlaybackStream::Writable(pa_stream*, size_t bytes, void* self)
{
    auto* playback = static_cast<PlaybackStream*>(self);
    if (!playback->mLost)
        playback->mClient->PlaybackWritable(bytes);
}

void PlaybackStream::DrainDone(pa_stream*, int success, void* self)
{
    auto* playback = static_cast<PlaybackStream*>(self);
    // Cleared before the client is told, so that a new Drain can start afterwards instead of being
    // taken for the old one.
    if (playback->mDrain != nullptr) {
        pa_operation_unref(playback->mDrain);
        playback->mDrain = nullptr;
    }
    if (success)
        playback->mClient->PlaybackDrained();
    else if (!playback->mLost) {
        playback->mLost = true;
        playback->mClient->PlaybackLost();
    }
}
