/*
 * Table-driven tests that pin how stream format records are built, reset, normalised, filled out,
 * compared, sorted, named and printed. Most tests hold an array of rows, each with input records
 * and the expected result, and run the calls under test on each row inside a SCOPED_TRACE that
 * identifies the failing one. The small helpers at the top build records, view a plain record as
 * the class, compare raw bytes and capture text output. Flags are written as numbers, so a row has
 * to be read bit by bit. The tests share only constants and helpers, so they can run in any order.
 */
#include "CAStreamBasicDescription.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "StreamFormat.h"

namespace {

// Linear PCM has its own rules for comparing, naming and printing. The other codes reach the other
// paths: 'alac' prints its flags as a source bit depth, 'ac-3' and 'cac3' have fixed simple names,
// and 'aac ' takes the general route.
constexpr UInt32 kLpcm = kAudioFormatLinearPCM;
// The trailing space belongs to the code, since a four-character code always fills four bytes. The
// expected names and printed lines keep it too.
constexpr UInt32 kAac = MakeFourCC("aac ");
constexpr UInt32 kAlac = MakeFourCC("alac");
constexpr UInt32 kAc3 = MakeFourCC("ac-3");
constexpr UInt32 kCac3 = MakeFourCC("cac3");

// NaN compares unequal to everything, itself included, and is neither below nor above any number.
// The rows that use it show which way each rate comparison falls in that case.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Linear PCM with the fields the comparison and naming rules look at.
AudioStreamBasicDescription Pcm(double rate, UInt32 flags, UInt32 bits, UInt32 channels, UInt32 bytesPerFrame)
{
    // One frame per packet makes a packet exactly as long as a frame, so bytesPerFrame fills both
    // fields. Pcm(44100, 0xC, 16, 2, 4) becomes 4 bytes per packet, 1 frame per packet, 4 bytes
    // per frame, 2 channels and 16 bits. Bits come before channels here, but after them in
    // StreamFormat.
    return StreamFormat(rate, kLpcm, flags, bytesPerFrame, 1, bytesPerFrame, channels, bits);
}

// Gives a plain record the class's member functions. It goes through the default constructor and
// then overwrites the base part, so it needs no converting constructor.
CAStreamBasicDescription AsClass(const AudioStreamBasicDescription& d)
{
    CAStreamBasicDescription c;
    // Assigning through a base reference copies the nine fields as they are, mReserved and the
    // bits of the rate included. This loses nothing, because the class adds no data of its own.
    static_cast<AudioStreamBasicDescription&>(c) = d;
    return c;
}

bool SameBytes(const AudioStreamBasicDescription& x, const AudioStreamBasicDescription& y)
{
    return memcmp(&x, &y, sizeof x) == 0;
}

// Lists the fields in the order of StreamFormat's arguments, so a failure message can be held
// directly against the table row. The text is only for messages, and snprintf would cut it short
// rather than overrun the buffer.
std::string Describe(const AudioStreamBasicDescription& d)
{
    char text[200];
    // The casts make each argument match %X and %u even where UInt32 is defined as a type other
    // than unsigned int.
    snprintf(text, sizeof text, "{%g, 0x%08X, 0x%X, %u, %u, %u, %u, %u, %u}", d.mSampleRate, unsigned(d.mFormatID),
             unsigned(d.mFormatFlags), unsigned(d.mBytesPerPacket), unsigned(d.mFramesPerPacket),
             unsigned(d.mBytesPerFrame), unsigned(d.mChannelsPerFrame), unsigned(d.mBitsPerChannel),
             unsigned(d.mReserved));
    return text;
}

// Captures what PrintFormat writes by giving it a stream that grows a buffer in memory, so the
// exact text can be compared without a file.
std::string PrintedLine(const CAStreamBasicDescription& d, const char* indent, const char* name)
{
    char* data = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&data, &size);
    if (!stream) {
        // The ASSERT macros return without a value and can't be used in a function that returns a
        // string. The failure is therefore recorded by hand and an empty string handed back.
        ADD_FAILURE() << "open_memstream failed";
        return std::string();
    }
    d.PrintFormat(stream, indent, name);
    // data and size are only brought up to date by a flush or a close, so the stream must be
    // closed before either is read.
    fclose(stream);
    // Building the string from the reported size keeps any NUL byte in the output, which would
    // then show up as a mismatch instead of silently ending the text.
    std::string line(data, size);
    // The stream's buffer is allocated with malloc and belongs to the caller even after fclose.
    // The string already holds its own copy.
    free(data);
    return line;
}

// Runs GetSimpleName on a buffer of exactly the size the class announces and returns the result as
// a string. A name holding a NUL, as from the code "ab\0d", therefore comes back as just "ab".
std::string SimpleName(const AudioStreamBasicDescription& d, bool abbreviate)
{
    char name[CAStreamBasicDescription::kSimpleNameBufferSize];
    // Filling the buffer with a visible character means a terminator found later must have been
    // written by GetSimpleName, not left over from the stack.
    memset(name, 'X', sizeof name);
    CAStreamBasicDescription::GetSimpleName(d, name, abbreviate);
    EXPECT_NE(memchr(name, '\0', sizeof name), nullptr) << "name not terminated";
    // strnlen stays inside the buffer even when the check above has failed, since EXPECT_NE
    // records the failure but lets the function go on.
    return std::string(name, strnlen(name, sizeof name));
}

// The class must stay layout-compatible with the record it derives from, so that an array of one
// can be handed over as an array of the other. Adding a data member or a virtual function would
// break these checks.
TEST(CAStreamBasicDescription, IsThePlainRecord)
{
    static_assert(sizeof(CAStreamBasicDescription) == sizeof(AudioStreamBasicDescription), "");
    CAStreamBasicDescription array[3];
    // 40 is the 8-byte rate plus eight 4-byte fields. The distance between neighbours also shows
    // that no padding is added between array elements.
    EXPECT_EQ(reinterpret_cast<char*>(&array[1]) - reinterpret_cast<char*>(&array[0]), 40);
    // The static_cast may adjust the pointer while the reinterpret_cast can't, so equal results
    // prove that the base part sits at offset 0.
    EXPECT_EQ(static_cast<AudioStreamBasicDescription*>(&array[2]),
              reinterpret_cast<AudioStreamBasicDescription*>(&array[2]));
}

