// Converts linear PCM between any two layouts that LinearPcmLayoutFromFormat
// accepts, with channel count and sample rate changes. Channels: the same
// count maps one to one; mono to N copies the channel to all; N to mono
// averages; otherwise the first min(N, M) channels are kept and extra
// output channels are silent. Rates are changed by a codec back-end's rate
// converter (CodecBackEnd.h).
// Integer to integer and integer to float of at least the integer's
// precision are exact; float to integer rounds to nearest and clips.
#pragma once

#include <memory>
#include <vector>

#include "AudioTypes.h"
#include "PlatformStatus.h"
#include "audioformat/CodecBackEnd.h"
#include "audioformat/PcmFormat.h"

class SampleConverter {
public:
    SampleConverter() = default;
    ~SampleConverter();
    SampleConverter(const SampleConverter&) = delete;
    SampleConverter& operator=(const SampleConverter&) = delete;

    // kPlatformUnsupportedDataFormat when either record is not a linear PCM
    // layout we handle or has no channels or no rate.
    OSStatus Init(const AudioStreamBasicDescription& in, const AudioStreamBasicDescription& out);

    const AudioStreamBasicDescription& InputFormat() const { return mIn; }
    const AudioStreamBasicDescription& OutputFormat() const { return mOut; }

    // The most frames Convert can produce from inFrames more input frames
    // (what the rate converter holds back included).
    UInt32 MaxOutputFrames(UInt32 inFrames) const;

    // Converts inFrames frames. in (and out) hold one pointer for
    // interleaved data or one per channel for non-interleaved data. At most
    // outCapacity frames are written; *outFrames is set to the count. When
    // the rate changes, some frames are held back until later calls or
    // Flush; with equal rates every input frame comes out at once. Give
    // outCapacity >= MaxOutputFrames(inFrames) or kPlatformBufferTooSmall
    // is returned and nothing is consumed.
    OSStatus Convert(const void* const* in, UInt32 inFrames, void* const* out, UInt32 outCapacity, UInt32* outFrames);
    // Convenience for interleaved buffers.
    OSStatus Convert(const void* in, UInt32 inFrames, void* out, UInt32 outCapacity, UInt32* outFrames)
    {
        const void* ins[1] = {in};
        void* outs[1] = {out};
        return Convert(ins, inFrames, outs, outCapacity, outFrames);
    }

    // End of input: writes the frames the rate converter still holds.
    OSStatus Flush(void* const* out, UInt32 outCapacity, UInt32* outFrames);
    // Frames still held back; at most this many come out of Flush.
    UInt32 PendingFrames() const;
    // Forgets held-back frames (after a seek).
    void Reset();

private:
    OSStatus Resample(const double* in, UInt32 inFrames, void* const* out, UInt32 outCapacity, UInt32* outFrames);

    AudioStreamBasicDescription mIn{};
    AudioStreamBasicDescription mOut{};
    PcmLayout mInLayout;
    PcmLayout mOutLayout;
    std::unique_ptr<RateConverter> mRate;  // only while the rate changes
    std::vector<double> mUnpacked;         // input frames as doubles, interleaved, input channels
    std::vector<double> mMapped;           // after channel mapping, output channels
    std::vector<double> mResampled;        // after rate conversion
};
