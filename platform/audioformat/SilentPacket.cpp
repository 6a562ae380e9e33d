/*
 * Makes one encoded packet of silence for a given format by running a temporary encoder over
 * zeroed 16-bit PCM. The encoder's output format is checked against the requested one, then
 * silence is encoded and flushed and the first packet is taken along with its frame count, priming
 * and cookie. The result is complete only when kPlatformNoErr is returned, since its bytes are
 * resized before the last check.
 */
#include "audioformat/SilentPacket.h"

#include <algorithm>
#include <memory>

#include "audioformat/Encoder.h"
#include "audioformat/PcmFormat.h"

static const UInt32 kVariablePacketSilence = 4096;

OSStatus EncodeSilentPacket(const AudioStreamBasicDescription& format, SilentPacket* out)
{
    // Written as a negation so that a NaN rate is refused too.
    if (format.mChannelsPerFrame == 0 || !(format.mSampleRate > 0))
        return kPlatformParamErr;
    const AudioStreamBasicDescription pcm =
        MakeLinearPcmFormat(format.mSampleRate, format.mChannelsPerFrame, 16, false, true, HostIsBigEndian());
    std::unique_ptr<Encoder> encoder;
    if (OSStatus status =
            Encoder::Create(pcm, EncoderRequest(format, format.mSampleRate, format.mChannelsPerFrame), &encoder))
        return status;
    // Packets of another size than the format states are not its packets.
    const AudioStreamBasicDescription& made = encoder->OutputFormat();
    // A zero in the requested format leaves that size open and matches whatever the encoder makes.
    if ((format.mFramesPerPacket && made.mFramesPerPacket != format.mFramesPerPacket) ||
        (format.mBytesPerPacket && made.mBytesPerPacket != format.mBytesPerPacket))
        return kPlatformUnsupportedDataFormat;
    // Where packets vary in length (Vorbis), enough silence for the first.
    const UInt32 frames = made.mFramesPerPacket ? made.mFramesPerPacket : kVariablePacketSilence;
    // Zero bytes mean silence because the samples are signed; in offset binary they would be the
    // lowest level.
    const std::vector<UInt8> silence(size_t(frames) * pcm.mBytesPerFrame, 0);
    if (OSStatus status = encoder->Encode(silence.data(), frames))
        return status;
    // Only one packet's worth of input may have been given, so the encoder is flushed before its
    // packet is asked for.
    if (OSStatus status = encoder->Flush())
        return status;
    out->bytes.resize(encoder->NextPacketSize());
    if (out->bytes.empty())
        return kPlatformCodecFailed;
    AudioStreamPacketDescription description{};
    UInt32 bytes = 0, packets = 0;
    // At most one packet is taken; others that the flush produced go away with the encoder.
    encoder->TakePackets(out->bytes.data(), UInt32(out->bytes.size()), 1, &bytes, &packets, &description);
    if (packets != 1)
        return kPlatformCodecFailed;
    // A count stated for this packet wins; otherwise the fixed count applies, which was checked
    // above against the format's.
    out->frames = description.mVariableFramesInPacket || format.mFramesPerPacket == 0
                      ? description.mVariableFramesInPacket
                      : encoder->OutputFormat().mFramesPerPacket;
    // Priming can span several packets: 2112 frames against a 1024-frame packet are capped at
    // 1024, marking the whole packet as priming.
    out->priming = std::min(encoder->PrimingFrames(), out->frames);
    out->cookie = encoder->MagicCookie();
    return kPlatformNoErr;
}
