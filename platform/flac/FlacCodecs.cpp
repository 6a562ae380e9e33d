/*
 * Offers FLAC encoding as a back-end: CreateEncoder makes the encoder with a callback that passes
 * finished frames to the sink, describes input and output in setup, and wraps the encoder in an
 * engine. The engine widens samples and feeds them on, then reports the completed STREAMINFO as
 * the changed cookie. The sink is held by reference in both the callback and the engine, so it
 * must outlive them.
 */
#include "flac/FlacCodecs.h"

#include <algorithm>

#include "audioformat/CodecTable.h"
#include "audioformat/PacketSizeBound.h"
#include "audioformat/PcmFormat.h"
#include "flac/FlacEncoder.h"

namespace {

// Takes interleaved 16-bit (or 32-bit for 24-bit sources) samples, widened
// to one word a sample.
class FlacEncoderEngine : public EncoderEngine {
public:
    FlacEncoderEngine(std::unique_ptr<FlacEncoder> flac, UInt32 bits, UInt32 channels, EncodedPacketSink& sink)
        : mFlac(std::move(flac)),
          mBits(bits),
          mChannels(channels),
          mSink(sink)
    {
    }

    OSStatus Encode(const void* const* planes, UInt32 frames) override
    {
        // Right-aligned, as libFLAC takes them: 24-bit sources arrive in the
        // top bits of 32.
        const size_t count = size_t(frames) * mChannels;
        // Grows but does not shrink, so a later call of the same or smaller size allocates
        // nothing; count, not the vector's size, bounds the samples in use.
        mSamples.resize(std::max(mSamples.size(), count));
        if (mBits == 16) {
            const auto* in = static_cast<const SInt16*>(planes[0]);
            for (size_t i = 0; i < count; ++i)
                mSamples[i] = in[i];
        } else {
            // The shift keeps the sign: 0x7FFFFF00 becomes 8388607 and 0x80000000 becomes
            // -8388608, the 24-bit limits.
            const auto* in = static_cast<const SInt32*>(planes[0]);
            for (size_t i = 0; i < count; ++i)
                mSamples[i] = in[i] >> 8;
        }
        return mFlac->Encode(mSamples.data(), frames);
    }

    OSStatus Finish() override
    {
        OSStatus status = mFlac->Finish();
        // Finishing can still push a last short packet into the sink and fills in the totals, so
        // the cookie is read after it, whatever the status.
        mSink.CookieChanged(mFlac->StreamInfo());
        return status;
    }

private:
    std::unique_ptr<FlacEncoder> mFlac;
    UInt32 mBits;
    UInt32 mChannels;
    EncodedPacketSink& mSink;
    std::vector<SInt32> mSamples;  // the input, one word a sample
};

bool CanEncode(AudioFormatID formatID) { return formatID == kAudioFormatFLAC; }

OSStatus CreateEncoder(const EncoderSettings& settings, EncodedPacketSink& sink, std::unique_ptr<EncoderEngine>* out,
                       EncoderSetup* setup)
{
    if (settings.formatID != kAudioFormatFLAC)
        return kPlatformCodecUnavailable;
    const auto frameSink = [&sink](const UInt8* data, size_t size, UInt32 frames) {
        return sink.Packet(data, UInt32(std::min<size_t>(size, 0xFFFFFFFFu)), frames);
    };
    std::unique_ptr<FlacEncoder> flac;
    if (OSStatus status = FlacEncoder::Create(settings.sampleRate, settings.channels, settings.bits, frameSink, &flac))
        return status;
    const UInt32 rate = settings.sampleRate;
    const UInt32 bits = settings.bits;
    // 24-bit sources are asked for in 32-bit words, which Encode's shift by 8 relies on.
    setup->codecInput =
        MakeLinearPcmFormat(rate, settings.channels, bits == 16 ? 16 : 32, false, true, HostIsBigEndian());
    AudioStreamBasicDescription& f = setup->output;
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatFLAC;
    f.mChannelsPerFrame = settings.channels;
    f.mFramesPerPacket = flac->BlockSize();
    f.mFormatFlags = BitDepthFlagsForBits(bits);
    // A provisional cookie, taken before any audio; Finish sends its replacement.
    setup->cookie = flac->StreamInfo();
    setup->maxPacketSize =
        EncodedPacketSizeBound(EncodedPacketShape{kAudioFormatFLAC, settings.channels, f.mFramesPerPacket, bits, 0, 0});
    setup->labels = CodecChannelLabels(settings.channels);
    *out = std::make_unique<FlacEncoderEngine>(std::move(flac), bits, settings.channels, sink);
    return kPlatformNoErr;
}

}  // namespace

const CodecBackEnd kFlacCodecs = {CanEncode, nullptr, CreateEncoder, nullptr, nullptr, nullptr};
