// What the encoder, the decoder and the sample converter need of a codec
// library, and the one representation each codec back-end (platform/ffmpeg,
// platform/flac) gives of itself. The common code sees no library's types:
// it asks the back-ends of kCodecBackEnds in turn.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "AudioTypes.h"
#include "PlatformStatus.h"
#include "audioformat/ChannelLayout.h"

// An encoder's task, once Encoder::Create has checked the request.
struct EncoderSettings {
    AudioStreamBasicDescription input{};  // interleaved linear PCM, as the caller feeds it
    AudioFormatID formatID = 0;
    UInt32 sampleRate = 0;  // wanted; a codec that cannot take it chooses another
    UInt32 channels = 0;
    UInt32 bits = 0;  // the source depth for formats that keep one (16 or 24), else 0
};

// What a back-end's encoder settled on as it opened.
struct EncoderSetup {
    AudioStreamBasicDescription codecInput{};  // the PCM it takes: non-interleaved for planar codecs
    AudioStreamBasicDescription output{};      // the complete output format
    UInt32 maxPacketSize = 0;                  // no packet is larger
    UInt32 primingFrames = 0;
    ChannelLabels labels;        // the order of the channels it takes and states
    std::vector<UInt8> cookie;   // in the layout of MagicCookie.h; empty for none
    bool runsOfPackets = false;  // packets of one frame ('ulaw', 'alaw') come as runs that may be split
};

// Where an encoder puts what it makes, as it makes it.
class EncodedPacketSink {
public:
    // One packet (a run of them, for runsOfPackets) and the frames it
    // decodes to. A non-zero status stops the encoder and is what it returns.
    virtual OSStatus Packet(const UInt8* data, UInt32 size, UInt32 frames) = 0;
    // A magic cookie that replaces the setup's.
    virtual void CookieChanged(std::vector<UInt8> cookie) = 0;

protected:
    ~EncodedPacketSink() = default;
};

class EncoderEngine {
public:
    virtual ~EncoderEngine() = default;
    // frames frames in the setup's codec input: one plane, or one per
    // channel. Whole packets go to the sink as they are made.
    virtual OSStatus Encode(const void* const* planes, UInt32 frames) = 0;
    // End of stream: encodes what is held (a shorter last packet) and drains.
    virtual OSStatus Finish() = 0;
};

// Where a decoder puts decoded audio.
class DecodedAudioSink {
public:
    // frames frames of linear PCM as format lays them out (one plane per
    // channel when it is non-interleaved); format is made by
    // MakeLinearPcmFormat, so that equal shapes are equal bytes. A non-zero
    // status stops the decoder and is what it returns.
    virtual OSStatus Frames(const AudioStreamBasicDescription& format, const void* const* planes, UInt32 frames) = 0;

protected:
    ~DecodedAudioSink() = default;
};

class DecoderEngine {
public:
    virtual ~DecoderEngine() = default;
    // One packet; what it decodes to goes to the sink. kPlatformCodecFailed
    // when the codec rejects it.
    virtual OSStatus Decode(const UInt8* data, UInt32 size) = 0;
    // End of stream: what the codec still holds goes to the sink; packets
    // may follow again afterwards.
    virtual OSStatus Drain() = 0;
    // Forgets what the codec holds, for a jump to another packet.
    virtual void Reset() = 0;
    // The caller leaves out priming and remainder itself: the codec must not.
    virtual void LeaveTrimmingToCaller() = 0;
    // While the sink has frames: the speaker of each of their channels as
    // the codec says it; false when it names no order.
    virtual bool FrameChannelLabels(ChannelLabels* out) const = 0;
};

// Changes the rate of interleaved samples held as doubles.
class RateConverter {
public:
    virtual ~RateConverter() = default;
    // The most frames Convert can give for inFrames more (held ones included).
    virtual UInt32 MaxOutputFrames(UInt32 inFrames) const = 0;
    // in null: the end, what is held comes out.
    virtual OSStatus Convert(const double* in, UInt32 inFrames, double* out, UInt32 outCapacity, UInt32* outFrames) = 0;
    // Forgets held frames.
    virtual void Reset() = 0;
};

// One codec library. Any entry may be null where the library offers none.
struct CodecBackEnd {
    bool (*canEncode)(AudioFormatID formatID);
    bool (*canDecode)(AudioFormatID formatID);
    // kPlatformCodecUnavailable when the back-end has no encoder for the
    // format; otherwise Encoder::Create's statuses.
    OSStatus (*createEncoder)(const EncoderSettings& settings, EncodedPacketSink& sink,
                              std::unique_ptr<EncoderEngine>* out, EncoderSetup* setup);
    // input: a complete encoded format with a cookie that suits it (see
    // Decoder::Create). kPlatformCodecUnavailable when there is no decoder.
    OSStatus (*createDecoder)(const AudioStreamBasicDescription& input, const void* cookie, UInt32 cookieSize,
                              DecodedAudioSink& sink, std::unique_ptr<DecoderEngine>* out);
    OSStatus (*createRateConverter)(UInt32 channels, UInt32 inRate, UInt32 outRate,
                                    std::unique_ptr<RateConverter>* out);
    // The order the library's encoders and muxers give channels channels;
    // false where it names none.
    bool (*channelOrder)(UInt32 channels, ChannelLabels* out);
};

// The codec back-ends, in the order they are asked (CodecBackEnds.cpp).
extern const CodecBackEnd* const kCodecBackEnds[];
extern const size_t kCodecBackEndCount;

// Whether some back-end encodes or decodes the format.
bool CodecCanEncode(AudioFormatID formatID);
bool CodecCanDecode(AudioFormatID formatID);

// The first back-end's rate converter; kPlatformCodecUnavailable where none has one.
OSStatus CreateRateConverter(UInt32 channels, UInt32 inRate, UInt32 outRate, std::unique_ptr<RateConverter>* out);

// The order our encoders and the muxers give channels channels: the first
// back-end's that names one, else the conventional order.
ChannelLabels CodecChannelLabels(UInt32 channels);
