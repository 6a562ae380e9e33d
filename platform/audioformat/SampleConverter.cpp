/*
 * Converts PCM by turning each sample into a double, mapping channels, resampling if the rates
 * differ, and writing the result in the output layout. Init must succeed first: it fixes both
 * layouts and creates a rate converter only when one is needed. Without one, Convert writes every
 * frame at once, through a typed shortcut where both layouts allow it. With one, Convert and Flush
 * share the resampling step, and frames may stay inside the rate converter between calls, so the
 * order of calls matters until Reset.
 */
#include "audioformat/SampleConverter.h"

#include <cmath>
#include <cstring>

#include "audioformat/CodecBackEnd.h"
#include "audioformat/PcmSample.h"

namespace {

// NaN fails both comparisons. The limits also ensure that a rate rounded to a whole number is at
// least 1 and fits in UInt32.
bool UsableRate(Float64 rate) { return rate >= 1.0 && rate <= 2147483647.0; }

// Where sample (frame, channel) lies in buffers of layout.
inline const UInt8* SampleAt(const PcmLayout& l, const void* const* buffers, size_t frame, UInt32 channel)
{
    // Each channel has its own buffer here, so the frame index alone gives the offset. Interleaved
    // data uses only buffers[0]: in 16-bit stereo, frame 3 of channel 1 lies at (3 * 2 + 1) * 2 =
    // 14 bytes.
    if (l.nonInterleaved)
        return static_cast<const UInt8*>(buffers[channel]) + frame * l.bytesPerSample;
    return static_cast<const UInt8*>(buffers[0]) + (frame * l.channels + channel) * l.bytesPerSample;
}

// The same addressing for output; the constness of the buffer pointers selects the overload.
inline UInt8* SampleAt(const PcmLayout& l, void* const* buffers, size_t frame, UInt32 channel)
{
    if (l.nonInterleaved)
        return static_cast<UInt8*>(buffers[channel]) + frame * l.bytesPerSample;
    return static_cast<UInt8*>(buffers[0]) + (frame * l.channels + channel) * l.bytesPerSample;
}

// Reads one input frame and maps it onto the output channels.
inline void MapFrame(const PcmLayout& in, const void* const* buffers, size_t frame, UInt32 outChannels, double* mapped)
{
    // Equal counts are tested first, so mono to mono never reaches the copying or averaging cases.
    if (in.channels == outChannels) {
        for (UInt32 c = 0; c < outChannels; ++c)
            mapped[c] = ReadPcmSample(in, SampleAt(in, buffers, frame, c));
    } else if (in.channels == 1) {
        double v = ReadPcmSample(in, SampleAt(in, buffers, frame, 0));
        for (UInt32 c = 0; c < outChannels; ++c)
            mapped[c] = v;
    } else if (outChannels == 1) {
        // Dividing by the channel count keeps the result within the range of the inputs: 0.5 and
        // -0.25 give 0.125.
        double sum = 0;
        for (UInt32 c = 0; c < in.channels; ++c)
            sum += ReadPcmSample(in, SampleAt(in, buffers, frame, c));
        mapped[0] = sum / in.channels;
    } else {
        // Nothing is mixed here: six channels to two keep channels 0 and 1, and two to four leave
        // channels 2 and 3 at zero.
        for (UInt32 c = 0; c < outChannels; ++c)
            mapped[c] = c < in.channels ? ReadPcmSample(in, SampleAt(in, buffers, frame, c)) : 0.0;
    }
}

// The layouts decoders and devices use most, 16-bit integers and 32-bit
// floats in host byte order, convert without the general per-sample path
// when the channel count and rate stay; the results are the same.
enum class FastSample { None, Int16, Float32 };

FastSample FastKind(const PcmLayout& l)
{
    // Typed loads and stores do not swap bytes, so the layout's order has to be the host's.
    if (l.bigEndian != HostIsBigEndian())
        return FastSample::None;
    if (l.isFloat && l.bytesPerSample == 4)
        return FastSample::Float32;
    // Requiring all 16 bits to be valid leaves no spare bits, so alignment need not be checked.
    if (!l.isFloat && l.isSigned && l.bytesPerSample == 2 && l.validBits == 16)
        return FastSample::Int16;
    return FastSample::None;
}

// Uses the divisor ReadPcmSample arrives at for 16 valid bits, which keeps both paths' results
// equal.
inline double Load(const int16_t* p) { return *p / 32768.0; }
inline double Load(const float* p) { return *p; }
inline void Store(float* p, double value) { *p = float(value); }
inline void Store(int16_t* p, double value)
{
    // Must round and clip as WritePcmSample does, or results would depend on which path was taken.
    // The negated comparison below also catches NaN, which becomes 0 and not the lowest code.
    double scaled = std::nearbyint(value * 32768.0);
    if (!(scaled >= -32768.0))
        scaled = std::isnan(value) ? 0.0 : -32768.0;
    if (scaled > 32767.0)
        scaled = 32767.0;
    *p = int16_t(scaled);
}

// Works through one channel at a time. A channel with its own buffer has stride 1; an interleaved
// one starts at its index and steps by the channel count, so input and output may be arranged
// differently. The pointer types choose the Load and Store overloads. Both layouts must have the
// same channel count, which ConvertFast checks.
template <typename In, typename Out>
void ConvertChannels(const PcmLayout& inLayout, const void* const* in, const PcmLayout& outLayout, void* const* out,
                     size_t frames)
{
    const UInt32 channels = inLayout.channels;
    const size_t inStride = inLayout.nonInterleaved ? 1 : channels;
    const size_t outStride = outLayout.nonInterleaved ? 1 : channels;
    for (UInt32 c = 0; c < channels; ++c) {
        const In* source = inLayout.nonInterleaved ? static_cast<const In*>(in[c]) : static_cast<const In*>(in[0]) + c;
        Out* target = outLayout.nonInterleaved ? static_cast<Out*>(out[c]) : static_cast<Out*>(out[0]) + c;
        for (size_t f = 0; f < frames; ++f)
            Store(target + f * outStride, Load(source + f * inStride));
    }
}

// False when the layouts are not both fast ones.
bool ConvertFast(const PcmLayout& inLayout, const void* const* in, const PcmLayout& outLayout, void* const* out,
                 size_t frames)
{
    const FastSample from = FastKind(inLayout), to = FastKind(outLayout);
    if (from == FastSample::None || to == FastSample::None || inLayout.channels != outLayout.channels)
        return false;
    // Going through double loses nothing: -32768 becomes -1.0 and returns as -32768.
    if (from == FastSample::Int16 && to == FastSample::Int16)
        ConvertChannels<int16_t, int16_t>(inLayout, in, outLayout, out, frames);
    else if (from == FastSample::Int16)
        ConvertChannels<int16_t, float>(inLayout, in, outLayout, out, frames);
    else if (to == FastSample::Int16)
        ConvertChannels<float, int16_t>(inLayout, in, outLayout, out, frames);
    else
        ConvertChannels<float, float>(inLayout, in, outLayout, out, frames);
    return true;
}

}  // namespace

