/*
 * Runs SampleConverter over linear PCM formats and checks the samples that come out, mostly byte
 * for byte. A row of kVariants becomes a stream description in FormatOf, RandomSamples fills a
 * buffer for it, and Convert passes the buffer through a fresh converter, often to 64-bit float
 * and back. Fixed values then pin down sign, byte order, packing, rounding and channel mixing,
 * which a round trip alone could get wrong twice and still pass. The rate test drives one
 * converter itself, in uneven chunks followed by Flush, because state must carry over between
 * calls. The last test covers refused formats and an output buffer that is too small.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "AudioFormatTestUtil.h"
#include "audioformat/PcmFormat.h"
#include "audioformat/SampleConverter.h"

using Bytes = std::vector<UInt8>;

namespace {

// One sample layout. bits is the size of the value and bytes the size of its container; where they
// differ, as in 24 bits in 4 bytes, the value sits in the high end and one low byte is spare.
struct Variant {
    const char* name;
    UInt32 bits;
    UInt32 bytes;
    bool isFloat;
    bool isSigned;
    bool bigEndian;
    bool nonInterleaved;
};

// Tests below pick rows by position (2, 11, 15 and 16) and by name. Add new rows at the end and
// keep the names in step with the known-value table.
const Variant kVariants[] = {
    {"u8", 8, 1, false, false, false, false},
    {"s8", 8, 1, false, true, false, false},
    {"s16le", 16, 2, false, true, false, false},
    {"s16be", 16, 2, false, true, true, false},
    {"u16le", 16, 2, false, false, false, false},
    {"s24le packed", 24, 3, false, true, false, false},
    {"s24be packed", 24, 3, false, true, true, false},
    {"s24le in 4 bytes", 24, 4, false, true, false, false},
    {"s24be in 4 bytes", 24, 4, false, true, true, false},
    {"s32le", 32, 4, false, true, false, false},
    {"s32be", 32, 4, false, true, true, false},
    {"f32le", 32, 4, true, true, false, false},
    {"f32be", 32, 4, true, true, true, false},
    {"f64le", 64, 8, true, true, false, false},
    {"f64be", 64, 8, true, true, true, false},
    {"s16le non-interleaved", 16, 2, false, true, false, true},
    {"f32le non-interleaved", 32, 4, true, true, false, true},
};

AudioStreamBasicDescription FormatOf(const Variant& v, UInt32 channels, Float64 rate = 44100)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = v.isFloat    ? UInt32(kAudioFormatFlagIsFloat)
                     : v.isSigned ? UInt32(kAudioFormatFlagIsSignedInteger)
                                  : 0u;
    // Only a sample that fills its container is packed: 24 bits in 3 bytes is, 24 in 4 is not and
    // gets the aligned-high flag instead.
    f.mFormatFlags |= v.bits == 8 * v.bytes ? kAudioFormatFlagIsPacked : kAudioFormatFlagIsAlignedHigh;
    if (v.bigEndian)
        f.mFormatFlags |= kAudioFormatFlagIsBigEndian;
    if (v.nonInterleaved)
        f.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
    // For planar data a frame counts one channel only, since each buffer holds one. Two channels
    // of s16 give 4 bytes interleaved and 2 planar.
    f.mBytesPerFrame = v.nonInterleaved ? v.bytes : v.bytes * channels;
    f.mBytesPerPacket = f.mBytesPerFrame;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = v.bits;
    return f;
}

// Raw sample bytes every value of which the variant can hold: random words,
// with unused low bits clear and floats drawn as numbers.
Bytes RandomSamples(const Variant& v, size_t samples, std::mt19937& random)
{
    Bytes out(samples * v.bytes);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (size_t i = 0; i < samples; ++i) {
        UInt8* p = &out[i * v.bytes];
        // Floats are drawn as numbers because random bytes could form a NaN or a value far out of
        // range. The value is built in a native buffer first, then copied forwards or reversed.
        if (v.isFloat) {
            UInt8 native[8];
            if (v.bytes == 4) {
                float f = float(unit(random));
                std::memcpy(native, &f, 4);
            } else {
                double d = unit(random);
                std::memcpy(native, &d, 8);
            }
            for (UInt32 b = 0; b < v.bytes; ++b)
                p[b] = v.bigEndian ? native[v.bytes - 1 - b] : native[b];
        } else {
            for (UInt32 b = 0; b < v.bytes; ++b)
                p[b] = UInt8(random());
            // The spare byte carries no part of the value, so a converter can't bring it back.
            // Left random, it would make the bit-exact comparison fail. It is byte 0 in
            // little-endian order and byte 3 in big-endian.
            if (v.bits < 8 * v.bytes)
                p[v.bigEndian ? v.bytes - 1 : 0] = 0;  // the spare low byte
        }
    }
    // The extremes of integer ranges too.
    if (!v.isFloat && samples >= 2) {
        UInt8 *lo = &out[0], *hi = &out[v.bytes];
        std::memset(lo, 0, v.bytes);
        std::memset(hi, 0xFF, v.bytes);
        // The fill with 0xFF has also set the spare byte of this sample, so it is cleared once
        // more for the same reason as above.
        if (v.bits < 8 * v.bytes)
            hi[v.bigEndian ? v.bytes - 1 : 0] = 0;
    }
    return out;
}

// Converts frames of interleaved (or planar, one block per channel) data.
Bytes Convert(const AudioStreamBasicDescription& from, const AudioStreamBasicDescription& to, const Bytes& in,
              UInt32 frames)
{
    // A new converter for each call means no state from an earlier buffer can take part. The
    // helper suits equal rates only: it gives as much output room as input and expects exactly
    // that many frames. Failures use EXPECT because ASSERT can't be used in a function that
    // returns a value.
    SampleConverter converter;
    EXPECT_EQ(converter.Init(from, to), 0);
    PcmLayout inLayout, outLayout;
    LinearPcmLayoutFromFormat(from, &inLayout);
    LinearPcmLayoutFromFormat(to, &outLayout);
    const UInt32 inPlanes = inLayout.nonInterleaved ? inLayout.channels : 1;
    const UInt32 outPlanes = outLayout.nonInterleaved ? outLayout.channels : 1;
    std::vector<const void*> ins(inPlanes);
    // Planes lie one after another in the single buffer, each frames * mBytesPerFrame long.
    // Interleaved data is the case of one plane with all channels in its frame.
    for (UInt32 p = 0; p < inPlanes; ++p)
        ins[p] = in.data() + size_t(p) * frames * from.mBytesPerFrame;
    Bytes out(size_t(frames) * to.mBytesPerFrame * outPlanes);
    std::vector<void*> outs(outPlanes);
    for (UInt32 p = 0; p < outPlanes; ++p)
        outs[p] = out.data() + size_t(p) * frames * to.mBytesPerFrame;
    UInt32 produced = 0;
    EXPECT_EQ(converter.Convert(ins.data(), frames, outs.data(), frames, &produced), 0);
    EXPECT_EQ(produced, frames);
    return out;
}

std::vector<double> ToDoubles(const AudioStreamBasicDescription& from, const Bytes& in, UInt32 frames)
{
    // Host byte order lets the result be copied straight into doubles. The target is interleaved
    // even when the source is planar.
    AudioStreamBasicDescription f64 =
        MakeLinearPcmFormat(from.mSampleRate, from.mChannelsPerFrame, 64, true, true, HostIsBigEndian());
    Bytes out = Convert(from, f64, in, frames);
    std::vector<double> values(size_t(frames) * from.mChannelsPerFrame);
    std::memcpy(values.data(), out.data(), values.size() * sizeof(double));
    return values;
}

}  // namespace

// A double has 53 significant bits, so 32-bit integers fit without loss and the comparison can be
// exact. The generator is shared by the loop, so the data for one variant depends on the rows
// before it.
TEST(SampleConverter, EveryVariantRoundTripsThroughDoubleBitExact)
{
    std::mt19937 random(42);
    const UInt32 channels = 2, frames = 500;
    AudioStreamBasicDescription f64 = MakeLinearPcmFormat(44100, channels, 64, true, true, HostIsBigEndian());
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        AudioStreamBasicDescription format = FormatOf(v, channels);
        Bytes original = RandomSamples(v, size_t(frames) * channels, random);
        Bytes wide = Convert(format, f64, original, frames);
        Bytes back = Convert(f64, format, wide, frames);
        EXPECT_EQ(back, original);
    }
}

TEST(SampleConverter, VariantsUpTo24BitsRoundTripThroughFloat32)
{
    std::mt19937 random(7);
    const UInt32 channels = 1, frames = 1000;
    AudioStreamBasicDescription f32 = MakeLinearPcmFormat(44100, channels, 32, true, true, false);
    for (const Variant& v : kVariants) {
        // A 32-bit float has 24 significant bits. Integers up to that width survive the trip,
        // while 32-bit ones could lose low bits and 64-bit floats would lose precision, so both
        // are skipped.
        if (!v.isFloat && v.bits > 24)
            continue;
        if (v.isFloat && v.bytes == 8)
            continue;
        SCOPED_TRACE(v.name);
        AudioStreamBasicDescription format = FormatOf(v, channels);
        Bytes original = RandomSamples(v, frames, random);
        EXPECT_EQ(Convert(f32, format, Convert(format, f32, original, frames), frames), original);
    }
}

struct KnownValue {
    const char* variant;
    Bytes half;       // the bytes of +0.5
    Bytes minusHalf;  // the bytes of -0.5
};

TEST(SampleConverter, SamplesReadWithTheirSignOrderAndPacking)
{
    // Unsigned samples are centred on the middle of their range: in u8, 0xC0 is 192 - 128 = 64,
    // and 64 / 128 = 0.5, while 0x40 gives -64 / 128 = -0.5. For signed 24 bits, 0x400000 /
    // 0x800000 is 0.5. Both halves are exact in binary, so plain equality is right.
    const KnownValue cases[] = {
        {"u8", {0xC0}, {0x40}},
        {"s8", {0x40}, {0xC0}},
        {"s16le", {0x00, 0x40}, {0x00, 0xC0}},
        {"s16be", {0x40, 0x00}, {0xC0, 0x00}},
        {"u16le", {0x00, 0xC0}, {0x00, 0x40}},
        {"s24le packed", {0x00, 0x00, 0x40}, {0x00, 0x00, 0xC0}},
        {"s24be packed", {0x40, 0x00, 0x00}, {0xC0, 0x00, 0x00}},
        {"s24le in 4 bytes", {0x00, 0x00, 0x00, 0x40}, {0x00, 0x00, 0x00, 0xC0}},
        {"s24be in 4 bytes", {0x40, 0x00, 0x00, 0x00}, {0xC0, 0x00, 0x00, 0x00}},
        {"s32be", {0x40, 0x00, 0x00, 0x00}, {0xC0, 0x00, 0x00, 0x00}},
        {"f32le", {0x00, 0x00, 0x00, 0x3F}, {0x00, 0x00, 0x00, 0xBF}},
        {"f32be", {0x3F, 0x00, 0x00, 0x00}, {0xBF, 0x00, 0x00, 0x00}},
        {"f64be", {0x3F, 0xE0, 0, 0, 0, 0, 0, 0}, {0xBF, 0xE0, 0, 0, 0, 0, 0, 0}},
    };
    for (const KnownValue& c : cases) {
        SCOPED_TRACE(c.variant);
        const Variant* v = nullptr;
        for (const Variant& candidate : kVariants)
            if (std::strcmp(candidate.name, c.variant) == 0)
                v = &candidate;
        // A name that is not in kVariants stops the test here, before the pointer is used.
        ASSERT_NE(v, nullptr);
        AudioStreamBasicDescription format = FormatOf(*v, 1);
        Bytes in = c.half;
        in.insert(in.end(), c.minusHalf.begin(), c.minusHalf.end());
        std::vector<double> values = ToDoubles(format, in, 2);
        EXPECT_EQ(values[0], 0.5);
        EXPECT_EQ(values[1], -0.5);
    }
}

TEST(SampleConverter, WidthChangesAreExact)
{
    // s16 → packed s24 big-endian → s16: values move up 8 bits and back.
    AudioStreamBasicDescription s16 = MakeLinearPcmFormat(48000, 1, 16, false, true, false);
    AudioStreamBasicDescription s24be = MakeLinearPcmFormat(48000, 1, 24, false, true, true);
    AudioStreamBasicDescription u8 = MakeLinearPcmFormat(48000, 1, 8, false, false, false);
    Bytes in = {0x34, 0x12, 0x00, 0x80, 0xFF, 0x7F};
    Bytes wide = Convert(s16, s24be, in, 3);
    // 0x1234 becomes 0x123400 and 0x8000 becomes 0x800000, with the new low byte zero. The top
    // value is not stretched to the wider maximum: 0x7FFF gives 0x7FFF00. This is what makes the
    // way back exact.
    EXPECT_EQ(wide, (Bytes{0x12, 0x34, 0x00, 0x80, 0x00, 0x00, 0x7F, 0xFF, 0x00}));
    EXPECT_EQ(Convert(s24be, s16, wide, 3), in);
    Bytes bytes = {0x00, 0x80, 0xFF, 0x01};
    Bytes shorts = Convert(u8, s16, bytes, 4);
    // Changing the sign form moves the centre as well: 0x80 becomes 0, 0x00 becomes 0x8000 and
    // 0x01 becomes 0x8100, all stored low byte first.
    EXPECT_EQ(shorts, (Bytes{0x00, 0x80, 0x00, 0x00, 0x00, 0x7F, 0x00, 0x81}));
    EXPECT_EQ(Convert(s16, u8, shorts, 4), bytes);
}

TEST(SampleConverter, FloatToIntegerRoundsAndClips)
{
    AudioStreamBasicDescription f32 = MakeLinearPcmFormat(44100, 1, 32, true, true, false);
    AudioStreamBasicDescription s16 = MakeLinearPcmFormat(44100, 1, 16, false, true, false);
    const float in[] = {1.5f, -2.0f, NAN, 0.999f, -1.0f, 1.0f / 65536};
    Bytes bytes(sizeof in);
    std::memcpy(bytes.data(), in, sizeof in);
    Bytes out = Convert(f32, s16, bytes, 6);
    std::vector<SInt16> values(6);
    std::memcpy(values.data(), out.data(), 12);
    // The scale is 32768: 0.999 * 32768 = 32735.2 rounds to 32735, where a scale of 32767 would
    // give 32734. So -1.0 reaches -32768 exactly, while 1.5 and -2.0 stop at the ends of the
    // range. NaN becomes silence, and 1/65536, which scales to exactly 0.5, goes to 0 and not up
    // to 1.
    EXPECT_EQ(values, (std::vector<SInt16>{32767, -32768, 0, 32735, -32768, 0}));
}

// 16-bit and 32-bit float samples, packed or planar, take a shorter path:
// it must give what going through 64-bit floats gives, byte for byte.
TEST(SampleConverter, CommonLayoutsConvertAsTheGeneralPathDoes)
{
    // These are s16le and f32le, interleaved and planar. Both loops run over the list, so the 16
    // pairs include a format converted to itself.
    const Variant* common[] = {&kVariants[2], &kVariants[11], &kVariants[15], &kVariants[16]};
    std::mt19937 random(11);
    const UInt32 frames = 257, channels = 2;
    for (const Variant* from : common) {
        Bytes in = RandomSamples(*from, size_t(frames) * channels, random);
        if (from->isFloat) {
            // Values on which two paths could easily differ: out of range, NaN, negative zero,
            // infinity, and ±1/65536, which are exact halves after scaling to 16 bits. They
            // replace the first 32 bytes, which is four frames of interleaved stereo or eight
            // samples of the first plane. Results are compared as bytes, so the sign of zero and
            // the bits of a NaN count too.
            const float unusual[] = {1.5f, -2.0f, NAN, -0.0f, 1.0f / 65536, -1.0f / 65536, 3e38f, -INFINITY};
            std::memcpy(in.data(), unusual, sizeof unusual);
        }
        const AudioStreamBasicDescription source = FormatOf(*from, channels);
        const AudioStreamBasicDescription f64 = MakeLinearPcmFormat(44100, channels, 64, true, true, HostIsBigEndian());
        for (const Variant* to : common) {
            const AudioStreamBasicDescription target = FormatOf(*to, channels);
            // Going through 64-bit float in two separate conversions gives the reference that the
            // direct conversion must match.
            const Bytes general = Convert(f64, target, Convert(source, f64, in, frames), frames);
            EXPECT_EQ(Convert(source, target, in, frames), general) << from->name << " to " << to->name;
        }
    }
}

TEST(SampleConverter, NonInterleavedBuffersInterleave)
{
    AudioStreamBasicDescription planar = FormatOf(kVariants[15], 2);
    AudioStreamBasicDescription packed = MakeLinearPcmFormat(44100, 2, 16, false, true, false);
    // Each plane is 3 frames of 2 bytes, so the right channel starts at byte 6. The values differ
    // between channels, which makes a swap or a wrong stride visible.
    Bytes in = {1, 0, 2, 0, 3, 0, /* right: */ 11, 0, 12, 0, 13, 0};
    EXPECT_EQ(Convert(planar, packed, in, 3), (Bytes{1, 0, 11, 0, 2, 0, 12, 0, 3, 0, 13, 0}));
    EXPECT_EQ(Convert(packed, planar, Convert(planar, packed, in, 3), 3), in);
}

