#include "audioqueue/QueueDecoding.h"

#include "audioformat/FormatMapping.h"

namespace {

void ReadDecoded(Decoder& decoder, std::vector<UInt8>* out)
{
    const UInt32 frameBytes = decoder.OutputFormat().mBytesPerFrame;
    const UInt32 frames = decoder.AvailableFrames();
    out->resize(size_t(frames) * frameBytes);
    const UInt32 read = frames > 0 ? decoder.Read(out->data(), frames) : 0;
    out->resize(size_t(read) * frameBytes);
}

}  // namespace

OSStatus MakeQueueDecoder(const AudioStreamBasicDescription& format, const std::vector<UInt8>& cookie,
                          std::unique_ptr<Decoder>* out)
{
    const AudioStreamBasicDescription output =
        MakeLinearPcmFormat(format.mSampleRate, format.mChannelsPerFrame, 32, true, true, false);
    return Decoder::Create(format, cookie.data(), UInt32(cookie.size()), output, out);
}

OSStatus DecodeQueueBuffer(Decoder& decoder, const AudioStreamBasicDescription& format, const void* data, UInt32 bytes,
                           UInt32 numDescriptions, const AudioStreamPacketDescription* descriptions,
                           std::vector<UInt8>* rendered)
{
    UInt32 packets = numDescriptions;
    if (descriptions == nullptr || numDescriptions == 0) {
        if (format.mBytesPerPacket == 0 || format.mFramesPerPacket == 0)
            return kPlatformParamErr;
        packets = bytes / format.mBytesPerPacket;
        descriptions = nullptr;
    }
    const OSStatus status = decoder.Decode(data, bytes, packets, descriptions);
    if (status == kPlatformParamErr)
        return status;
    ReadDecoded(decoder, rendered);
    return kPlatformNoErr;
}

void FlushQueueDecoder(Decoder& decoder, std::vector<UInt8>* rendered)
{
    decoder.Flush();
    ReadDecoded(decoder, rendered);
}