SampleConverter::~SampleConverter() = default;

OSStatus SampleConverter::Init(const AudioStreamBasicDescription& in, const AudioStreamBasicDescription& out)
{
    // Layouts are derived into locals so that a refused format leaves an earlier setup untouched.
    PcmLayout inLayout, outLayout;
    if (!LinearPcmLayoutFromFormat(in, &inLayout) || !LinearPcmLayoutFromFormat(out, &outLayout) ||
        !UsableRate(in.mSampleRate) || !UsableRate(out.mSampleRate))
        return kPlatformUnsupportedDataFormat;
    // A converter kept from an earlier Init would otherwise still be used when the new rates are
    // equal.
    mRate.reset();
    mIn = in;
    mOut = out;
    mInLayout = inLayout;
    mOutLayout = outLayout;
    mMapped.assign(outLayout.channels, 0.0);
    // Rates are compared as whole numbers, so 44100.3 to 44100 counts as no change.
    if (std::llround(in.mSampleRate) != std::llround(out.mSampleRate)) {
        // Only a rate change needs a codec library (its resampler).
        if (OSStatus status = CreateRateConverter(outLayout.channels, UInt32(std::llround(in.mSampleRate)),
                                                  UInt32(std::llround(out.mSampleRate)), &mRate))
            return status;
    }
    return kPlatformNoErr;
}