struct ChannelCase {
    UInt32 in, out;
    std::vector<double> input;     // one frame
    std::vector<double> expected;  // one frame
};

TEST(SampleConverter, ChannelCountChanges)
{
    // One channel is copied to each output. Several channels to one are averaged: (0.5 + 0.25) / 2
    // = 0.375, and 0.75, 0 and -0.75 give 0. Between other counts, channels keep their places: the
    // surplus third one is dropped going from 3 to 2, and a missing one is filled with 0 going
    // from 2 to 3.
    const ChannelCase cases[] = {
        {1, 2, {0.25}, {0.25, 0.25}},      {1, 3, {-0.5}, {-0.5, -0.5, -0.5}},  {2, 1, {0.5, 0.25}, {0.375}},
        {3, 1, {0.75, 0.0, -0.75}, {0.0}}, {3, 2, {0.1, 0.2, 0.3}, {0.1, 0.2}}, {2, 3, {0.1, 0.2}, {0.1, 0.2, 0.0}},
    };
    for (const ChannelCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.in) + " to " + std::to_string(c.out));
        AudioStreamBasicDescription from = MakeLinearPcmFormat(44100, c.in, 64, true, true, HostIsBigEndian());
        AudioStreamBasicDescription to = MakeLinearPcmFormat(44100, c.out, 64, true, true, HostIsBigEndian());
        Bytes in(c.input.size() * 8);
        std::memcpy(in.data(), c.input.data(), in.size());
        Bytes out = Convert(from, to, in, 1);
        std::vector<double> values(c.out);
        std::memcpy(values.data(), out.data(), out.size());
        for (UInt32 i = 0; i < c.out; ++i)
            EXPECT_DOUBLE_EQ(values[i], c.expected[i]) << i;
    }
}

