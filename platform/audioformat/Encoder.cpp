#include "Encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "CodecTable.h"
#include "FlacEncoder.h"
#include "FormatMapping.h"
#include "MagicCookie.h"
#include "ffmpeg/FfmpegLibrary.h"

namespace {

// Input frames converted per step, so scratch buffers stay small.
constexpr UInt32 kConvertChunk = 4096;
// Frames per encoder call for codecs that take any number.
constexpr UInt32 kFreeFrameSize = 1024;

int ChooseRate(const AVCodec* codec, int wanted)
{
    if (!codec->supported_samplerates)
        return wanted;
    int above = 0, highest = 0;
    for (const int* r = codec->supported_samplerates; *r; ++r) {
        if (*r == wanted)
            return wanted;
        if (*r > wanted && (above == 0 || *r < above))
            above = *r;
        highest = std::max(highest, *r);
    }
    return above ? above : highest;
}

bool Offers(const AVCodec* codec, AVSampleFormat fmt)
{
    for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == fmt)
            return true;
    return false;
}

// The sample format to feed: the depth asked for when the codec keeps
// depth (16 or 24 bits in 32-bit words), else float for float input and
// 16-bit otherwise, else the codec's first.
AVSampleFormat ChooseSampleFormat(const AVCodec* codec, UInt32 bits, bool floatInput)
{
    const AVSampleFormat wide[] = {AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_S32P};
    const AVSampleFormat narrow[] = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16P};
    const AVSampleFormat floats[] = {AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_FLTP};
    if (bits > 16)
        for (AVSampleFormat f : wide)
            if (Offers(codec, f))
                return f;
    if (bits == 16)
        for (AVSampleFormat f : narrow)
            if (Offers(codec, f))
                return f;
    if (floatInput)
        for (AVSampleFormat f : floats)
            if (Offers(codec, f))
                return f;
    for (AVSampleFormat f : narrow)
        if (Offers(codec, f))
            return f;
    return codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_NONE;
}

int64_t ChooseBitRate(AVCodecID codec, int rate, int channels)
{
    switch (codec) {
    case AV_CODEC_ID_AAC:
        // The encoder cannot spend more than 6 bits per sample and channel.
        return std::min<int64_t>(64000LL * channels, 5LL * rate * channels);
    case AV_CODEC_ID_OPUS: return 48000LL * channels;
    case AV_CODEC_ID_MP3: return channels > 1 ? 128000 : 64000;
    case AV_CODEC_ID_AC3: return std::min<int64_t>(96000LL * channels, 640000);
    default: return 0;
    }
}

bool SamePcmLayout(const PcmLayout& a, const PcmLayout& b)
{
    return a.bytesPerSample == b.bytesPerSample && a.validBits == b.validBits && a.isFloat == b.isFloat &&
           a.isSigned == b.isSigned && a.bigEndian == b.bigEndian && a.alignedHigh == b.alignedHigh &&
           a.nonInterleaved == b.nonInterleaved && a.channels == b.channels;
}

// The largest packet the encoder can emit, from the codec's own limits.
UInt32 PacketSizeBound(AVCodecID codec, UInt32 channels, UInt32 frameSize, UInt32 bits, UInt32 constantSize)
{
    if (constantSize)
        return constantSize;
    switch (codec) {
    case AV_CODEC_ID_AAC: return 768 * channels;  // 6144 bits per channel and frame
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_FLAC:
        // Both fall back to verbatim samples when compressing does not
        // pay; side channels carry one bit more. Headers fit in 32 bytes
        // plus a few per channel.
        return UInt32((UInt64(bits + 1) * channels * frameSize + 7) / 8 + 32 + 4 * channels);
    case AV_CODEC_ID_OPUS: return (1275 * 3 + 7) * std::max<UInt32>(1, channels);
    case AV_CODEC_ID_MP3: return 1441;  // 320 kbit/s at 32 kHz, padded
    case AV_CODEC_ID_AC3: return 3840;  // 640 kbit/s at 32 kHz
    default: return 0;
    }
}

}  // namespace

Encoder::~Encoder()
{
    avcodec_free_context(&mContext);
    av_frame_free(&mFrame);
    av_packet_free(&mPacket);
}