TEST(CAStreamBasicDescription, DefaultConstructedIsAllZeroLikeEmpty)
{
    alignas(CAStreamBasicDescription) unsigned char storage[sizeof(CAStreamBasicDescription)];
    // The object is built on top of non-zero filler. A constructor that skipped a field would
    // leave 0xA5 bytes behind, which fresh zeroed memory would have hidden.
    memset(storage, 0xA5, sizeof storage);
    auto* d = new (storage) CAStreamBasicDescription();
    const unsigned char zeros[40] = {};
    EXPECT_EQ(memcmp(storage, zeros, 40), 0);
    EXPECT_EQ(memcmp(&CAStreamBasicDescription::sEmpty, zeros, 40), 0);
    EXPECT_TRUE(SameBytes(*d, CAStreamBasicDescription::sEmpty));
    // With no channels the division of bytes per frame by channels has to be avoided, and the
    // answer is 0. Since 0 bytes also agrees with 0 bits per channel, packedness doesn't matter
    // either.
    EXPECT_EQ(d->SampleWordSize(), 0u);
    EXPECT_FALSE(d->PackednessIsSignificant());
}

// Here the order is rate, format, bytes per packet, frames per packet, bytes per frame, channels,
// bits, flags, whereas StreamFormat takes the flags third. The integer arguments share one type,
// so the compiler can't catch a swap; distinct values such as 16 bits and flags 12 do.
TEST(CAStreamBasicDescription, EightArgumentConstructorTakesFlagsLast)
{
    alignas(CAStreamBasicDescription) unsigned char storage[sizeof(CAStreamBasicDescription)];
    memset(storage, 0xA5, sizeof storage);
    auto* d = new (storage) CAStreamBasicDescription(44100.0, kLpcm, 4, 1, 4, 2, 16, 12);
    // The expected record ends in 0 for mReserved, so the constructor must clear that field too,
    // although it has no argument for it.
    EXPECT_TRUE(SameBytes(*d, StreamFormat(44100.0, kLpcm, 12, 4, 1, 4, 2, 16, 0))) << Describe(*d);
}

TEST(CAStreamBasicDescription, ResetFormatKeepsOnlyReserved)
{
    AudioStreamBasicDescription d = StreamFormat(44100.0, kLpcm, 12, 4, 1, 4, 2, 16, 7);
    CAStreamBasicDescription::ResetFormat(d);
    EXPECT_TRUE(SameBytes(d, StreamFormat(0.0, 0, 0, 0, 0, 0, 0, 0, 7))) << Describe(d);

    // -0.0 compares equal to 0.0, so a reset that skipped fields already equal to zero would leave
    // the sign bit set. The check on signbit requires a real positive zero to be stored.
    d = StreamFormat(-0.0, 1, 1, 1, 1, 1, 1, 1, 0);
    CAStreamBasicDescription::ResetFormat(d);
    EXPECT_FALSE(std::signbit(d.mSampleRate));
    EXPECT_TRUE(SameBytes(d, CAStreamBasicDescription::sEmpty));
}