struct RateCase {
    Float64 from, to;
};

TEST(SampleConverter, RateChangesKeepLengthAndPitch)
{
    const RateCase cases[] = {{44100, 48000}, {48000, 8000}, {8000, 44100}, {48000, 44100}, {22050, 48000}};
    for (const RateCase& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.from)) + " to " + std::to_string(int(c.to)));
        const UInt32 channels = 2;
        AudioStreamBasicDescription from = MakeLinearPcmFormat(c.from, channels, 16, false, true, false);
        AudioStreamBasicDescription to = MakeLinearPcmFormat(c.to, channels, 32, true, true, false);
        SampleConverter converter;
        ASSERT_EQ(converter.Init(from, to), 0);

        const size_t inFrames = size_t(c.from);  // one second
        std::vector<double> sine = MakeSines(c.from, channels, inFrames);
        std::vector<SInt16> in(sine.size());
        for (size_t i = 0; i < sine.size(); ++i)
            in[i] = SInt16(std::lround(sine[i] * 32767));

        std::vector<float> out;
        size_t done = 0;
        const UInt32 chunks[] = {1, 1000, 333, 4096};
        // The converter is fed chunks of 1, 1000, 333 and 4096 frames in turn, the last one
        // trimmed to what is left. Positions and history must survive from call to call, or the
        // joined output would show breaks or a wrong length.
        for (size_t k = 0; done < inFrames; ++k) {
            UInt32 n = UInt32(std::min<size_t>(chunks[k % 4], inFrames - done));
            // The room is asked for anew before each call, with the size of the chunk about to be
            // passed, and Convert must then stay within it.
            UInt32 room = converter.MaxOutputFrames(n);
            std::vector<float> buffer(size_t(room) * channels);
            UInt32 produced = 0;
            ASSERT_EQ(converter.Convert(&in[done * channels], n, buffer.data(), room, &produced), 0);
            ASSERT_LE(produced, room);
            out.insert(out.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(produced) * channels);
            done += n;
        }
        UInt32 pending = converter.PendingFrames();
        // One frame more than pending keeps the buffer from being empty when nothing is pending.
        // Flush is told of that extra room but must still give no more frames than PendingFrames
        // promised.
        std::vector<float> tail(size_t(pending) * channels + channels);
        UInt32 flushed = 0;
        void* tails[1] = {tail.data()};
        ASSERT_EQ(converter.Flush(tails, pending + 1, &flushed), 0);
        EXPECT_LE(flushed, pending);
        // The flushed frames belong at the end of the signal; without them the length check below
        // could come up short.
        out.insert(out.end(), tail.begin(), tail.begin() + std::ptrdiff_t(flushed) * channels);

        // One second at 44100 Hz must give 48000 frames at 48000 Hz, and 48000 Hz to 8000 must
        // give 8000. One frame either way is allowed for rounding.
        const double expected = double(inFrames) * c.to / c.from;
        EXPECT_NEAR(double(out.size()) / channels, expected, 1.0);
        std::vector<double> result(out.begin(), out.end());
        size_t frames = result.size() / channels;
        // Each channel is measured at the output rate against the frequency it was made with, so a
        // signal whose pitch moved along with the rate would not reach 0.999.
        for (UInt32 ch = 0; ch < channels; ++ch)
            EXPECT_GT(SineShare(result, channels, ch, TestFrequency(ch), c.to, frames / 10, frames - frames / 10),
                      0.999);
    }
}

