// Packets of any format this build decodes, linear PCM included, to
// interleaved linear PCM in a format the caller chooses.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "AudioTypes.h"
#include "PlatformStatus.h"
#include "audioformat/ChannelLayout.h"
#include "audioformat/CodecBackEnd.h"
#include "audioformat/SampleConverter.h"

class Decoder final : private DecodedAudioSink {
public:
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // input: the stream's complete format (a file's "dfmt"); cookie: its
    // magic cookie in the layout of MagicCookie.h (may be empty); output:
    // an interleaved linear PCM record, any rate and channel count (the
    // decoded audio is converted to it). kPlatformCodecUnavailable when
    // this build has no decoder for the format, kPlatformBadMagicCookie
    // for a cookie that does not suit it (or is missing where the codec
    // cannot start without one, or that states another rate, channel count
    // or packet length than input), kPlatformUnsupportedDataFormat for an
    // output that is not linear PCM we can write, an input without rate or
    // channels, or one the codec library's decoder refuses to start with.
    static OSStatus Create(const AudioStreamBasicDescription& input, const void* cookie, UInt32 cookieSize,
                           const AudioStreamBasicDescription& output, std::unique_ptr<Decoder>* out);

    const AudioStreamBasicDescription& InputFormat() const { return mInput; }
    const AudioStreamBasicDescription& OutputFormat() const { return mOutput; }

    // Decodes numPackets packets lying in data (bytes long). With
    // descriptions each packet is where its description says (checked
    // against bytes); without, packets are the format's bytes per packet
    // each (formats of constant packet size only). A packet the codec
    // rejects is skipped, the others are decoded, and kPlatformCodecFailed
    // is returned at the end; so is decoded audio past a fixed bound per
    // packet and per call (far more than any sound packet holds).
    // kPlatformParamErr for descriptions that lie outside data or are
    // missing where needed.
    OSStatus Decode(const void* data, UInt32 bytes, UInt32 numPackets,
                    const AudioStreamPacketDescription* descriptions);

    // Decoded frames waiting to be read.
    UInt32 AvailableFrames() const;
    // Copies up to maxFrames waiting frames to out; returns the count.
    UInt32 Read(void* out, UInt32 maxFrames);

    // End of stream: decodes what the codec and the rate converter still
    // hold. Decode may be called again afterwards for a new stretch.
    OSStatus Flush();
    // Forgets everything held, for a jump to another packet.
    void Reset();

    // Frames of the stream (in the input's rate) to leave out: leading
    // from the start (again after Reset), trailing from the end (held back
    // until Flush, which drops them). Replaces the codec's own skipping.
    void SetTrim(UInt32 leading, UInt32 trailing);

    // The speaker of each decoded channel as the codec says it; false
    // before the first frame or when the codec names no order.
    bool OutputChannelLabels(ChannelLabels* out) const;

private:
    Decoder() = default;
    OSStatus DecodeOne(const UInt8* data, UInt32 size);
    OSStatus Frames(const AudioStreamBasicDescription& format, const void* const* planes, UInt32 frames) override;
    OSStatus Append(const void* const* planes, UInt32 frames);
    void LeaveOutLeading(size_t from);  // of the frames in mOut from byte from on

    AudioStreamBasicDescription mInput{};
    AudioStreamBasicDescription mOutput{};
    std::unique_ptr<DecoderEngine> mEngine;  // null for linear PCM input
    SampleConverter mConverter;
    AudioStreamBasicDescription mConverterInput{};
    bool mConverterReady = false;
    std::vector<UInt8> mOut;    // decoded frames in the output format
    size_t mOutStart = 0;       // bytes of mOut already read
    size_t mBudget = SIZE_MAX;  // output bytes the packet being decoded may still add
    ChannelLabels mLabels;
    UInt32 mTrimLeading = 0;  // output frames
    UInt32 mTrimTrailing = 0;
    UInt32 mLeadingLeft = 0;       // still to leave out at the start
    UInt32 mDrainedFrames = 0;     // frames the codec gave for the packet being decoded
    UInt32 mLastPacketFrames = 0;  // and for the last packet decoded
    bool mFlushed = false;
};
