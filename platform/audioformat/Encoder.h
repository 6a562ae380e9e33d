// PCM in, packets of an encoded format out, through the encoder of the
// first codec back-end that has one for the format (CodecBackEnd.h).
#pragma once

#include <memory>
#include <vector>

#include "AudioTypes.h"
#include "PlatformStatus.h"
#include "audioformat/ChannelLayout.h"
#include "audioformat/CodecBackEnd.h"
#include "audioformat/SampleConverter.h"

class Encoder final : private EncodedPacketSink {
public:
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // input: an interleaved linear PCM record (what the queue captures).
    // requested: format ID, and the sample rate and channels wanted (0 takes
    // the input's); other fields 0, or for 'alac'/'flac' the bit depth code
    // in the flags (0: 16 bits; 16 and 24 bits can be encoded, 20 is encoded
    // as 24). A rate the codec cannot encode becomes the nearest higher one
    // it can (else its highest); the input is resampled to it.
    // kPlatformCodecUnavailable when this build has no encoder for the
    // format ('lpcm' included: the queue converts PCM itself);
    // kPlatformUnsupportedDataFormat for a depth, channel count or input
    // the encoder cannot take (the codec library refusing to open the
    // encoder with them included); kPlatformCodecFailed for other codec
    // failures.
    static OSStatus Create(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& requested,
                           std::unique_ptr<Encoder>* out);

    // The complete output format ("acod"): frames per packet, bytes per
    // packet (0 for packets of varying size), bytes per frame (0, or the
    // sample size for 'ulaw'/'alaw'), bits per channel 0 for compressed
    // formats, the bit depth code for 'alac'/'flac'.
    const AudioStreamBasicDescription& OutputFormat() const { return mOutput; }
    const AudioStreamBasicDescription& InputFormat() const { return mInput; }
    // No packet is ever larger than this ("xops").
    UInt32 MaximumPacketSize() const { return mMaxPacketSize; }
    // The magic cookie in the layout of MagicCookie.h ("cmgc"); empty for
    // formats without one.
    const std::vector<UInt8>& MagicCookie() const { return mCookie; }
    // Frames of encoder delay at the start of the stream (for packet
    // tables), and frames fed so far.
    UInt32 PrimingFrames() const { return mPrimingFrames; }
    // After Flush: frames the packets decode to past the last frame fed.
    UInt32 RemainderFrames() const;
    // The order of the channels the encoder takes and its stream states.
    const ChannelLabels& Labels() const { return mLabels; }
    SInt64 FramesFed() const { return mFramesFed; }
    // Frames fed that no packet holds yet (the encoder's look-ahead and
    // partial packet), in input frames.
    UInt32 BufferedFrames() const;

    // Feeds frames of interleaved PCM in the input format; whole packets
    // become available to TakePackets as they are encoded.
    OSStatus Encode(const void* data, UInt32 frames);
    // End of stream: encodes what is buffered (the last packet may hold
    // fewer frames) and drains the encoder. Encode fails afterwards.
    OSStatus Flush();

    // Packets waiting, and their total size.
    UInt32 PendingPackets() const;
    UInt32 PendingBytes() const { return UInt32(mData.size() - mFirstByte); }
    // Size of the next waiting packet (0 when none).
    UInt32 NextPacketSize() const;

    // Moves whole waiting packets, oldest first, into out while they fit in
    // capacity bytes and maxPackets; descriptions (may be null) get one
    // entry per packet: offset in out, size, and the frame count when it
    // differs from the format's frames per packet (else 0).
    void TakePackets(void* out, UInt32 capacity, UInt32 maxPackets, UInt32* outBytes, UInt32* outPackets,
                     AudioStreamPacketDescription* descriptions);

private:
    // One encoded packet, or for formats of one frame per packet ('ulaw',
    // 'alaw') a run of such packets that TakePackets may split.
    struct PacketInfo {
        UInt32 size;
        UInt32 frames;
    };

    Encoder() = default;
    OSStatus Packet(const UInt8* data, UInt32 size, UInt32 frames) override;
    void CookieChanged(std::vector<UInt8> cookie) override;
    void* const* ConvertedPlanes(UInt32 frames);

    AudioStreamBasicDescription mInput{};
    AudioStreamBasicDescription mOutput{};
    AudioStreamBasicDescription mCodecInput{};  // what the encoder takes
    UInt32 mMaxPacketSize = 0;
    UInt32 mPrimingFrames = 0;
    SInt64 mFramesFed = 0;
    SInt64 mFramesOut = 0;  // what the packets decode to
    ChannelLabels mLabels;
    std::vector<UInt8> mCookie;
    std::unique_ptr<EncoderEngine> mEngine;
    bool mTakesInput = false;  // the engine takes the input as it is, unconverted
    SampleConverter mConverter;
    bool mFlushed = false;
    bool mRunsOfPackets = false;  // PacketInfo entries may hold many packets
    std::vector<void*> mPlanePointers;
    std::vector<std::vector<UInt8>> mConvertedPlanes;  // the converter's output, per plane
    // Encoded packets, back to back, and their sizes.
    std::vector<UInt8> mData;
    size_t mFirstByte = 0;
    std::vector<PacketInfo> mPackets;
    size_t mFirstPacket = 0;
};

// The request for Create that encodes the data format of format at rate and
// channels: its format ID, and the bit depth code that 'alac' and 'flac'
// keep in the flags.
AudioStreamBasicDescription EncoderRequest(const AudioStreamBasicDescription& format, Float64 sampleRate,
                                           UInt32 channels);