// Mixable linear PCM becomes packed 32-bit float, interleaved, with one frame per packet: flags 9
// are float (1) plus packed (8). Bytes per frame are 4 times the channels, so stereo gives 8, six
// channels 24 and no channels 0. Rate, channels and mReserved survive. Flag 0x40 or any other
// format ID, 0 included, leaves the record untouched.
TEST(CAStreamBasicDescription, NormalizeLinearPCMFormat)
{
    struct Row {
        const char* what;
        AudioStreamBasicDescription in;
        AudioStreamBasicDescription out;
    } rows[] = {
        {"stereo 16-bit", StreamFormat(44100.0, kLpcm, 12, 4, 1, 4, 2, 16, 3),
         StreamFormat(44100.0, kLpcm, 9, 8, 1, 8, 2, 32, 3)},
        {"non-mixable stays", StreamFormat(44100.0, kLpcm, 12 | 0x40, 4, 1, 4, 2, 16),
         StreamFormat(44100.0, kLpcm, 12 | 0x40, 4, 1, 4, 2, 16)},
        {"other format stays", StreamFormat(44100.0, kAac, 12, 4, 1, 4, 2, 16),
         StreamFormat(44100.0, kAac, 12, 4, 1, 4, 2, 16)},
        {"format 0 stays", StreamFormat(44100.0, 0, 12, 4, 1, 4, 2, 16), StreamFormat(44100.0, 0, 12, 4, 1, 4, 2, 16)},
        {"no channels", StreamFormat(8000.0, kLpcm, 0x8000000C, 2, 3, 2, 0, 16),
         StreamFormat(8000.0, kLpcm, 9, 0, 1, 0, 0, 32)},
        {"big-endian non-interleaved 6 channels", StreamFormat(0.0, kLpcm, 0x2E, 3, 1, 3, 6, 24),
         StreamFormat(0.0, kLpcm, 9, 24, 1, 24, 6, 32)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The method edits its argument in place, so it works on a copy and the row keeps its
        // input.
        AudioStreamBasicDescription d = row.in;
        CAStreamBasicDescription::NormalizeLinearPCMFormat(d);
        EXPECT_TRUE(SameBytes(d, row.out)) << Describe(d);
    }
}

// Each field that is zero takes the template's value on its own, with no attempt to make the
// result consistent. In the first row the rate, flags and 1024 frames per packet come from an AAC
// template, while the format ID and 2 channels stay, giving linear PCM with 1024 frames per
// packet. mReserved is left alone even when it is zero.
TEST(CAStreamBasicDescription, FillOutFormat)
{
    struct Row {
        const char* what;
        AudioStreamBasicDescription in;
        AudioStreamBasicDescription templ;
        AudioStreamBasicDescription out;
    } rows[] = {
        {"zero fields from template", StreamFormat(0.0, kLpcm, 0, 0, 0, 0, 2, 0),
         StreamFormat(48000.0, kAac, 12, 0, 1024, 0, 1, 0), StreamFormat(48000.0, kLpcm, 12, 0, 1024, 0, 2, 0)},
        {"negative zero rate is unspecified", StreamFormat(-0.0, 0, 0, 0, 0, 0, 0, 0),
         StreamFormat(22050.0, 0, 0, 0, 0, 0, 0, 0), StreamFormat(22050.0, 0, 0, 0, 0, 0, 0, 0)},
        {"every field given, contradictions kept", StreamFormat(8000.0, kLpcm, 8, 1, 1, 1, 1, 8, 5),
         StreamFormat(48000.0, kAac, 12, 4, 1024, 4, 2, 16, 9), StreamFormat(8000.0, kLpcm, 8, 1, 1, 1, 1, 8, 5)},
        {"reserved never taken", StreamFormat(0.0, 0, 0, 0, 0, 0, 0, 0, 0),
         StreamFormat(44100.0, kLpcm, 12, 4, 1, 4, 2, 16, 9), StreamFormat(44100.0, kLpcm, 12, 4, 1, 4, 2, 16, 0)},
        {"zero template copies zero", StreamFormat(0.0, kLpcm, 0, 0, 0, 4, 0, 16),
         StreamFormat(0.0, 0, 0, 0, 0, 0, 0, 0), StreamFormat(0.0, kLpcm, 0, 0, 0, 4, 0, 16)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        AudioStreamBasicDescription d = row.in;
        CAStreamBasicDescription::FillOutFormat(d, row.templ);
        EXPECT_TRUE(SameBytes(d, row.out)) << Describe(d);
    }

    // NaN is not equal to 0, so the rate counts as given and stays, while the zero format ID
    // beside it is still filled in. It is tested apart from the table because isnan doesn't depend
    // on the bits of the NaN.
    AudioStreamBasicDescription nanRate = StreamFormat(kNaN, 0, 0, 0, 0, 0, 0, 0);
    CAStreamBasicDescription::FillOutFormat(nanRate, StreamFormat(44100.0, kLpcm, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(std::isnan(nanRate.mSampleRate));
    EXPECT_EQ(nanRate.mFormatID, kLpcm);

    // Zero is replaced by whatever the template holds, even another kind of zero. An ordinary
    // comparison would see no difference, so the sign bit is checked.
    AudioStreamBasicDescription negativeZero = StreamFormat(0.0, 0, 0, 0, 0, 0, 0, 0);
    CAStreamBasicDescription::FillOutFormat(negativeZero, StreamFormat(-0.0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(std::signbit(negativeZero.mSampleRate)) << "template's value is copied as it is";
}

// The result follows from a single test that the rate is at least 0. Negative zero and infinity
// pass it; NaN fails because any ordered comparison with it is false, whatever its sign.
TEST(CAStreamBasicDescription, SanityCheck)
{
    struct Row {
        double rate;
        bool sane;
    } rows[] = {
        {0.0, true},     {-0.0, true},
        {44100.0, true}, {std::numeric_limits<double>::infinity(), true},
        {-1.0, false},   {-std::numeric_limits<double>::denorm_min(), false},
        {kNaN, false},   {-kNaN, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rate);
        // No other field counts.
        EXPECT_EQ(SanityCheck(StreamFormat(row.rate, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, 0, 0)), row.sane);
        EXPECT_EQ(SanityCheck(StreamFormat(row.rate, kLpcm, 12, 4, 1, 4, 2, 16)), row.sane);
    }
}

// The word size is bytes per frame divided by the channels that share a frame: 8 / 2 gives 4. Flag
// 0x20 makes that divisor 1, giving 8, but only for linear PCM, as the same bit means something
// else in other formats. Packedness is significant when the word size times 8 differs from the
// bits per channel: 4 bytes make 32 bits, which is not 24.
TEST(CAStreamBasicDescription, SampleWordSizeAndPackedness)
{
    struct Row {
        const char* what;
        AudioStreamBasicDescription d;
        UInt32 wordSize;
        bool significant;
    } rows[] = {
        {"interleaved lpcm 8/2", StreamFormat(0, kLpcm, 0, 0, 0, 8, 2, 32), 4, false},
        {"non-interleaved lpcm 8/2", StreamFormat(0, kLpcm, 0x20, 0, 0, 8, 2, 32), 8, true},
        {"non-interleaved lpcm 8/0", StreamFormat(0, kLpcm, 0x20, 0, 0, 8, 0, 64), 8, false},
        {"bit 0x20 outside lpcm", StreamFormat(0, kAac, 0x20, 0, 0, 8, 2, 0), 4, true},
        {"bit 0x20 outside lpcm, no channels", StreamFormat(0, kAac, 0x20, 0, 0, 8, 0, 0), 0, false},
        {"remainder dropped", StreamFormat(0, kLpcm, 0, 0, 0, 6, 4, 8), 1, false},
        {"interleaved lpcm 0 channels", StreamFormat(0, kLpcm, 0, 0, 0, 8, 0, 0), 0, false},
        {"24 bits in 4 bytes", StreamFormat(0, kLpcm, 0x4, 0, 0, 8, 2, 24), 4, true},
        {"16 bits in 2 bytes", StreamFormat(0, kLpcm, 0xC, 0, 0, 4, 2, 16), 2, false},
        {"0 bytes per frame, 16 bits", StreamFormat(0, kLpcm, 0xC, 0, 0, 0, 2, 16), 0, true},
        {"0 bytes per frame, 0 bits", StreamFormat(0, kLpcm, 0xC, 0, 0, 0, 2, 0), 0, false},
        {"0 bytes per frame non-interleaved", StreamFormat(0, kLpcm, 0x20, 0, 0, 0, 2, 0), 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const CAStreamBasicDescription d = AsClass(row.d);
        EXPECT_EQ(d.SampleWordSize(), row.wordSize);
        EXPECT_EQ(d.PackednessIsSignificant(), row.significant);
    }
}

// A zero on either side matches anything, so this relation isn't transitive: 44100 and 48000 both
// equal 0 but not each other. For linear PCM, flags that make no difference are dropped first:
// high alignment when packed, byte order for packed samples of 8 bits or fewer, non-interleaving
// for mono, and the 0x80000000 marker. Float counts as signed. Each side is reduced using its own
// bits and channels, not the other's.
TEST(CAStreamBasicDescription, EqualityWithWildcards)
{
    struct Row {
        const char* what;
        AudioStreamBasicDescription x;
        AudioStreamBasicDescription y;
        bool equal;
    } rows[] = {
        {"all zero", StreamFormat(0, 0, 0, 0, 0, 0, 0, 0), StreamFormat(0, 0, 0, 0, 0, 0, 0, 0), true},
        {"zero rate matches", Pcm(0.0, 0xC, 16, 2, 4), Pcm(44100.0, 0xC, 16, 2, 4), true},
        {"negative zero rate matches", Pcm(-0.0, 0xC, 16, 2, 4), Pcm(44100.0, 0xC, 16, 2, 4), true},
        {"rates differ", Pcm(48000.0, 0xC, 16, 2, 4), Pcm(44100.0, 0xC, 16, 2, 4), false},
        {"NaN against NaN", Pcm(kNaN, 0xC, 16, 2, 4), Pcm(kNaN, 0xC, 16, 2, 4), false},
        {"NaN against 0", Pcm(kNaN, 0xC, 16, 2, 4), Pcm(0.0, 0xC, 16, 2, 4), true},
        {"NaN against a rate", Pcm(kNaN, 0xC, 16, 2, 4), Pcm(44100.0, 0xC, 16, 2, 4), false},
        {"aligned high ignored when packed", Pcm(44100, 0xC, 16, 2, 4), Pcm(44100, 0x1C, 16, 2, 4), true},
        {"packed against unpacked", Pcm(44100, 0xC, 16, 2, 4), Pcm(44100, 0x14, 16, 2, 4), false},
        {"unpacked alignment counts", Pcm(44100, 0x4, 24, 2, 8), Pcm(44100, 0x14, 24, 2, 8), false},
        {"big-endian counts at 16 bits", Pcm(44100, 0xE, 16, 2, 4), Pcm(44100, 0xC, 16, 2, 4), false},
        {"float is signed", Pcm(44100, 0x9, 32, 2, 8), Pcm(44100, 0xD, 32, 2, 8), true},
        {"unpacked float is signed", Pcm(44100, 0x1, 32, 2, 8), Pcm(44100, 0x5, 32, 2, 8), true},
        {"float against integer", Pcm(44100, 0x9, 32, 2, 8), Pcm(44100, 0xC, 32, 2, 8), false},
        {"sign counts for integers", Pcm(44100, 0xC, 16, 2, 4), Pcm(44100, 0x8, 16, 2, 4), false},
        {"packed byte has no order", Pcm(8000, 0xA, 8, 1, 1), Pcm(8000, 0x8, 8, 1, 1), true},
        {"packed byte order per side, bits 0", Pcm(8000, 0xA, 0, 1, 1), Pcm(8000, 0x8, 16, 1, 1), true},
        {"unpacked byte keeps its order", Pcm(8000, 0x6, 8, 1, 2), Pcm(8000, 0x4, 8, 1, 2), false},
        {"byte order kept on the 16-bit side", Pcm(8000, 0x8, 0, 1, 1), Pcm(8000, 0xA, 16, 1, 1), false},
        {"packed, bits unspecified, no order", Pcm(8000, 0xA, 0, 1, 0), Pcm(8000, 0x8, 0, 1, 0), true},
        {"non-interleaved mono", Pcm(44100, 0x2C, 16, 1, 2), Pcm(44100, 0xC, 16, 1, 2), true},
        {"non-interleaved mono against 0 channels", Pcm(44100, 0x2C, 16, 1, 2), Pcm(44100, 0xC, 16, 0, 2), true},
        {"non-interleaved stereo", Pcm(44100, 0x2C, 16, 2, 2), Pcm(44100, 0xC, 16, 2, 2), false},
        {"non-interleaved, 0 channels against stereo", Pcm(44100, 0x2C, 16, 0, 2), Pcm(44100, 0xC, 16, 2, 2), false},
        {"all-clear marker ignored for lpcm", Pcm(44100, 0x8000000C, 16, 2, 4), Pcm(44100, 0xC, 16, 2, 4), true},
        {"all-clear marker counts elsewhere", StreamFormat(44100, kAac, 0x80000001, 0, 1024, 0, 2, 0),
         StreamFormat(44100, kAac, 1, 0, 1024, 0, 2, 0), false},
        {"non-lpcm flags as a whole", StreamFormat(44100, kAlac, 1, 0, 4096, 0, 2, 0),
         StreamFormat(44100, kAlac, 2, 0, 4096, 0, 2, 0), false},
        {"non-mixable counts", Pcm(44100, 0x4C, 16, 2, 4), Pcm(44100, 0xC, 16, 2, 4), false},
        {"format 0 lets any flags match", StreamFormat(44100, 0, 0x9, 4, 1, 4, 2, 16), Pcm(44100, 0xC, 16, 2, 4), true},
        {"flags 0 match anything", Pcm(44100, 0, 16, 2, 4), Pcm(44100, 0x4C, 16, 2, 4), true},
        {"format IDs differ", StreamFormat(44100, kAac, 0, 0, 1024, 0, 2, 0),
         StreamFormat(44100, kAlac, 0, 0, 1024, 0, 2, 0), false},
        {"reserved ignored", StreamFormat(44100, kLpcm, 0xC, 4, 1, 4, 2, 16, 1),
         StreamFormat(44100, kLpcm, 0xC, 4, 1, 4, 2, 16, 2), true},
        {"bytes per packet differ", StreamFormat(44100, kLpcm, 0xC, 4, 1, 4, 2, 16),
         StreamFormat(44100, kLpcm, 0xC, 8, 1, 4, 2, 16), false},
        {"bytes per packet 0", StreamFormat(44100, kLpcm, 0xC, 0, 1, 4, 2, 16),
         StreamFormat(44100, kLpcm, 0xC, 8, 1, 4, 2, 16), true},
        {"frames per packet differ", StreamFormat(44100, kAac, 0, 0, 1024, 0, 2, 0),
         StreamFormat(44100, kAac, 0, 0, 960, 0, 2, 0), false},
        {"frames per packet 0", StreamFormat(44100, kAac, 0, 0, 0, 0, 2, 0),
         StreamFormat(44100, kAac, 0, 0, 960, 0, 2, 0), true},
        {"bytes per frame differ", Pcm(44100, 0xC, 16, 2, 4), Pcm(44100, 0xC, 16, 2, 6), false},
        {"bytes per frame 0", Pcm(44100, 0xC, 16, 2, 0), Pcm(44100, 0xC, 16, 2, 6), true},
        {"channels differ", Pcm(44100, 0xC, 16, 1, 4), Pcm(44100, 0xC, 16, 2, 4), false},
        {"channels 0", Pcm(44100, 0xC, 16, 0, 4), Pcm(44100, 0xC, 16, 2, 4), true},
        {"bits differ", Pcm(44100, 0xC, 16, 2, 4), Pcm(44100, 0xC, 24, 2, 4), false},
        {"bits 0", Pcm(44100, 0xC, 0, 2, 4), Pcm(44100, 0xC, 24, 2, 4), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.what) + ": " + Describe(row.x) + " vs " + Describe(row.y));
        // Both orders are checked because dropping flags side by side could easily make the answer
        // depend on which record comes first.
        EXPECT_EQ(row.x == row.y, row.equal);
        EXPECT_EQ(row.y == row.x, row.equal);
        // Passing true asks IsEqual for the wildcard reading, which has to agree with the
        // operator. The next line repeats the check with class objects on both sides.
        EXPECT_EQ(AsClass(row.x).IsEqual(row.y, true), row.equal);
        EXPECT_EQ(AsClass(row.y) == AsClass(row.x), row.equal);
    }
}

// The first 36 bytes are the 8-byte rate and seven 4-byte fields, which leaves out just mReserved
// at the end. Comparing bytes means zero is no wildcard, 0.0 differs from -0.0, and no flag is
// dropped. The rows built from ones change a single field each, so every compared field is shown
// to count.
TEST(CAStreamBasicDescription, StrictEqualityComparesFirst36Bytes)
{
    AudioStreamBasicDescription nanA = Pcm(kNaN, 0xC, 16, 2, 4);
    // A copy guarantees the same NaN bits on both sides, which is what makes the pair equal here
    // although the values compare unequal as doubles.
    AudioStreamBasicDescription nanB = nanA;
    struct Row {
        const char* what;
        AudioStreamBasicDescription x;
        AudioStreamBasicDescription y;
        bool equal;
    } rows[] = {
        {"all zero", StreamFormat(0, 0, 0, 0, 0, 0, 0, 0), StreamFormat(0, 0, 0, 0, 0, 0, 0, 0), true},
        {"only reserved differs", StreamFormat(44100, kLpcm, 0xC, 4, 1, 4, 2, 16, 1),
         StreamFormat(44100, kLpcm, 0xC, 4, 1, 4, 2, 16, 0xFFFFFFFF), true},
        {"0 against 44100", Pcm(0.0, 0xC, 16, 2, 4), Pcm(44100.0, 0xC, 16, 2, 4), false},
        {"0 against negative zero", Pcm(0.0, 0xC, 16, 2, 4), Pcm(-0.0, 0xC, 16, 2, 4), false},
        {"NaN with the same bits", nanA, nanB, true},
        {"format ID", StreamFormat(1, 1, 0, 0, 0, 0, 0, 0), StreamFormat(1, 2, 0, 0, 0, 0, 0, 0), false},
        {"flags beyond the wildcard rules", Pcm(44100, 0xC, 16, 2, 4), Pcm(44100, 0x1C, 16, 2, 4), false},
        {"bytes per packet", StreamFormat(1, 1, 1, 1, 1, 1, 1, 1), StreamFormat(1, 1, 1, 0, 1, 1, 1, 1), false},
        {"frames per packet", StreamFormat(1, 1, 1, 1, 1, 1, 1, 1), StreamFormat(1, 1, 1, 1, 0, 1, 1, 1), false},
        {"bytes per frame", StreamFormat(1, 1, 1, 1, 1, 1, 1, 1), StreamFormat(1, 1, 1, 1, 1, 0, 1, 1), false},
        {"channels", StreamFormat(1, 1, 1, 1, 1, 1, 1, 1), StreamFormat(1, 1, 1, 1, 1, 1, 0, 1), false},
        {"bits", StreamFormat(1, 1, 1, 1, 1, 1, 1, 1), StreamFormat(1, 1, 1, 1, 1, 1, 1, 0), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.what) + ": " + Describe(row.x) + " vs " + Describe(row.y));
        EXPECT_EQ(AsClass(row.x).IsEqual(row.y, false), row.equal);
        EXPECT_EQ(AsClass(row.y).IsEqual(row.x, false), row.equal);
    }
    // The same pair fails in the table above, which shows that the two readings really differ and
    // that the operator uses the wildcard one.
    EXPECT_TRUE(Pcm(0.0, 0xC, 16, 2, 4) == Pcm(44100.0, 0xC, 16, 2, 4));
}

// Keys are tried in order: format ID with linear PCM first, then for linear PCM mixable before
// non-mixable and integer before float, then bits, rate and channels. A key decides only when both
// sides are non-zero and differ. A NaN rate does differ, so it ends the search with false both
// ways and the channels are never reached. Several rows set later keys against earlier ones: 16
// bits at 48000 Hz sorts before 24 bits at 44100 Hz.
TEST(CAStreamBasicDescription, SortOrder)
{
    struct Row {
        const char* what;
        AudioStreamBasicDescription x;
        AudioStreamBasicDescription y;
        // Both results are stored because false one way doesn't imply true the other. Two falses
        // mean a tie, which need not mean equal records: different bytes per frame or byte order
        // also tie.
        bool xBeforeY;
        bool yBeforeX;
    } rows[] = {
        {"all zero", StreamFormat(0, 0, 0, 0, 0, 0, 0, 0), StreamFormat(0, 0, 0, 0, 0, 0, 0, 0), false, false},
        {"identical", Pcm(44100, 0xC, 16, 2, 4), Pcm(44100, 0xC, 16, 2, 4), false, false},
        {"lpcm before aac", Pcm(44100, 0xC, 16, 2, 4), StreamFormat(44100, kAac, 0, 0, 1024, 0, 2, 0), true, false},
        {"lpcm before a smaller code", Pcm(96000, 0x9, 32, 8, 32),
         StreamFormat(8000, MakeFourCC(".mp3"), 0, 0, 1152, 0, 1, 0), true, false},
        {"aac before alac", StreamFormat(48000, kAac, 0, 0, 1024, 0, 2, 0),
         StreamFormat(44100, kAlac, 1, 0, 4096, 0, 1, 16), true, false},
        {"codes as unsigned bytes", StreamFormat(0, MakeFourCC("abcd"), 0, 0, 0, 0, 0, 0),
         StreamFormat(0, 0xE2000000u, 0, 0, 0, 0, 0, 0), true, false},
        {"mixable before non-mixable", Pcm(44100, 0xC, 32, 2, 8), Pcm(44100, 0x48, 8, 2, 2), true, false},
        {"mixable float before non-mixable integer", Pcm(44100, 0x9, 32, 2, 8), Pcm(44100, 0x4C, 16, 2, 4), true,
         false},
        {"integer before float", Pcm(44100, 0xC, 32, 2, 8), Pcm(44100, 0x9, 16, 2, 4), true, false},
        {"fewer bits first", Pcm(48000, 0xC, 16, 2, 4), Pcm(44100, 0xC, 24, 2, 6), true, false},
        {"lower rate first", Pcm(44100, 0xC, 16, 2, 4), Pcm(48000, 0xC, 16, 1, 2), true, false},
        {"fewer channels first", Pcm(44100, 0xC, 16, 1, 2), Pcm(44100, 0xC, 16, 2, 4), true, false},
        {"format 0 against non-mixable", StreamFormat(44100, 0, 0, 4, 1, 4, 2, 16), Pcm(44100, 0x4C, 16, 2, 4), false,
         false},
        {"format 0 skips kind, bits decide", StreamFormat(44100, 0, 0x40, 0, 0, 0, 2, 16), Pcm(44100, 0x9, 32, 2, 8),
         true, false},
        {"zero bits skip to rate", Pcm(44100, 0xC, 0, 2, 4), Pcm(48000, 0xC, 16, 2, 4), true, false},
        {"zero rate skips to channels", Pcm(0, 0xC, 16, 2, 4), Pcm(48000, 0xC, 16, 1, 4), false, true},
        {"NaN rate decides false", Pcm(kNaN, 0xC, 16, 1, 4), Pcm(48000, 0xC, 16, 2, 4), false, false},
        {"zero channels", Pcm(44100, 0xC, 16, 0, 4), Pcm(44100, 0xC, 16, 2, 4), false, false},
        {"other flags are no key", Pcm(44100, 0xE, 16, 2, 4), Pcm(44100, 0x4, 16, 2, 8), false, false},
        {"non-lpcm flags are no key", StreamFormat(44100, kAac, 1, 0, 1024, 0, 2, 0),
         StreamFormat(44100, kAac, 0x40, 0, 1024, 0, 2, 0), false, false},
        {"packet fields are no key", StreamFormat(44100, kAac, 0, 0, 1024, 0, 2, 0),
         StreamFormat(44100, kAac, 0, 7, 960, 3, 2, 0), false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.what) + ": " + Describe(row.x) + " vs " + Describe(row.y));
        EXPECT_EQ(row.x < row.y, row.xBeforeY);
        EXPECT_EQ(row.y < row.x, row.yBeforeX);
    }
}

// Linear PCM names are put together from the flags and sizes, and big-endian order is the only one
// spelled out. Unpacked rows add the alignment and the storage word: flags 0x16 with 24 bits and 8
// bytes for 2 channels give 8 / 2 = 4 bytes, hence "High SInt24/SInt32". Rows with the packed flag
// 0x8 leave that part out. Numbers print as signed, so 0xFFFFFFFF reads -1. Other formats give
// their code's four characters, except the two AC-3 codes.
TEST(CAStreamBasicDescription, SimpleNames)
{
    struct Row {
        AudioStreamBasicDescription d;
        bool abbreviate;
        const char* name;
    } rows[] = {
        {Pcm(0, 0x16, 24, 2, 8), true, "Mixable 2 Ch Big Endian High SInt24/SInt32"},
        {Pcm(0, 0xE, 16, 2, 4), true, "Mixable 2 Ch Big Endian SInt16"},
        {Pcm(0, 0x4, 24, 2, 8), true, "Mixable 2 Ch Low SInt24/SInt32"},
        {Pcm(0, 0x9, 32, 2, 8), true, "Mixable 2 Ch Float32"},
        {Pcm(0, 0x16, 24, 2, 8), false, "Mixable 2 Channel 24 Bit Big Endian Signed Integer Aligned High in 32 Bits"},
        {Pcm(0, 0xE, 16, 2, 4), false, "Mixable 2 Channel 16 Bit Big Endian Signed Integer"},
        {Pcm(0, 0x44, 20, 1, 4), false, "Unmixable 1 Channel 20 Bit Signed Integer Aligned Low in 32 Bits"},
        {Pcm(0, 0x9, 32, 2, 8), false, "Mixable 2 Channel 32 Bit Floating Point"},
        {Pcm(0, 0xC, 16, 2, 4), false, "Mixable 2 Channel 16 Bit Signed Integer"},
        {Pcm(0, 0xC, 16, 2, 4), true, "Mixable 2 Ch SInt16"},
        {Pcm(0, 0x8, 8, 1, 1), true, "Mixable 1 Ch UInt8"},
        {Pcm(0, 0x8, 8, 1, 1), false, "Mixable 1 Channel 8 Bit Unsigned Integer"},
        {Pcm(0, 0x1, 32, 1, 8), true, "Mixable 1 Ch Low Float32/Float64"},
        {Pcm(0, 0x49, 64, 6, 48), true, "Unmixable 6 Ch Float64"},
        {Pcm(0, 0x4D, 32, 2, 8), false, "Unmixable 2 Channel 32 Bit Floating Point"},
        {Pcm(0, 0x12, 12, 1, 2), false, "Mixable 1 Channel 12 Bit Big Endian Unsigned Integer Aligned High in 16 Bits"},
        {Pcm(0, 0x24, 24, 2, 4), false, "Mixable 2 Channel 24 Bit Signed Integer Aligned Low in 32 Bits"},
        {Pcm(0, 0x4, 24, 0, 8), true, "Mixable 0 Ch Low SInt24/SInt0"},
        {Pcm(0, 0x6, 24, 2, 8), true, "Mixable 2 Ch Big Endian Low SInt24/SInt32"},
        {Pcm(0, 0x1C, 24, 2, 6), true, "Mixable 2 Ch SInt24"},
        {Pcm(0, 0x1E, 24, 2, 6), false, "Mixable 2 Channel 24 Bit Big Endian Signed Integer"},
        {Pcm(0, 0xC, 0xFFFFFFFF, 0xFFFFFFFF, 4), true, "Mixable -1 Ch SInt-1"},
        {StreamFormat(0, kAc3, 0, 0, 1536, 0, 6, 0), false, "AC-3"},
        {StreamFormat(0, kAc3, 0, 0, 1536, 0, 6, 0), true, "AC-3"},
        {StreamFormat(0, kCac3, 0, 0, 1536, 0, 2, 16), false, "AC-3 for SPDIF"},
        {StreamFormat(0, kCac3, 0, 0, 1536, 0, 2, 16), true, "AC-3 for SPDIF"},
        {StreamFormat(0, kAac, 0, 0, 1024, 0, 2, 0), false, "aac "},
        {StreamFormat(0, kAac, 0, 0, 1024, 0, 2, 0), true, "aac "},
        {StreamFormat(0, kAlac, 1, 0, 4096, 0, 2, 0), true, "alac"},
        {StreamFormat(0, 0, 0x9, 0, 0, 0, 0, 0), false, ""},
        {StreamFormat(0, MakeFourCC("ab\0d"), 0, 0, 0, 0, 0, 0), true, "ab"},
        {StreamFormat(0, 0x7F01FF41u, 0, 0, 0, 0, 0, 0), true,
         "\x7f\x01\xff"
         "A"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Describe(row.d) + (row.abbreviate ? " abbreviated" : " full"));
        // The expected name is a C string, so the comparison also fails if extra characters follow
        // the right text.
        EXPECT_EQ(SimpleName(row.d, row.abbreviate), row.name);
        EXPECT_EQ(SimpleName(AsClass(row.d), row.abbreviate), row.name);
    }
}

TEST(CAStreamBasicDescription, LongestSimpleNameFitsItsBuffer)
{
    // Every number at its widest as signed decimal: channels and bits
    // 0x80000000, word size 0x10000000 bytes (non-interleaved).
    const AudioStreamBasicDescription d = StreamFormat(0, kLpcm, 0x72, 0, 0, 0x10000000, 0x80000000, 0x80000000);
    // Flags 0x72 choose the longest wording: non-mixable, non-interleaved, high-aligned and
    // big-endian, with both float and signed clear because "Unsigned Integer" is longer than
    // "Floating Point". The word size of 0x10000000 bytes times 8 is 0x80000000 bits, which prints
    // as -2147483648.
    const std::string expected =
        "Unmixable -2147483648 Channel -2147483648 Bit Big Endian Unsigned Integer Aligned High in "
        "-2147483648 Bits";
    // Pins the length so that a change in wording makes someone look at the buffer size again: 106
    // characters and the terminator need 107 bytes.
    ASSERT_EQ(expected.size(), 106u);
    // Exactly the documented size on the heap, so that an overrun is caught
    // by the sanitizer build.
    std::unique_ptr<char[]> name(new char[CAStreamBasicDescription::kSimpleNameBufferSize]);
    CAStreamBasicDescription::GetSimpleName(d, name.get(), false);
    EXPECT_EQ(std::string(name.get()), expected);
}

// The line has a channel field at least 2 wide and a rate rounded to whole hertz at least 6 wide,
// both of which grow when needed. For linear PCM the byte order appears only when a sample takes
// more than 1 byte, and the packing only when the word size is non-zero and its bits differ from
// the sample's. Thus 20 bits in 8 / 2 = 4 bytes print as "packed in 4 bytes". ALAC flags 1 to 4
// stand for 16, 20, 24 and 32 bits.
TEST(CAStreamBasicDescription, PrintedLines)
{
    struct Row {
        AudioStreamBasicDescription d;
        const char* line;
    } rows[] = {
        {Pcm(44100, 0xC, 16, 2, 4),
         "AudioStreamBasicDescription:  2 ch,  44100 Hz, 'lpcm' (0x0000000C) 16-bit little-endian signed integer\n"},
        {Pcm(44100, 0xE, 16, 2, 4),
         "AudioStreamBasicDescription:  2 ch,  44100 Hz, 'lpcm' (0x0000000E) 16-bit big-endian signed integer\n"},
        {Pcm(48000, 0x14, 24, 2, 8),
         "AudioStreamBasicDescription:  2 ch,  48000 Hz, 'lpcm' (0x00000014) 24-bit little-endian signed integer, "
         "unpacked in 4 bytes high-aligned\n"},
        {Pcm(44100, 0x29, 32, 2, 4),
         "AudioStreamBasicDescription:  2 ch,  44100 Hz, 'lpcm' (0x00000029) 32-bit little-endian float, "
         "deinterleaved\n"},
        {Pcm(8000, 0x8, 8, 1, 1),
         "AudioStreamBasicDescription:  1 ch,   8000 Hz, 'lpcm' (0x00000008) 8-bit unsigned integer\n"},
        {StreamFormat(44100, kAlac, 1, 0, 4096, 0, 2, 0),
         "AudioStreamBasicDescription:  2 ch,  44100 Hz, 'alac' (0x00000001) from 16-bit source, 4096 frames/packet\n"},
        {StreamFormat(44100, kAac, 0, 0, 1024, 0, 2, 0),
         "AudioStreamBasicDescription:  2 ch,  44100 Hz, 'aac ' (0x00000000) 0 bits/channel, 0 bytes/packet, 1024 "
         "frames/packet, 0 bytes/frame\n"},
        {StreamFormat(0, 0, 0, 0, 0, 0, 0, 0),
         "AudioStreamBasicDescription:  0 ch,      0 Hz, '    ' (0x00000000) 0 bits/channel, 0 bytes/packet, 0 "
         "frames/packet, 0 bytes/frame\n"},
        {StreamFormat(22050, MakeFourCC("a\0bc"), 0x80000001, 1, 2, 3, 1, 4),
         "AudioStreamBasicDescription:  1 ch,  22050 Hz, 'a   ' (0x80000001) 4 bits/channel, 1 bytes/packet, 2 "
         "frames/packet, 3 bytes/frame\n"},
        {StreamFormat(8000, MakeFourCC("ulaw"), 0, 1, 1, 1, 1, 8),
         "AudioStreamBasicDescription:  1 ch,   8000 Hz, 'ulaw' (0x00000000) 8 bits/channel, 1 bytes/packet, 1 "
         "frames/packet, 1 bytes/frame\n"},
        {Pcm(44100, 0xC, 16, 2, 0),
         "AudioStreamBasicDescription:  2 ch,  44100 Hz, 'lpcm' (0x0000000C) 16-bit signed integer\n"},
        {Pcm(8000, 0xA, 8, 1, 1),
         "AudioStreamBasicDescription:  1 ch,   8000 Hz, 'lpcm' (0x0000000A) 8-bit unsigned integer\n"},
        {Pcm(8000, 0x16, 4, 1, 1),
         "AudioStreamBasicDescription:  1 ch,   8000 Hz, 'lpcm' (0x00000016) 4-bit signed integer, unpacked in 1 "
         "bytes high-aligned\n"},
        {Pcm(44100, 0x2C, 16, 2, 0),
         "AudioStreamBasicDescription:  2 ch,  44100 Hz, 'lpcm' (0x0000002C) 16-bit signed integer, deinterleaved\n"},
        {Pcm(48000, 0x24, 24, 2, 4),
         "AudioStreamBasicDescription:  2 ch,  48000 Hz, 'lpcm' (0x00000024) 24-bit little-endian signed integer, "
         "unpacked in 4 bytes low-aligned, deinterleaved\n"},
        {Pcm(48000, 0x1C, 20, 2, 8),
         "AudioStreamBasicDescription:  2 ch,  48000 Hz, 'lpcm' (0x0000001C) 20-bit little-endian signed integer, "
         "packed in 4 bytes high-aligned\n"},
        {Pcm(96000, 0x4B, 64, 1, 8),
         "AudioStreamBasicDescription:  1 ch,  96000 Hz, 'lpcm' (0x0000004B) 64-bit big-endian float\n"},
        {Pcm(192000, 0x8000000C, 16, 128, 256),
         "AudioStreamBasicDescription: 128 ch, 192000 Hz, 'lpcm' (0x8000000C) 16-bit little-endian signed integer\n"},
        {Pcm(1234567.6, 0x0, 16, 2, 4),
         "AudioStreamBasicDescription:  2 ch, 1234568 Hz, 'lpcm' (0x00000000) 16-bit little-endian unsigned "
         "integer\n"},
        {Pcm(44100, 0x4, 24, 0, 8),
         "AudioStreamBasicDescription:  0 ch,  44100 Hz, 'lpcm' (0x00000004) 24-bit signed integer\n"},
        {StreamFormat(44100, kAlac, 2, 0, 4096, 0, 2, 0),
         "AudioStreamBasicDescription:  2 ch,  44100 Hz, 'alac' (0x00000002) from 20-bit source, 4096 frames/packet\n"},
        {StreamFormat(44100, kAlac, 3, 0, 4096, 0, 2, 0),
         "AudioStreamBasicDescription:  2 ch,  44100 Hz, 'alac' (0x00000003) from 24-bit source, 4096 frames/packet\n"},
        {StreamFormat(44100, kAlac, 4, 0, 4096, 0, 2, 0),
         "AudioStreamBasicDescription:  2 ch,  44100 Hz, 'alac' (0x00000004) from 32-bit source, 4096 frames/packet\n"},
        {StreamFormat(44100, kAlac, 0, 0, 4096, 0, 2, 0),
         "AudioStreamBasicDescription:  2 ch,  44100 Hz, 'alac' (0x00000000) from UNKNOWN source bit depth, 4096 "
         "frames/packet\n"},
        {StreamFormat(44100, kAlac, 5, 0, 352, 0, 1, 0),
         "AudioStreamBasicDescription:  1 ch,  44100 Hz, 'alac' (0x00000005) from UNKNOWN source bit depth, 352 "
         "frames/packet\n"},
        {StreamFormat(48000, kAc3, 0, 0, 1536, 0, 6, 0),
         "AudioStreamBasicDescription:  6 ch,  48000 Hz, 'ac-3' (0x00000000) 0 bits/channel, 0 bytes/packet, 1536 "
         "frames/packet, 0 bytes/frame\n"},
        {StreamFormat(44100, kAac, 0, 0, 1024, 0, 0xFFFFFFFF, 0xFFFFFFFE),
         "AudioStreamBasicDescription: -1 ch,  44100 Hz, 'aac ' (0x00000000) -2 bits/channel, 0 bytes/packet, 1024 "
         "frames/packet, 0 bytes/frame\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Describe(row.d));
        // PrintFormat is a member function, so the plain record goes through AsClass first. The
        // empty indent leaves the name at the very start of the expected line.
        EXPECT_EQ(PrintedLine(AsClass(row.d), "", "AudioStreamBasicDescription:"), row.line);
    }
}

// Indent and name are written one after the other with nothing between them. The two spaces before
// "2 ch" are one separator and one of padding, so they remain even when the name is empty, while a
// three-digit channel count keeps just the separator.
TEST(CAStreamBasicDescription, PrintedLineStartsWithIndentAndName)
{
    // The constructor takes the flags last, so 0xC here is signed plus packed and 16 is the bit
    // depth.
    const CAStreamBasicDescription d(44100.0, kLpcm, 4, 1, 4, 2, 16, 0xC);
    EXPECT_EQ(PrintedLine(d, "    ", "Input:"),
              "    Input:  2 ch,  44100 Hz, 'lpcm' (0x0000000C) 16-bit little-endian signed integer\n");
    EXPECT_EQ(PrintedLine(d, "", ""), "  2 ch,  44100 Hz, 'lpcm' (0x0000000C) 16-bit little-endian signed integer\n");
}

// Complements the in-memory captures with an ordinary file stream and two calls in a row, which
// shows that each call adds one complete line and leaves the stream open for the next.
TEST(CAStreamBasicDescription, PrintsToARealFile)
{
    FILE* file = tmpfile();
    // Stops the test at once, since the calls below would otherwise write to a null stream.
    ASSERT_NE(file, nullptr);
    const CAStreamBasicDescription first(44100.0, kLpcm, 4, 1, 4, 2, 16, 0xE);
    const CAStreamBasicDescription second(48000.0, kAac, 0, 1024, 0, 1, 0, 0);
    first.PrintFormat(file, "", "A:");
    second.PrintFormat(file, "\t", "B:");
    // A stream open for update must be repositioned or flushed between writing and reading. This
    // also moves back to the start, so that both lines are read.
    rewind(file);
    char buffer[512] = {};
    const size_t length = fread(buffer, 1, sizeof buffer - 1, file);
    fclose(file);
    // Using the length returned by fread compares exactly the bytes written, so a stray NUL or a
    // missing newline would show.
    EXPECT_EQ(std::string(buffer, length),
              "A:  2 ch,  44100 Hz, 'lpcm' (0x0000000E) 16-bit big-endian signed integer\n"
              "\tB:  1 ch,  48000 Hz, 'aac ' (0x00000000) 0 bits/channel, 0 bytes/packet, 1024 frames/packet, "
              "0 bytes/frame\n");
}

}  // namespace
