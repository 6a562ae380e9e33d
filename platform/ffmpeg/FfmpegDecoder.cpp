/*
 * Decodes compressed packets with FFmpeg and hands the audio to a sink, in whatever sample format
 * the decoder produces. FfmpegCreateDecoder finds the codec and opens an engine; each Decode sends
 * one packet and DrainFrames passes on the frames that are ready, while Drain fetches those the
 * decoder still holds at the end. The engine keeps a reference to the sink, which must outlive it,
 * and reuses one frame and one packet throughout.
 */
#include "ffmpeg/FfmpegDecoder.h"

#include <cstring>

#include "ffmpeg/FfmpegCodecTable.h"
#include "ffmpeg/FormatMapping.h"

namespace {

// Codecs whose cookie holds the stream's set-up, so that a decoder refusing
// to start means the cookie is wrong.
bool CookieDescribesStream(AVCodecID codec)
{
    return codec == AV_CODEC_ID_AAC || codec == AV_CODEC_ID_ALAC || codec == AV_CODEC_ID_FLAC ||
           codec == AV_CODEC_ID_OPUS || codec == AV_CODEC_ID_VORBIS || codec == AV_CODEC_ID_QDM2 ||
           codec == AV_CODEC_ID_QDMC;
}

class FfmpegDecoderEngine : public DecoderEngine {
public:
    explicit FfmpegDecoderEngine(DecodedAudioSink& sink)
        : mSink(sink)
    {
    }
    ~FfmpegDecoderEngine() override
    {
        // Each of these accepts null, so an engine whose Open failed half-way is cleaned up here
        // too.
        avcodec_free_context(&mContext);
        av_frame_free(&mFrame);
        av_packet_free(&mPacket);
    }
    // A copy would free the same context, frame and packet a second time.
    FfmpegDecoderEngine(const FfmpegDecoderEngine&) = delete;
    FfmpegDecoderEngine& operator=(const FfmpegDecoderEngine&) = delete;

    OSStatus Open(const AudioStreamBasicDescription& input, const void* cookie, UInt32 cookieSize,
                  const AVCodec* codec);
    OSStatus Decode(const UInt8* data, UInt32 size) override;
    OSStatus Drain() override;
    void Reset() override { avcodec_flush_buffers(mContext); }
    // FFmpeg then no longer drops the samples marked to be skipped at the start or end, but leaves
    // that to the caller.
    void LeaveTrimmingToCaller() override { mContext->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL; }
    bool FrameChannelLabels(ChannelLabels* out) const override
    {
        // The layout is that of the frame being delivered. DrainFrames clears the frame once the
        // sink returns, so ask for the labels from within Frames.
        return ChannelLabelsFromCodecLayout(mFrame->ch_layout, UInt32(mFrame->ch_layout.nb_channels), out);
    }

private:
    OSStatus DrainFrames();

