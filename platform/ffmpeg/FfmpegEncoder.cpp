/*
 * Compresses PCM into packets with one libavcodec encoder per stream. Open settles rate, sample
 * format and bit rate, opens the codec and reports the input it wants and the packets to expect;
 * it has to succeed before the first Encode. Encode gathers input per plane and sends whole
 * encoder frames, and Finish sends what is left and drains the codec. Both go through EncodeFrame,
 * which passes packets and changed cookies to the sink during the call, so a sink's error comes
 * back from the call that caused it.
 */
#include "ffmpeg/FfmpegEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audioformat/MagicCookie.h"
#include "audioformat/PacketSizeBound.h"
#include "audioformat/PcmFormat.h"
#include "ffmpeg/FfmpegCodecTable.h"
#include "ffmpeg/FormatMapping.h"

namespace {

// Frames per encoder call for codecs that take any number.
constexpr UInt32 kFreeFrameSize = 1024;

// The wanted rate if listed, else the nearest one above, else the highest, so bandwidth is lost
// only when nothing higher exists. Given 48000, 24000 and 16000, a wish for 44100 yields 48000,
// and so does 96000. The list may be in any order.
int ChooseRate(const AVCodec* codec, int wanted)
{
    // A null list states no restriction.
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
    // A null list offers nothing; ChooseSampleFormat then ends at AV_SAMPLE_FMT_NONE, which Open
    // refuses.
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
    // Interleaved stands before planar in each pair, so it wins where a codec offers both.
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
    // The cap of 5 bits stays under that limit and matters only below 12800 Hz: mono at 8000 Hz
    // gets 40000, not 64000.
    case AV_CODEC_ID_AAC:
        // The encoder cannot spend more than 6 bits per sample and channel.
        return std::min<int64_t>(64000LL * channels, 5LL * rate * channels);
    case AV_CODEC_ID_OPUS: return 48000LL * channels;
    case AV_CODEC_ID_MP3: return channels > 1 ? 128000 : 64000;
    // Six channels get 576000; from seven on the cap of 640000 holds.
    case AV_CODEC_ID_AC3: return std::min<int64_t>(96000LL * channels, 640000);
    default: return 0;
    }
}

class FfmpegEncoderEngine : public EncoderEngine {
public:
    explicit FfmpegEncoderEngine(EncodedPacketSink& sink)
        : mSink(sink)
    {
    }
    // FFmpeg's free functions accept null, so an engine whose Open failed halfway can be destroyed
    // too.
    ~FfmpegEncoderEngine() override
    {
        avcodec_free_context(&mContext);
        av_frame_free(&mFrame);
        av_packet_free(&mPacket);
    }
    // A copy would free the same FFmpeg objects twice.
    FfmpegEncoderEngine(const FfmpegEncoderEngine&) = delete;
    FfmpegEncoderEngine& operator=(const FfmpegEncoderEngine&) = delete;

    OSStatus Open(const EncoderSettings& settings, const FfmpegCodecEntry& codecEntry, const AVCodec* codec,
                  EncoderSetup* setup);
    OSStatus Encode(const void* const* planes, UInt32 frames) override;
    OSStatus Finish() override;

private:
    OSStatus SendPending(UInt32 first);
    OSStatus EncodeFrame(const AVFrame* frame);
    void ReceiveCookieUpdate(const AVPacket* packet);

    // Borrowed: the sink must outlive the engine's last Encode or Finish.
    EncodedPacketSink& mSink;
    AVCodecContext* mContext = nullptr;
    AVFrame* mFrame = nullptr;
    AVPacket* mPacket = nullptr;
    // Its mBytesPerFrame serves as the bytes per frame within one plane.
    AudioStreamBasicDescription mCodecInput{};
    AudioStreamBasicDescription mOutput{};
    UInt32 mFrameSize = 0;         // frames per encoder call
    bool mSmallLastFrame = false;  // the encoder takes a short last frame
    bool mWholePackets = false;    // every packet counts as a whole frame
    // One encoder packet holds many of the stream's packets (mu-law and A-law).
    bool mRunsOfPackets = false;
    SInt64 mNextPts = 0;
    // Converted input waiting for a whole encoder frame, per plane.
    std::vector<std::vector<UInt8>> mPending;
    // The same for every plane; below mFrameSize after each successful Encode.
    UInt32 mPendingFrames = 0;
};