UInt32 SampleConverter::MaxOutputFrames(UInt32 inFrames) const
{
    return mRate ? mRate->MaxOutputFrames(inFrames) : inFrames;
}

// With no new input, the bound covers just what the rate converter holds back.
UInt32 SampleConverter::PendingFrames() const { return mRate ? MaxOutputFrames(0) : 0; }

void SampleConverter::Reset()
{
    if (mRate)
        mRate->Reset();
}

OSStatus SampleConverter::Convert(const void* const* in, UInt32 inFrames, void* const* out, UInt32 outCapacity,
                                  UInt32* outFrames)
{
    // Null buffers are accepted when there are no input frames.
    if (!outFrames || (inFrames && (!in || !out)))
        return kPlatformParamErr;
    *outFrames = 0;
    if (mInLayout.channels == 0)
        return kPlatformParamErr;  // not initialised
    // Checked before any input is read, so the caller can retry the same frames with a larger
    // buffer.
    if (outCapacity < MaxOutputFrames(inFrames))
        return kPlatformBufferTooSmall;
    const UInt32 outChannels = mOutLayout.channels;

    if (!mRate) {
        if (ConvertFast(mInLayout, in, mOutLayout, out, inFrames)) {
            *outFrames = inFrames;
            return kPlatformNoErr;
        }
        for (size_t f = 0; f < inFrames; ++f) {
            MapFrame(mInLayout, in, f, outChannels, mMapped.data());
            for (UInt32 c = 0; c < outChannels; ++c)
                WritePcmSample(mOutLayout, SampleAt(mOutLayout, out, f, c), mMapped[c]);
        }
        *outFrames = inFrames;
        return kPlatformNoErr;
    }

    // The scratch buffer only grows, so later calls of the same size or smaller do not allocate.
    // Widening to size_t keeps the product from wrapping at 32 bits.
    if (mUnpacked.size() < size_t(inFrames) * outChannels)
        mUnpacked.resize(size_t(inFrames) * outChannels);
    // Channels are mapped before resampling, which is why Init creates the rate converter with the
    // output's channel count.
    for (size_t f = 0; f < inFrames; ++f)
        MapFrame(mInLayout, in, f, outChannels, &mUnpacked[f * outChannels]);
    return Resample(mUnpacked.data(), inFrames, out, outCapacity, outFrames);
}

OSStatus SampleConverter::Flush(void* const* out, UInt32 outCapacity, UInt32* outFrames)
{
    if (!outFrames)
        return kPlatformParamErr;
    *outFrames = 0;
    // With equal rates nothing is ever held back, so flushing succeeds with zero frames.
    if (!mRate)
        return kPlatformNoErr;
    if (!out)
        return kPlatformParamErr;
    return Resample(nullptr, 0, out, outCapacity, outFrames);
}

OSStatus SampleConverter::Resample(const double* in, UInt32 inFrames, void* const* out, UInt32 outCapacity,
                                   UInt32* outFrames)
{
    const UInt32 outChannels = mOutLayout.channels;
    // Convert has already checked the capacity, so the smaller value matters only for Flush, where
    // a short buffer limits the room instead of causing an error.
    UInt32 room = std::min(outCapacity, MaxOutputFrames(inFrames));
    if (mResampled.size() < size_t(room) * outChannels)
        mResampled.resize(size_t(room) * outChannels);
    UInt32 produced = 0;
    // On failure *outFrames keeps the zero that both callers stored before coming here.
    if (OSStatus status = mRate->Convert(in, inFrames, mResampled.data(), room, &produced))
        return status;
    for (size_t f = 0; f < size_t(produced); ++f)
        for (UInt32 c = 0; c < outChannels; ++c)
            WritePcmSample(mOutLayout, SampleAt(mOutLayout, out, f, c), mResampled[f * outChannels + c]);
    *outFrames = produced;
    return kPlatformNoErr;
}