TEST(SampleConverter, RefusesWhatItCannotDo)
{
    SampleConverter converter;
    AudioStreamBasicDescription good = MakeLinearPcmFormat(44100, 2, 16, false, true, false);
    AudioStreamBasicDescription aac = good;
    aac.mFormatID = kAudioFormatMPEG4AAC;
    AudioStreamBasicDescription float16 = MakeLinearPcmFormat(44100, 2, 16, true, true, false);
    AudioStreamBasicDescription noChannels = good;
    noChannels.mChannelsPerFrame = 0;
    AudioStreamBasicDescription oddFrame = good;
    // Two channels can't share 5 bytes evenly. The other descriptions also start from a usable
    // stereo format and break one thing, such as a 16-bit float or 20 bits in a 2-byte sample.
    oddFrame.mBytesPerFrame = 5;
    AudioStreamBasicDescription noRate = good;
    noRate.mSampleRate = 0;
    AudioStreamBasicDescription tooManyBits = good;
    tooManyBits.mBitsPerChannel = 20;
    tooManyBits.mBytesPerFrame = 4;  // 2 bytes per sample
    AudioStreamBasicDescription tooManyChannels = MakeLinearPcmFormat(44100, kMaxChannels + 1, 16, false, true, false);
    for (const AudioStreamBasicDescription& bad :
         {aac, float16, noChannels, oddFrame, noRate, tooManyBits, tooManyChannels}) {
        // Each bad format is tried as target and as source, since Init must check both sides.
        EXPECT_EQ(converter.Init(good, bad), kPlatformUnsupportedDataFormat);
        EXPECT_EQ(converter.Init(bad, good), kPlatformUnsupportedDataFormat);
    }

    // The same converter is used after all the failed calls, so a refusal must not keep a later
    // Init from working.
    ASSERT_EQ(converter.Init(good, good), 0);
    std::vector<SInt16> in(20), out(20, 7);
    UInt32 produced = 99;
    // At equal rates 10 frames in need room for 10, and only 9 are offered. The call must fail as
    // a whole: the count goes from 99 to 0 and the first sample keeps its 7, so a caller can retry
    // with a larger buffer.
    EXPECT_EQ(converter.Convert(in.data(), 10, out.data(), 9, &produced), kPlatformBufferTooSmall);
    EXPECT_EQ(produced, 0u);
    EXPECT_EQ(out[0], 7);
}