OSStatus FfmpegEncoderEngine::Open(const EncoderSettings& settings, const FfmpegCodecEntry& codecEntry,
                                   const AVCodec* codec, EncoderSetup* setup)
{
    const CodecTableEntry* entry = CodecTableFindFormat(codecEntry.formatID);
    if (!entry)
        return kPlatformCodecUnavailable;
    PcmLayout inLayout;
    LinearPcmLayoutFromFormat(settings.input, &inLayout);
    const UInt32 channels = settings.channels;
    const UInt32 bits = settings.bits;
    mContext = avcodec_alloc_context3(codec);
    mFrame = av_frame_alloc();
    mPacket = av_packet_alloc();
    if (!mContext || !mFrame || !mPacket)
        return kPlatformOutOfMemory;

    AVCodecContext* ctx = mContext;
    // This can differ from the rate asked for. The caller has to deliver what setup->codecInput
    // describes.
    const int rate = ChooseRate(codec, int(settings.sampleRate));
    ctx->sample_rate = rate;
    // One tick is one frame, so the timestamps sent and the packet durations received count
    // frames.
    ctx->time_base = AVRational{1, rate};
    av_channel_layout_default(&ctx->ch_layout, int(channels));
    ctx->sample_fmt = ChooseSampleFormat(codec, bits, inLayout.isFloat);
    if (ctx->sample_fmt == AV_SAMPLE_FMT_NONE)
        return kPlatformUnsupportedDataFormat;
    if (bits)
        ctx->bits_per_raw_sample = int(bits);
    ctx->bit_rate = ChooseBitRate(codec->id, rate, int(channels));
    // Has the codec put its headers into extradata, from which the cookie is made below, instead
    // of into the packets.
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Without this avcodec_open2 refuses an experimental encoder.
    if (codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL)
        ctx->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    // The settings above must be in place before this call; frame size, padding, block size and
    // extradata are read only after it, because the encoder fills them in while opening.
    if (avcodec_open2(ctx, codec, nullptr) < 0)
        return kPlatformUnsupportedDataFormat;

    if (!FormatForSampleFormat(ctx->sample_fmt, rate, channels, &mCodecInput))
        return kPlatformUnsupportedDataFormat;
    setup->codecInput = mCodecInput;

    const bool freeSize = ctx->frame_size <= 0 || (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    // An encoder that states no frame size, as PCM encoders do, is fed 1024 frames at a time.
    mFrameSize = ctx->frame_size > 0 ? UInt32(ctx->frame_size) : kFreeFrameSize;
    mSmallLastFrame = freeSize || (codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
    setup->primingFrames = ctx->initial_padding > 0 ? UInt32(ctx->initial_padding) : 0;
    mWholePackets = codec->id == AV_CODEC_ID_AAC || codec->id == AV_CODEC_ID_OPUS || codec->id == AV_CODEC_ID_MP3 ||
                    codec->id == AV_CODEC_ID_AC3 || codec->id == AV_CODEC_ID_ALAC;
    if (!ChannelLabelsFromCodecLayout(ctx->ch_layout, channels, &setup->labels))
        setup->labels = ConventionalChannelLabels(channels);

    AudioStreamBasicDescription& f = mOutput;
    f.mSampleRate = rate;
    f.mFormatID = entry->formatID;
    f.mChannelsPerFrame = channels;
    // The table's packet length goes before the encoder's frame size, which serves only where the
    // table says 0.
    f.mFramesPerPacket = entry->framesPerPacket ? entry->framesPerPacket : mFrameSize;
    if (codec->id == AV_CODEC_ID_PCM_MULAW || codec->id == AV_CODEC_ID_PCM_ALAW) {
        // One byte per sample, so a packet is one byte for each channel: 2 bytes in stereo.
        f.mBytesPerPacket = channels;
        f.mBytesPerFrame = channels;
        f.mBitsPerChannel = 8;
        mRunsOfPackets = true;
    } else if (entry->constantPacketSize) {
        f.mBytesPerPacket = ctx->block_align > 0 ? UInt32(ctx->block_align) : 0;
        // A zero here would declare packets of varying size, contrary to the table, so opening
        // fails instead.
        if (f.mBytesPerPacket == 0)
            return kPlatformCodecFailed;
    }
    if (entry->bitDepthFlags) {
        // The encoder may settle on another depth than the one requested; its own value goes
        // first.
        const int encodedBits = ctx->bits_per_raw_sample > 0 ? ctx->bits_per_raw_sample : int(bits);
        f.mFormatFlags = BitDepthFlagsForBits(UInt32(encodedBits));
    }
    setup->output = f;
    setup->runsOfPackets = mRunsOfPackets;

    if (OSStatus status = MagicCookieFromExtradata(entry->formatID, ctx->extradata,
                                                   size_t(std::max(ctx->extradata_size, 0)), &setup->cookie))
        return status == kPlatformBadMagicCookie ? kPlatformCodecFailed : status;

    EncodedPacketShape shape{entry->formatID,   channels, f.mFramesPerPacket, BitsForBitDepthFlags(f.mFormatFlags),
                             f.mBytesPerPacket, 0};
    AlacSpecificConfig config;
    // An ALAC cookie names its largest frame; for other codecs, or if it does not parse,
    // statedLargest stays 0.
    if (codec->id == AV_CODEC_ID_ALAC && AlacConfigFromCookie(setup->cookie.data(), setup->cookie.size(), &config) == 0)
        shape.statedLargest = config.maxFrameBytes;
    setup->maxPacketSize = EncodedPacketSizeBound(shape);
    if (setup->maxPacketSize == 0)
        return kPlatformCodecFailed;

    // One frame buffer, reused for every call.
    AVFrame* frame = mFrame;
    // av_frame_get_buffer sizes the planes from format, layout and nb_samples, so these come
    // first. mFrameSize is also the most that SendPending copies.
    frame->format = ctx->sample_fmt;
    frame->sample_rate = rate;
    frame->nb_samples = int(mFrameSize);
    if (av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0)
        return kPlatformOutOfMemory;

    // Planar stereo needs two buffers, interleaved stereo one.
    const size_t planes = av_sample_fmt_is_planar(ctx->sample_fmt) ? channels : 1;
    mPending.assign(planes, {});
    return kPlatformNoErr;
}

// Moves the frames into the pending planes and encodes every whole encoder
// frame among them.
OSStatus FfmpegEncoderEngine::Encode(const void* const* planes, UInt32 frames)
{
    const UInt32 sampleBytes = mCodecInput.mBytesPerFrame;
    for (size_t p = 0; p < mPending.size(); ++p) {
        std::vector<UInt8>& pending = mPending[p];
        pending.resize(size_t(mPendingFrames + frames) * sampleBytes);
        std::memcpy(pending.data() + size_t(mPendingFrames) * sampleBytes, planes[p], size_t(frames) * sampleBytes);
    }
    mPendingFrames += frames;
    UInt32 done = 0;
    // With a frame size of 1024, 300 frames pending and 2000 arriving, two frames go out, done
    // ends at 2048 and 252 frames stay.
    while (mPendingFrames - done >= mFrameSize) {
        if (OSStatus status = SendPending(done))
            return status;
        done += mFrameSize;
    }
    if (done) {
        for (std::vector<UInt8>& pending : mPending) {
            // Moved once for all frames sent; source and target may overlap, which memcpy does not
            // allow.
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
OSStatus FfmpegEncoderEngine::SendPending(UInt32 first)
{
    const UInt32 sampleBytes = mCodecInput.mBytesPerFrame;
    UInt32 count = std::min(mFrameSize, mPendingFrames - first);
    // The encoder may still hold a reference to the buffer from an earlier call; writing into it
    // would change samples it has yet to use.
    if (av_frame_make_writable(mFrame) < 0)
        return kPlatformOutOfMemory;
    // With 252 of 1024 frames left, a codec that needs whole frames gets 1024, the last 772 of
    // them zero; the others get 252.
    UInt32 frameSamples = (count < mFrameSize && !mSmallLastFrame) ? mFrameSize : count;
    mFrame->nb_samples = int(frameSamples);
    for (size_t p = 0; p < mPending.size(); ++p) {
        // extended_data reaches every plane, even beyond the eight that data can hold.
        std::memcpy(mFrame->extended_data[p], mPending[p].data() + size_t(first) * sampleBytes,
                    size_t(count) * sampleBytes);
        // The reused buffer may still hold an earlier frame's samples here.
        if (frameSamples > count)
            std::memset(mFrame->extended_data[p] + size_t(count) * sampleBytes, 0,
                        size_t(frameSamples - count) * sampleBytes);
    }
    mFrame->pts = mNextPts;
    mNextPts += frameSamples;
    return EncodeFrame(mFrame);
}

OSStatus FfmpegEncoderEngine::Finish()
{
    // Encode leaves less than one encoder frame, so a single call takes all of it.
    if (mPendingFrames) {
        if (OSStatus status = SendPending(0))
            return status;
        mPendingFrames = 0;
    }
    // A null frame starts draining: the encoder gives up the packets it held back and takes no
    // more input.
    return EncodeFrame(nullptr);
}

// Some encoders, FLAC's among them, know their final header values only at the end and attach new
// extradata to a packet. Data that makes no cookie is ignored, and the earlier cookie stands.
void FfmpegEncoderEngine::ReceiveCookieUpdate(const AVPacket* packet)
{
    size_t size = 0;
    const uint8_t* data = av_packet_get_side_data(packet, AV_PKT_DATA_NEW_EXTRADATA, &size);
    if (!data || size == 0)
        return;
    std::vector<UInt8> cookie;
    if (MagicCookieFromExtradata(mOutput.mFormatID, data, size, &cookie) == 0 && !cookie.empty())
        mSink.CookieChanged(std::move(cookie));
}

OSStatus FfmpegEncoderEngine::EncodeFrame(const AVFrame* frame)
{
    int result = avcodec_send_frame(mContext, frame);
    // End of file means draining had already begun, so a repeated Finish is no error.
    if (result < 0 && result != AVERROR_EOF)
        return kPlatformCodecFailed;
    // Taking every packet that is ready keeps the next avcodec_send_frame from being refused with
    // EAGAIN.
    for (;;) {
        result = avcodec_receive_packet(mContext, mPacket);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return kPlatformNoErr;
        if (result < 0)
            return kPlatformCodecFailed;
        // Before the size check, since a packet may carry new extradata and no bytes.
        ReceiveCookieUpdate(mPacket);
        if (mPacket->size > 0) {
            const auto size = UInt32(mPacket->size);
            // A packet of a codec of fixed frame size counts as all of them,
            // however few the encoder says are sound (ALAC's last may decode
            // to fewer): where the sound ends is the remainder's to say.
            UInt32 frames = mPacket->duration > 0 ? UInt32(mPacket->duration) : mOutput.mFramesPerPacket;
            // At 4096 frames per packet, a last packet with a duration of 1000 counts as 4096.
            if (mWholePackets)
                frames = std::max(frames, mOutput.mFramesPerPacket);
            if (mRunsOfPackets)
                frames = size / mOutput.mBytesPerPacket;
            // The bytes are released right after this call, so the sink must copy what it keeps.
            if (OSStatus status = mSink.Packet(mPacket->data, size, frames)) {
                av_packet_unref(mPacket);
                return status;
            }
        }
        av_packet_unref(mPacket);
    }
}

}  // namespace

// Sets *out only on success; after a failure the setup may be partly filled and must not be used.
// An unknown format and a missing encoder give the same status.
OSStatus FfmpegCreateEncoder(const EncoderSettings& settings, EncodedPacketSink& sink,
                             std::unique_ptr<EncoderEngine>* out, EncoderSetup* setup)
{
    const FfmpegCodecEntry* entry = FfmpegCodecForFormat(settings.formatID);
    const AVCodec* codec = entry ? FfmpegFindEncoder(*entry) : nullptr;
    if (!codec)
        return kPlatformCodecUnavailable;
    std::unique_ptr<FfmpegEncoderEngine> engine(new FfmpegEncoderEngine(sink));
    if (OSStatus status = engine->Open(settings, *entry, codec, setup))
        return status;
    *out = std::move(engine);
    return kPlatformNoErr;
}
