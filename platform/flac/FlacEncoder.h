// FLAC frames from 16- or 24-bit PCM through libFLAC, at compression
// level 3 (blocks of 4096 frames). Each frame is handed on
// whole as soon as it is made. The STREAMINFO block is known from the start
// (no length, checksum or frame sizes) and complete after Finish.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <FLAC/stream_encoder.h>

#include "AudioTypes.h"
#include "PlatformStatus.h"
#include "audioformat/FlacStreamInfo.h"

class FlacEncoder {
public:
    // Takes one whole frame and the sample frames it holds; a non-zero
    // status stops the encoder and is what Encode or Finish returns.
    using FrameSink = std::function<OSStatus(const UInt8* data, size_t size, UInt32 frames)>;

    ~FlacEncoder();
    FlacEncoder(const FlacEncoder&) = delete;
    FlacEncoder& operator=(const FlacEncoder&) = delete;

    // rate in Hz, 1 to 8 channels, 16 or 24 bits. Rates a frame header
    // cannot state go into STREAMINFO alone (outside FLAC's streamable
    // subset). kPlatformUnsupportedDataFormat when libFLAC refuses the
    // parameters.
    static OSStatus Create(UInt32 rate, UInt32 channels, UInt32 bits, FrameSink sink,
                           std::unique_ptr<FlacEncoder>* out);

    UInt32 BlockSize() const { return mBlockSize; }
    const std::vector<UInt8>& StreamInfo() const { return mStreamInfo; }

    // frames of interleaved samples, each a 32-bit word holding the value
    // itself (-2^(bits-1) to 2^(bits-1)-1). Whole blocks are encoded as they
    // fill. Fails after Finish.
    OSStatus Encode(const SInt32* samples, UInt32 frames);
    // Encodes what is left as a shorter last frame and completes
    // STREAMINFO (total samples, MD5 of the samples, frame sizes).
    OSStatus Finish();

private:
    FlacEncoder() = default;
    OSStatus Failure() const;
    static FLAC__StreamEncoderWriteStatus Write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                uint32_t samples, uint32_t, void* self);
    static void Metadata(const FLAC__StreamEncoder*, const FLAC__StreamMetadata* metadata, void* self);

    FLAC__StreamEncoder* mEncoder = nullptr;
    FrameSink mSink;
    UInt32 mBlockSize = 0;
    bool mFinished = false;
    OSStatus mSinkStatus = kPlatformNoErr;
    std::vector<UInt8> mHeader;  // what libFLAC writes before the first frame
    std::vector<UInt8> mStreamInfo;
};