    DecodedAudioSink& mSink;
    AVCodecContext* mContext = nullptr;
    AVFrame* mFrame = nullptr;
    AVPacket* mPacket = nullptr;
};

OSStatus FfmpegDecoderEngine::Open(const AudioStreamBasicDescription& input, const void* cookie, UInt32 cookieSize,
                                   const AVCodec* codec)
{
    AVCodecParameters* par = avcodec_parameters_alloc();
    if (!par)
        return kPlatformOutOfMemory;
    OSStatus status = CodecParametersFromFormat(input, cookie, cookieSize, par);
    // The allocations run even if the parameters failed, so that par is freed in one place below;
    // the first error is the one kept.
    mContext = avcodec_alloc_context3(codec);
    mFrame = av_frame_alloc();
    mPacket = av_packet_alloc();
    if (status == kPlatformNoErr && (!mContext || !mFrame || !mPacket))
        status = kPlatformOutOfMemory;
    if (status == kPlatformNoErr && avcodec_parameters_to_context(mContext, par) < 0)
        status = kPlatformOutOfMemory;
    avcodec_parameters_free(&par);
    if (status)
        return status;
    // One tick per sample: at 44100 Hz the time base is 1/44100.
    mContext->pkt_timebase = AVRational{1, int(input.mSampleRate)};
    // Blames the cookie only if one was given and this codec takes its set-up from it; otherwise
    // the format counts as unsupported.
    if (avcodec_open2(mContext, codec, nullptr) < 0)
        return cookieSize && CookieDescribesStream(codec->id) ? kPlatformBadMagicCookie
                                                              : kPlatformUnsupportedDataFormat;
    return kPlatformNoErr;
}

OSStatus FfmpegDecoderEngine::Decode(const UInt8* data, UInt32 size)
{
    av_packet_unref(mPacket);
    // Copies the data because decoders may read a little past the end, and av_new_packet adds the
    // zeroed padding that allows it.
    if (av_new_packet(mPacket, int(size)) < 0)
        return kPlatformOutOfMemory;
    std::memcpy(mPacket->data, data, size);
    int result = avcodec_send_packet(mContext, mPacket);
    // The decoder takes no input until its finished frames are fetched, so they are drained and
    // the same packet is sent again.
    if (result == AVERROR(EAGAIN)) {
        if (OSStatus status = DrainFrames())
            return status;
        result = avcodec_send_packet(mContext, mPacket);
    }
    av_packet_unref(mPacket);
    // Runs even if the packet was refused, so that audio already decoded reaches the sink before
    // the failure is returned.
    OSStatus drained = DrainFrames();
    if (result < 0)
        return kPlatformCodecFailed;
    return drained;
}

OSStatus FfmpegDecoderEngine::Drain()
{
    OSStatus result = kPlatformNoErr;
    // A null packet tells the decoder that the input has ended and makes it give up the frames it
    // was holding back.
    if (avcodec_send_packet(mContext, nullptr) == 0)
        result = DrainFrames();
    // After the end of input a decoder refuses packets until it is flushed; this lets the engine
    // be used again.
    avcodec_flush_buffers(mContext);
    return result;
}

OSStatus FfmpegDecoderEngine::DrainFrames()
{
    OSStatus result = kPlatformNoErr;
    for (;;) {
        int r = avcodec_receive_frame(mContext, mFrame);
        // EAGAIN means that more input is needed, EOF that draining is complete; neither is an
        // error.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return result;
        if (r < 0)
            return kPlatformCodecFailed;
        AudioStreamBasicDescription format;
        const int channels = mFrame->ch_layout.nb_channels;
        if (channels <= 0 || mFrame->sample_rate <= 0 ||
            !FormatForSampleFormat(AVSampleFormat(mFrame->format), mFrame->sample_rate, UInt32(channels), &format)) {
            av_frame_unref(mFrame);
            // A frame that cannot be described is dropped, but the loop goes on with the later
            // ones and returns the failure at the end.
            result = kPlatformCodecFailed;
            continue;
        }
        // extended_data has a pointer for each plane, even for planar audio with more channels
        // than the frame's fixed data array holds.
        OSStatus status = mSink.Frames(format, reinterpret_cast<const void* const*>(mFrame->extended_data),
                                       UInt32(mFrame->nb_samples));
        // The sample memory may be reused from here on, so the sink must have finished with the
        // pointers when Frames returns.
        av_frame_unref(mFrame);
        if (status)
            return status;
    }
}

}  // namespace

OSStatus FfmpegCreateDecoder(const AudioStreamBasicDescription& input, const void* cookie, UInt32 cookieSize,
                             DecodedAudioSink& sink, std::unique_ptr<DecoderEngine>* out)
{
    const FfmpegCodecEntry* entry = FfmpegCodecForFormat(input.mFormatID);
    const AVCodec* codec = entry ? FfmpegFindDecoder(*entry) : nullptr;
    // Covers both a format ID missing from the table and a decoder missing from this FFmpeg build.
    if (!codec)
        return kPlatformCodecUnavailable;
    std::unique_ptr<FfmpegDecoderEngine> engine(new FfmpegDecoderEngine(sink));
    if (OSStatus status = engine->Open(input, cookie, cookieSize, codec))
        return status;
    *out = std::move(engine);
    return kPlatformNoErr;
}
