/*
 * Records from a server source and hands what arrives to a CaptureStreamClient. Open creates the
 * stream, connects it and waits for the outcome before giving it to the caller. After that
 * Readable passes on data and holes, and StateChanged reports the loss of the stream once. Open,
 * the destructor and DeviceBufferBytes take the server lock themselves.
 */
#include "pulse/PulseStreams.h"
#include "pulse/ServerStream.h"
#include "pulse/SoundServer.h"

OSStatus PulseCaptureStream::Open(const std::string& source, const DeviceStreamFormat& format, size_t fragmentBytes,
                                  CaptureStreamClient* client, std::unique_ptr<CaptureStream>* out)
{
    if (!DeviceStreamFormatValid(format) || client == nullptr || out == nullptr)
        return kPlatformParamErr;
    // Declared before stream, so on an early return the half-built stream is destroyed with the
    // lock still held; its destructor then takes the lock a second time.
    SoundServerLock lock;
    std::unique_ptr<PulseCaptureStream> stream(new PulseCaptureStream);
    stream->mClient = client;
    pa_context* context = nullptr;
    if (OSStatus status =
            BeginServerStream(format, "Recording", StateChanged, stream.get(), &context, &stream->mStream))
        return status;
    pa_stream_set_read_callback(stream->mStream, Readable, stream.get());

    // UINT32_MAX leaves a value to the server. Only maxlength and fragsize matter for recording,
    // and fragsize sets how much arrives at a time.
    pa_buffer_attr attributes;
    attributes.maxlength = UINT32_MAX;
    attributes.tlength = UINT32_MAX;
    attributes.prebuf = UINT32_MAX;
    attributes.minreq = UINT32_MAX;
    attributes.fragsize = UInt32(fragmentBytes);
    const int connected = pa_stream_connect_record(stream->mStream, source.empty() ? nullptr : source.c_str(),
                                                   &attributes, PA_STREAM_ADJUST_LATENCY);
    if (OSStatus status = AwaitServerStream(context, stream->mStream, connected))
        return status;
    // Until this is set StateChanged stays silent, so a failed open is reported by the return
    // value alone and not by CaptureLost as well.
    stream->mReady = true;
    *out = std::move(stream);
    return kPlatformNoErr;
}

PulseCaptureStream::~PulseCaptureStream()
{
    if (mStream == nullptr)
        return;
    SoundServerLock lock;
    CloseServerStream(mStream);
}

size_t PulseCaptureStream::DeviceBufferBytes() const
{
    SoundServerLock lock;
    const pa_buffer_attr* attributes = pa_stream_get_buffer_attr(mStream);
    return attributes != nullptr ? attributes->maxlength : 0;
}

void PulseCaptureStream::StateChanged(pa_stream* stream, void* self)
{
    auto* capture = static_cast<PulseCaptureStream*>(self);
    if (ServerStreamGone(stream) && capture->mReady && !capture->mLost) {
        capture->mLost = true;
        capture->mClient->CaptureLost();
    }
}

void PulseCaptureStream::Readable(pa_stream* stream, size_t, void* self)
{
    auto* capture = static_cast<PulseCaptureStream*>(self);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        // Zero bytes means the buffer is empty, and then there is nothing to drop.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            break;
        // Null data with a nonzero size is a gap in the recording. It is reported by its length so
        // that the client can keep time, and it must be dropped like real data or the loop would
        // meet it again.
        if (data != nullptr)
            capture->mClient->CaptureData(data, bytes);
        else
            capture->mClient->CaptureHole(bytes);
        pa_stream_drop(stream);
    }
}