AudioStreamBasicDescription EncoderRequest(const AudioStreamBasicDescription& format, Float64 sampleRate,
                                           UInt32 channels)
{
    AudioStreamBasicDescription requested{};
    requested.mSampleRate = sampleRate;
    requested.mFormatID = format.mFormatID;
    requested.mChannelsPerFrame = channels;
    if (format.mFormatID == kAudioFormatALAC || format.mFormatID == kAudioFormatFLAC)
        requested.mFormatFlags = format.mFormatFlags;
    return requested;
}

OSStatus Encoder::Create(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& requested,
                         std::unique_ptr<Encoder>* out)
{
    if (!out)
        return kPlatformParamErr;
    if (requested.mFormatID == kAudioFormatLinearPCM)
        return kPlatformCodecUnavailable;
    PcmLayout inLayout;
    if (!LinearPcmLayoutFromFormat(input, &inLayout) || inLayout.nonInterleaved || !(input.mSampleRate >= 1.0) ||
        input.mSampleRate > 1e6)
        return kPlatformUnsupportedDataFormat;
    const CodecTableEntry* entry = CodecTableFindFormat(requested.mFormatID);
    const AVCodec* codec = entry ? CodecTableFindEncoder(*entry) : nullptr;
    const bool flac = entry && entry->formatID == kAudioFormatFLAC;
    if (!codec && !flac)
        return kPlatformCodecUnavailable;

    Float64 wantedRate = requested.mSampleRate > 0 ? requested.mSampleRate : input.mSampleRate;
    if (!(wantedRate >= 1.0) || wantedRate > 1e6)
        return kPlatformUnsupportedDataFormat;
    UInt32 channels = requested.mChannelsPerFrame ? requested.mChannelsPerFrame : input.mChannelsPerFrame;
    if (channels == 0 || channels > 8)
        return kPlatformUnsupportedDataFormat;

    UInt32 bits = 0;
    if (entry->bitDepthFlags) {
        switch (requested.mFormatFlags) {
        case 0:
        case kALACFormatFlag_16BitSourceData: bits = 16; break;
        case kALACFormatFlag_20BitSourceData:
        case kALACFormatFlag_24BitSourceData: bits = 24; break;
        default: return kPlatformUnsupportedDataFormat;
        }
    }
    if (flac)
        return CreateFlac(input, UInt32(std::lround(wantedRate)), channels, bits, out);

    std::unique_ptr<Encoder> e(new Encoder());
    e->mInput = input;
    e->mContext = avcodec_alloc_context3(codec);
    e->mFrame = av_frame_alloc();
    e->mPacket = av_packet_alloc();
    if (!e->mContext || !e->mFrame || !e->mPacket)
        return kPlatformOutOfMemory;

    AVCodecContext* ctx = e->mContext;
    const int rate = ChooseRate(codec, int(std::lround(wantedRate)));
    ctx->sample_rate = rate;
    ctx->time_base = AVRational{1, rate};
    av_channel_layout_default(&ctx->ch_layout, int(channels));
    ctx->sample_fmt = ChooseSampleFormat(codec, bits, inLayout.isFloat);
    if (ctx->sample_fmt == AV_SAMPLE_FMT_NONE)
        return kPlatformUnsupportedDataFormat;
    if (bits)
        ctx->bits_per_raw_sample = int(bits);
    ctx->bit_rate = ChooseBitRate(codec->id, rate, int(channels));
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL)
        ctx->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    if (avcodec_open2(ctx, codec, nullptr) < 0)
        return kPlatformUnsupportedDataFormat;

    if (!FormatForSampleFormat(ctx->sample_fmt, rate, channels, &e->mCodecInput))
        return kPlatformUnsupportedDataFormat;
    if (OSStatus status = e->mConverter.Init(input, e->mCodecInput))
        return status;

    const bool freeSize = ctx->frame_size <= 0 || (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    e->mFrameSize = ctx->frame_size > 0 ? UInt32(ctx->frame_size) : kFreeFrameSize;
    e->mSmallLastFrame = freeSize || (codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
    e->mPrimingFrames = ctx->initial_padding > 0 ? UInt32(ctx->initial_padding) : 0;
    e->mWholePackets = codec->id == AV_CODEC_ID_AAC || codec->id == AV_CODEC_ID_OPUS || codec->id == AV_CODEC_ID_MP3 ||
                       codec->id == AV_CODEC_ID_AC3 || codec->id == AV_CODEC_ID_ALAC;
    if (!ChannelLabelsFromCodecLayout(ctx->ch_layout, channels, &e->mLabels))
        e->mLabels = ConventionalChannelLabels(channels);

    AudioStreamBasicDescription& f = e->mOutput;
    f.mSampleRate = rate;
    f.mFormatID = entry->formatID;
    f.mChannelsPerFrame = channels;
    f.mFramesPerPacket = entry->framesPerPacket ? entry->framesPerPacket : e->mFrameSize;
    if (codec->id == AV_CODEC_ID_PCM_MULAW || codec->id == AV_CODEC_ID_PCM_ALAW) {
        f.mBytesPerPacket = channels;
        f.mBytesPerFrame = channels;
        f.mBitsPerChannel = 8;
        e->mRunsOfPackets = true;
    } else if (entry->constantPacketSize) {
        f.mBytesPerPacket = ctx->block_align > 0 ? UInt32(ctx->block_align) : 0;
        if (f.mBytesPerPacket == 0)
            return kPlatformCodecFailed;
    }
    if (entry->bitDepthFlags) {
        const int encodedBits = ctx->bits_per_raw_sample > 0 ? ctx->bits_per_raw_sample : int(bits);
        f.mFormatFlags = BitDepthFlagsForBits(UInt32(encodedBits));
    }

    if (OSStatus status = MagicCookieFromExtradata(entry->formatID, ctx->extradata,
                                                   size_t(std::max(ctx->extradata_size, 0)), &e->mCookie))
        return status == kPlatformBadMagicCookie ? kPlatformCodecFailed : status;

    e->mMaxPacketSize = PacketSizeBound(codec->id, channels, f.mFramesPerPacket, BitsForBitDepthFlags(f.mFormatFlags),
                                        f.mBytesPerPacket);
    if (codec->id == AV_CODEC_ID_ALAC) {
        AlacSpecificConfig config;
        if (AlacConfigFromCookie(e->mCookie.data(), e->mCookie.size(), &config) == 0)
            e->mMaxPacketSize = std::max(e->mMaxPacketSize, config.maxFrameBytes);
    }
    if (e->mMaxPacketSize == 0)
        return kPlatformCodecFailed;

    // One frame buffer, reused for every call.
    AVFrame* frame = e->mFrame;
    frame->format = ctx->sample_fmt;
    frame->sample_rate = rate;
    frame->nb_samples = int(e->mFrameSize);
    if (av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0)
        return kPlatformOutOfMemory;

    const size_t planes = av_sample_fmt_is_planar(ctx->sample_fmt) ? channels : 1;
    e->mPending.assign(planes, {});
    e->mConvertedPlanes.assign(planes, {});
    *out = std::move(e);
    return kPlatformNoErr;
}

// libFLAC in place of FFmpeg's encoder, which zero-fills a context of
// several megabytes sized for the most channels and the longest blocks.
// It takes interleaved 16-bit (or 32-bit for 24-bit sources) samples,
// widened to one word a sample.
OSStatus Encoder::CreateFlac(const AudioStreamBasicDescription& input, UInt32 rate, UInt32 channels, UInt32 bits,
                             std::unique_ptr<Encoder>* out)
{
    std::unique_ptr<Encoder> e(new Encoder());
    Encoder* encoder = e.get();
    const auto sink = [encoder](const UInt8* data, size_t size, UInt32 frames) -> OSStatus {
        if (size > encoder->mMaxPacketSize)
            return kPlatformCodecFailed;  // never hand out more than "xops" promised
        encoder->AddPacket(data, UInt32(size), frames);
        return kPlatformNoErr;
    };
    if (OSStatus status = FlacEncoder::Create(rate, channels, bits, sink, &e->mFlac))
        return status;
    e->mInput = input;
    e->mCodecInput = MakeLinearPcmFormat(rate, channels, bits == 16 ? 16 : 32, false, true, HostIsBigEndian());
    if (OSStatus status = e->mConverter.Init(input, e->mCodecInput))
        return status;
    PcmLayout in, codec;
    e->mFlacTakesInput = LinearPcmLayoutFromFormat(input, &in) && LinearPcmLayoutFromFormat(e->mCodecInput, &codec) &&
                         input.mSampleRate == e->mCodecInput.mSampleRate && SamePcmLayout(in, codec);
    e->mFrameSize = e->mFlac->BlockSize();

    AudioStreamBasicDescription& f = e->mOutput;
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatFLAC;
    f.mChannelsPerFrame = channels;
    f.mFramesPerPacket = e->mFrameSize;
    f.mFormatFlags = BitDepthFlagsForBits(bits);
    e->mCookie = e->mFlac->StreamInfo();
    e->mMaxPacketSize = PacketSizeBound(AV_CODEC_ID_FLAC, channels, e->mFrameSize, bits, 0);

    AVChannelLayout layout{};
    av_channel_layout_default(&layout, int(channels));
    if (!ChannelLabelsFromCodecLayout(layout, channels, &e->mLabels))
        e->mLabels = ConventionalChannelLabels(channels);
    av_channel_layout_uninit(&layout);
    e->mConvertedPlanes.assign(1, {});
    *out = std::move(e);
    return kPlatformNoErr;
}

// Scratch planes for at least frames converted frames.
void* const* Encoder::ConvertedPlanes(UInt32 frames)
{
    const size_t bytes = size_t(frames) * mCodecInput.mBytesPerFrame;
    mPlanePointers.resize(mConvertedPlanes.size());
    for (size_t p = 0; p < mConvertedPlanes.size(); ++p) {
        if (mConvertedPlanes[p].size() < bytes)
            mConvertedPlanes[p].resize(bytes);
        mPlanePointers[p] = mConvertedPlanes[p].data();
    }
    return mPlanePointers.data();
}

UInt32 Encoder::RemainderFrames() const
{
    if (!mFlushed)
        return 0;
    const SInt64 extra = mFramesOut - mPrimingFrames - mFramesFed;
    return extra > 0 ? UInt32(std::min<SInt64>(extra, 0x7FFFFFFF)) : 0;
}

UInt32 Encoder::PendingPackets() const
{
    if (!mRunsOfPackets)
        return UInt32(mPackets.size() - mFirstPacket);
    return PendingBytes() / mOutput.mBytesPerPacket;
}

UInt32 Encoder::NextPacketSize() const
{
    if (mFirstPacket >= mPackets.size())
        return 0;
    return mRunsOfPackets ? mOutput.mBytesPerPacket : mPackets[mFirstPacket].size;
}

OSStatus Encoder::Encode(const void* data, UInt32 frames)
{
    if (mFlushed)
        return kPlatformParamErr;
    if (frames && !data)
        return kPlatformParamErr;
    const UInt8* in = static_cast<const UInt8*>(data);
    const UInt32 inBytesPerFrame = mInput.mBytesPerFrame;
    while (frames > 0) {
        UInt32 chunk = std::min(frames, kConvertChunk);
        if (mFlacTakesInput) {
            mFramesFed += chunk;
            if (OSStatus status = EncodeFlac(in, chunk))
                return status;
            in += size_t(chunk) * inBytesPerFrame;
            frames -= chunk;
            continue;
        }
        UInt32 room = mConverter.MaxOutputFrames(chunk);
        void* const* outs = ConvertedPlanes(room);
        const void* ins[1] = {in};
        UInt32 converted = 0;
        if (OSStatus status = mConverter.Convert(ins, chunk, outs, room, &converted))
            return status;
        mFramesFed += chunk;
        in += size_t(chunk) * inBytesPerFrame;
        frames -= chunk;
        if (OSStatus status = AppendConverted(converted))
            return status;
    }
    return kPlatformNoErr;
}

// Moves converted frames into the pending planes and encodes every whole
// encoder frame among them.
OSStatus Encoder::AppendConverted(UInt32 frames)
{
    if (mFlac)
        return EncodeFlac(mConvertedPlanes[0].data(), frames);
    const UInt32 sampleBytes = mCodecInput.mBytesPerFrame;
    for (size_t p = 0; p < mPending.size(); ++p) {
        std::vector<UInt8>& pending = mPending[p];
        pending.resize(size_t(mPendingFrames + frames) * sampleBytes);
        std::memcpy(pending.data() + size_t(mPendingFrames) * sampleBytes, mConvertedPlanes[p].data(),
                    size_t(frames) * sampleBytes);
    }
    mPendingFrames += frames;
    UInt32 done = 0;
    while (mPendingFrames - done >= mFrameSize) {
        if (OSStatus status = SendPending(done))
            return status;
        done += mFrameSize;
    }
    if (done) {
        for (std::vector<UInt8>& pending : mPending) {
            std::memmove(pending.data(), pending.data() + size_t(done) * sampleBytes,
                         size_t(mPendingFrames - done) * sampleBytes);
            pending.resize(size_t(mPendingFrames - done) * sampleBytes);
        }
        mPendingFrames -= done;
    }
    return kPlatformNoErr;
}

// Encodes the pending frames from index first on, up to one encoder frame;
// fewer only at the end of the stream, zero-padded where the codec needs
// whole frames.
OSStatus Encoder::SendPending(UInt32 first)
{
    const UInt32 sampleBytes = mCodecInput.mBytesPerFrame;
    UInt32 count = std::min(mFrameSize, mPendingFrames - first);
    if (av_frame_make_writable(mFrame) < 0)
        return kPlatformOutOfMemory;
    UInt32 frameSamples = (count < mFrameSize && !mSmallLastFrame) ? mFrameSize : count;
    mFrame->nb_samples = int(frameSamples);
    for (size_t p = 0; p < mPending.size(); ++p) {
        std::memcpy(mFrame->extended_data[p], mPending[p].data() + size_t(first) * sampleBytes,
                    size_t(count) * sampleBytes);
        if (frameSamples > count)
            std::memset(mFrame->extended_data[p] + size_t(count) * sampleBytes, 0,
                        size_t(frameSamples - count) * sampleBytes);
    }
    mFrame->pts = mNextPts;
    mNextPts += frameSamples;
    return EncodeFrame(mFrame);
}

OSStatus Encoder::Flush()
{
    if (mFlushed)
        return kPlatformNoErr;
    // What the rate converter still holds.
    for (;;) {
        UInt32 room = mConverter.PendingFrames();
        if (room == 0)
            break;
        void* const* outs = ConvertedPlanes(room);
        UInt32 flushed = 0;
        if (OSStatus status = mConverter.Flush(outs, room, &flushed))
            return status;
        if (flushed == 0)
            break;
        if (OSStatus status = AppendConverted(flushed))
            return status;
    }
    if (mPendingFrames) {
        if (OSStatus status = SendPending(0))
            return status;
        mPendingFrames = 0;
    }
    mFlushed = true;
    if (mFlac) {
        OSStatus status = mFlac->Finish();
        mCookie = mFlac->StreamInfo();
        return status;
    }
    return EncodeFrame(nullptr);
}

// Widens the converted frames to one word a sample, right-aligned as
// libFLAC takes them (24-bit sources arrive in the top bits of 32).
OSStatus Encoder::EncodeFlac(const void* converted, UInt32 frames)
{
    const size_t count = size_t(frames) * mCodecInput.mChannelsPerFrame;
    mFlacSamples.resize(std::max(mFlacSamples.size(), count));
    if (mCodecInput.mBitsPerChannel == 16) {
        const auto* in = static_cast<const SInt16*>(converted);
        for (size_t i = 0; i < count; ++i)
            mFlacSamples[i] = in[i];
    } else {
        const auto* in = static_cast<const SInt32*>(converted);
        for (size_t i = 0; i < count; ++i)
            mFlacSamples[i] = in[i] >> 8;
    }
    return mFlac->Encode(mFlacSamples.data(), frames);
}

void Encoder::AddPacket(const UInt8* data, UInt32 size, UInt32 frames)
{
    mData.insert(mData.end(), data, data + size);
    mPackets.push_back(PacketInfo{size, frames});
    mFramesOut += frames;
}

void Encoder::ReceiveCookieUpdate(const AVPacket* packet)
{
    size_t size = 0;
    const uint8_t* data = av_packet_get_side_data(packet, AV_PKT_DATA_NEW_EXTRADATA, &size);
    if (!data || size == 0)
        return;
    std::vector<UInt8> cookie;
    if (MagicCookieFromExtradata(mOutput.mFormatID, data, size, &cookie) == 0 && !cookie.empty())
        mCookie.swap(cookie);
}

OSStatus Encoder::EncodeFrame(const AVFrame* frame)
{
    int result = avcodec_send_frame(mContext, frame);
    if (result < 0 && result != AVERROR_EOF)
        return kPlatformCodecFailed;
    for (;;) {
        result = avcodec_receive_packet(mContext, mPacket);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return kPlatformNoErr;
        if (result < 0)
            return kPlatformCodecFailed;
        ReceiveCookieUpdate(mPacket);
        if (mPacket->size > 0) {
            UInt32 size = UInt32(mPacket->size);
            if (!mRunsOfPackets && size > mMaxPacketSize) {
                av_packet_unref(mPacket);
                return kPlatformCodecFailed;  // never hand out more than "xops" promised
            }
            // A packet of a codec of fixed frame size counts as all of them,
            // however few the encoder says are sound (ALAC's last may decode
            // to fewer): where the sound ends is the remainder's to say.
            UInt32 frames = mPacket->duration > 0 ? UInt32(mPacket->duration) : mOutput.mFramesPerPacket;
            if (mWholePackets)
                frames = std::max(frames, mOutput.mFramesPerPacket);
            if (mRunsOfPackets)
                frames = size / mOutput.mBytesPerPacket;
            AddPacket(mPacket->data, size, frames);
        }
        av_packet_unref(mPacket);
    }
}

void Encoder::TakePackets(void* out, UInt32 capacity, UInt32 maxPackets, UInt32* outBytes, UInt32* outPackets,
                          AudioStreamPacketDescription* descriptions)
{
    UInt8* dst = static_cast<UInt8*>(out);
    UInt32 bytes = 0, packets = 0;
    while (mFirstPacket < mPackets.size() && packets < maxPackets && dst) {
        PacketInfo& info = mPackets[mFirstPacket];
        UInt32 take, count;
        if (mRunsOfPackets) {
            const UInt32 bpp = mOutput.mBytesPerPacket;
            count = std::min({info.size / bpp, (capacity - bytes) / bpp, maxPackets - packets});
            take = count * bpp;
        } else {
            if (info.size > capacity - bytes)
                break;
            count = 1;
            take = info.size;
        }
        if (count == 0)
            break;
        std::memcpy(dst + bytes, mData.data() + mFirstByte, take);
        for (UInt32 i = 0; descriptions && i < count; ++i) {
            AudioStreamPacketDescription& d = descriptions[packets + i];
            UInt32 size = mRunsOfPackets ? mOutput.mBytesPerPacket : take;
            d.mStartOffset = SInt64(bytes) + SInt64(i) * size;
            d.mDataByteSize = size;
            d.mVariableFramesInPacket = (mRunsOfPackets || info.frames == mOutput.mFramesPerPacket) ? 0 : info.frames;
        }
        mFirstByte += take;
        bytes += take;
        packets += count;
        if (mRunsOfPackets && take < info.size) {
            info.size -= take;
            info.frames = info.size / mOutput.mBytesPerPacket;
        } else {
            ++mFirstPacket;
        }
    }
    // Drop what has been taken once it is the larger part of the buffers.
    if (mFirstByte > 65536 && mFirstByte * 2 > mData.size()) {
        mData.erase(mData.begin(), mData.begin() + std::ptrdiff_t(mFirstByte));
        mFirstByte = 0;
    }
    if (mFirstPacket > 1024 && mFirstPacket * 2 > mPackets.size()) {
        mPackets.erase(mPackets.begin(), mPackets.begin() + std::ptrdiff_t(mFirstPacket));
        mFirstPacket = 0;
    }
    if (outBytes)
        *outBytes = bytes;
    if (outPackets)
        *outPackets = packets;
}
