/*
 * Plays a client's audio through a server stream, with the client filling the server's memory
 * directly. Open connects the stream and returns once it is ready; after that the server's write
 * requests and the client's Refill both lead to Fill. When the client reports its end, Fill starts
 * a drain, and DrainDone passes the outcome on. The flags are shared with the event thread, so
 * they are used under the server lock.
 */
#include <algorithm>

#include "pulse/PulseStreams.h"
#include "pulse/ServerStream.h"
#include "pulse/SoundServer.h"

OSStatus PulsePlaybackStream::Open(const std::string& sink, const DeviceStreamFormat& format, size_t latencyBytes,
                                   PlaybackStreamClient* client, std::unique_ptr<PlaybackStream>* out)
{
    if (!DeviceStreamFormatValid(format) || client == nullptr || out == nullptr)
        return kPlatformParamErr;
    // Declared before the stream, so on a failed return the stream is destroyed while the lock is
    // still held.
    SoundServerLock lock;
    std::unique_ptr<PulsePlaybackStream> stream(new PulsePlaybackStream);
    stream->mClient = client;
    pa_context* context = nullptr;
    if (OSStatus status = BeginServerStream(format, "Playback", StateChanged, stream.get(), &context, &stream->mStream))
        return status;
    pa_stream_set_write_callback(stream->mStream, Writable, stream.get());

    // Without these the server holds two seconds ahead, and a stop that
    // drains would come that late.
    const pa_sample_spec sampleSpec = ServerSampleSpec(format);
    const size_t frame = pa_frame_size(&sampleSpec);
    stream->mFrameBytes = frame;
    // Whole frames only, and at least one: with 6-byte frames, 1000 bytes become 996, and minreq
    // below becomes 246 (996 / 4 = 249, rounded down to a frame).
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
    const int connected = pa_stream_connect_playback(stream->mStream, sink.empty() ? nullptr : sink.c_str(),
                                                     &attributes, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr);
    if (OSStatus status = AwaitServerStream(context, stream->mStream, connected))
        return status;
    // Until here Fill ignores requests and StateChanged reports no loss; a failure while
    // connecting reaches the caller as Open's status instead.
    stream->mReady = true;
    *out = std::move(stream);
    return kPlatformNoErr;
}

PulsePlaybackStream::~PulsePlaybackStream()
{
    SoundServerLock lock;
    // A pending drain carries a pointer to this object, so it is cancelled before the object goes.
    if (mDrain != nullptr) {
        pa_operation_set_state_callback(mDrain, nullptr, nullptr);
        pa_operation_cancel(mDrain);
        pa_operation_unref(mDrain);
    }
    if (mStream == nullptr)
        return;
    CloseServerStream(mStream);
}

void PulsePlaybackStream::Refill()
{
    SoundServerLock lock;
    Fill();
}

// Hands the client the server's own memory for what the server takes now,
// and drains once the client has nothing more.
void PulsePlaybackStream::Fill()
{
    if (!mReady || mLost || mEnded)
        return;
    size_t wanted = pa_stream_writable_size(mStream);
    if (wanted == size_t(-1))
        return;
    while (wanted >= mFrameBytes && !mEnded) {
        size_t room = wanted;
        void* target = nullptr;
        if (pa_stream_begin_write(mStream, &target, &room) < 0 || target == nullptr)
            return;
        // The server may grant more or less room than was asked for.
        room = std::min(room, wanted);
        room -= room % mFrameBytes;
        if (room == 0) {
            pa_stream_cancel_write(mStream);
            return;
        }
        const size_t filled = mClient->PlaybackFill(target, room, &mEnded);
        // Leaving the loop rather than returning lets an end that came without data still reach
        // the drain below.
        if (filled == 0) {
            pa_stream_cancel_write(mStream);
            break;
        }
        if (pa_stream_write(mStream, target, filled - filled % mFrameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
        wanted -= filled;
    }
    if (mEnded && mDrain == nullptr)
        mDrain = pa_stream_drain(mStream, DrainDone, this);
}

void PulsePlaybackStream::StateChanged(pa_stream* stream, void* self)
{
    auto* playback = static_cast<PulsePlaybackStream*>(self);
    // ServerStreamGone comes first because its signal must wake Open even while mReady is false;
    // mLost keeps the client from being told twice.
    if (ServerStreamGone(stream) && playback->mReady && !playback->mLost) {
        playback->mLost = true;
        playback->mClient->PlaybackLost();
    }
}

void PulsePlaybackStream::Writable(pa_stream*, size_t, void* self) { static_cast<PulsePlaybackStream*>(self)->Fill(); }

void PulsePlaybackStream::DrainDone(pa_stream*, int success, void* self)
{
    auto* playback = static_cast<PulsePlaybackStream*>(self);
    if (playback->mDrain != nullptr) {
        pa_operation_unref(playback->mDrain);
        playback->mDrain = nullptr;
    }
    if (success)
        playback->mClient->PlaybackDrained();
    else if (!playback->mLost) {
        // A failed drain counts as a loss, unless one has already been reported.
        playback->mLost = true;
        playback->mClient->PlaybackLost();
    }
}
