/*
 * Changes the sample rate of interleaved double audio through one libswresample context, which
 * carries input not yet turned into output from one call to the next. A caller sizes its buffer
 * with MaxOutputFrames, then passes it to Convert.
 */
#include "ffmpeg/FfmpegResampler.h"

#include <algorithm>

#include "ffmpeg/FfmpegLibrary.h"

namespace {

class FfmpegResampler : public RateConverter {
public:
    FfmpegResampler() = default;
    ~FfmpegResampler() override { swr_free(&mSwr); }
    FfmpegResampler(const FfmpegResampler&) = delete;
    FfmpegResampler& operator=(const FfmpegResampler&) = delete;

    OSStatus Open(UInt32 channels, UInt32 inRate, UInt32 outRate)
    {
        AVChannelLayout layout;
        // The same layout goes in and out, so channels are never mixed.
        av_channel_layout_default(&layout, int(channels));
        int result = swr_alloc_set_opts2(&mSwr, &layout, AV_SAMPLE_FMT_DBL, int(outRate), &layout, AV_SAMPLE_FMT_DBL,
                                         int(inRate), 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (result < 0 || swr_init(mSwr) < 0)
            return kPlatformCodecFailed;
        return kPlatformNoErr;
    }

    UInt32 MaxOutputFrames(UInt32 inFrames) const override
    {
        // Counts frames still buffered as well as the new ones; the cap keeps the cast to int from
        // going negative.
        int n = swr_get_out_samples(mSwr, int(std::min<UInt32>(inFrames, 1u << 30)));
        return n > 0 ? UInt32(n) : 0;
    }

    OSStatus Convert(const double* in, UInt32 inFrames, double* out, UInt32 outCapacity, UInt32* outFrames) override
    {
        uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(out)};
        const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(in)};
        // Interleaved samples need one plane only. A null input drains the buffered tail; output
        // beyond outCapacity stays buffered for the next call.
        int produced = swr_convert(mSwr, dst, int(outCapacity), in ? src : nullptr, int(inFrames));
        if (produced < 0)
            return kPlatformCodecFailed;
        *outFrames = UInt32(produced);
        return kPlatformNoErr;
    }

    void Reset() override
    {
        // Closing drops the buffered audio but keeps the options, so the context restarts at the
        // same rates.
        swr_close(mSwr);
        swr_init(mSwr);
    }

private:
    SwrContext* mSwr = nullptr;
};

}  // namespace

OSStatus FfmpegCreateRateConverter(UInt32 channels, UInt32 inRate, UInt32 outRate, std::unique_ptr<RateConverter>* out)
{
    FfmpegSetUp();
    std::unique_ptr<FfmpegResampler> resampler(new FfmpegResampler());
    if (OSStatus status = resampler->Open(channels, inRate, outRate))
        return status;
    *out = std::move(resampler);
    return kPlatformNoErr;
}
