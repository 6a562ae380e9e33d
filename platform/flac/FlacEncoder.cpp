/*
 * Drives libFLAC's stream encoder, which answers through two static callbacks that get the object
 * as their client pointer. Create configures it and keeps the STREAMINFO bytes from the header
 * written during init. After that Encode feeds samples, Write hands frames to the sink, and Finish
 * flushes the rest while Metadata stores the final STREAMINFO. A sink's failure is kept in
 * mSinkStatus, because libFLAC's calls only return false.
 */
#include "flac/FlacEncoder.h"

#include <cstring>

namespace {

// Level 3 leaves out stereo decorrelation and takes lower prediction
// orders: about two thirds of level 5's time, for files about 1% larger.
constexpr UInt32 kCompressionLevel = 3;
constexpr UInt32 kBlockSize = 4096;

// Packs the fields back into block bytes, since the metadata callback delivers a struct, not the
// encoded form.
std::vector<UInt8> StreamInfoBytes(const FLAC__StreamMetadata_StreamInfo& s)
{
    FlacStreamInfo info;
    info.minBlockFrames = s.min_blocksize;
    info.maxBlockFrames = s.max_blocksize;
    info.minFrameBytes = s.min_framesize;
    info.maxFrameBytes = s.max_framesize;
    info.sampleRate = s.sample_rate;
    info.channels = s.channels;
    info.bitsPerSample = s.bits_per_sample;
    info.totalSamples = s.total_samples;
    std::memcpy(info.md5, s.md5sum, sizeof info.md5);
    return FlacStreamInfoBytes(info);
}

}  // namespace

FlacEncoder::~FlacEncoder()
{
    // Null when the allocation in Create failed.
    if (mEncoder)
        FLAC__stream_encoder_delete(mEncoder);
}

OSStatus FlacEncoder::Create(UInt32 rate, UInt32 channels, UInt32 bits, FrameSink sink,
                             std::unique_ptr<FlacEncoder>* out)
{
    if (!out || !sink)
        return kPlatformParamErr;
    if (channels < 1 || channels > 8 || (bits != 16 && bits != 24) || !FLAC__format_sample_rate_is_valid(rate))
        return kPlatformUnsupportedDataFormat;
    std::unique_ptr<FlacEncoder> e(new FlacEncoder());
    e->mSink = std::move(sink);
    e->mEncoder = FLAC__stream_encoder_new();
    if (!e->mEncoder)
        return kPlatformOutOfMemory;
    FLAC__StreamEncoder* enc = e->mEncoder;
    // With the subset setting on, init refuses parameters outside it, so it is turned off for a
    // rate such as 88201 Hz and left on for 44100 Hz.
    const bool subset = FLAC__format_sample_rate_is_subset(rate) && FLAC__format_blocksize_is_subset(kBlockSize, rate);
    if (!FLAC__stream_encoder_set_channels(enc, channels) || !FLAC__stream_encoder_set_bits_per_sample(enc, bits) ||
        !FLAC__stream_encoder_set_sample_rate(enc, rate) ||
        !FLAC__stream_encoder_set_compression_level(enc, kCompressionLevel) ||
        !FLAC__stream_encoder_set_blocksize(enc, kBlockSize) ||
        !FLAC__stream_encoder_set_streamable_subset(enc, subset))
        return kPlatformCodecFailed;
    // Write already runs inside this call, so mSink and mHeader must be usable by now. The null
    // seek and tell callbacks mean libFLAC cannot go back to rewrite its header.
    const FLAC__StreamEncoderInitStatus init =
        FLAC__stream_encoder_init_stream(enc, &FlacEncoder::Write, nullptr, nullptr, &FlacEncoder::Metadata, e.get());
    if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        return init == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR ? kPlatformCodecFailed
                                                                      : kPlatformUnsupportedDataFormat;
    // The header written at init: "fLaC", then STREAMINFO first of the blocks.
    const std::vector<UInt8>& h = e->mHeader;
    // The mask drops the last-block flag, leaving type 0 for STREAMINFO; the next three bytes are
    // the block's big-endian length.
    if (h.size() < kFlacStreamInfoInFile + kFlacStreamInfoBytes || std::memcmp(h.data(), "fLaC", 4) != 0 ||
        (h[4] & 0x7F) != 0 || h[5] != 0 || h[6] != 0 || h[7] != kFlacStreamInfoBytes)
        return kPlatformCodecFailed;
    // Once mStreamInfo is filled, Write ignores further bytes that carry no samples.
    e->mStreamInfo.assign(h.begin() + kFlacStreamInfoInFile, h.begin() + kFlacStreamInfoInFile + kFlacStreamInfoBytes);
    e->mHeader = {};
    e->mBlockSize = kBlockSize;
    *out = std::move(e);
    return kPlatformNoErr;
}

// Prefers the sink's own status, so the caller learns why the encoder stopped.
OSStatus FlacEncoder::Failure() const { return mSinkStatus ? mSinkStatus : kPlatformCodecFailed; }

OSStatus FlacEncoder::Encode(const SInt32* samples, UInt32 frames)
{
    // Zero frames with null samples are accepted, but not after Finish.
    if (mFinished || (frames && !samples))
        return kPlatformParamErr;
    if (frames && !FLAC__stream_encoder_process_interleaved(mEncoder, samples, frames))
        return Failure();
    return kPlatformNoErr;
}

OSStatus FlacEncoder::Finish()
{
    if (mFinished)
        return kPlatformNoErr;
    // Set before the call, so libFLAC is finished at most once and a repeated Finish does nothing.
    mFinished = true;
    return FLAC__stream_encoder_finish(mEncoder) ? kPlatformNoErr : Failure();
}

FLAC__StreamEncoderWriteStatus FlacEncoder::Write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                  uint32_t samples, uint32_t, void* self)
{
    FlacEncoder& e = *static_cast<FlacEncoder*>(self);
    if (samples == 0) {  // the stream's header: only STREAMINFO is kept from it
        if (e.mStreamInfo.empty())
            e.mHeader.insert(e.mHeader.end(), buffer, buffer + bytes);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
    // samples counts frames per channel: 10000 input frames arrive here as 4096, 4096 and, from
    // Finish, 1808.
    e.mSinkStatus = e.mSink(buffer, bytes, samples);
    return e.mSinkStatus ? FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR : FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// At the end of the stream, with the STREAMINFO that its header would have
// been rewritten with.
void FlacEncoder::Metadata(const FLAC__StreamEncoder*, const FLAC__StreamMetadata* metadata, void* self)
{
    if (metadata && metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
        static_cast<FlacEncoder*>(self)->mStreamInfo = StreamInfoBytes(metadata->data.stream_info);
}
