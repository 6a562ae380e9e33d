/*
 * Compares, orders, completes, names and prints audio stream descriptions. Zero in a field mostly
 * means unspecified: the wildcard comparison lets it match anything, the ordering skips it, and
 * FillOutFormat replaces it from a template. WordSize supplies the bytes per sample on which the
 * packing test and the descriptive texts rest. Linear PCM has branches of its own, because its
 * format flags are read bit by bit as a sample layout, while the comparison takes those of other
 * formats as a whole.
 */
#include "CAStreamBasicDescription.h"

#include <cstring>

const CAStreamBasicDescription CAStreamBasicDescription::sEmpty;

static bool IsLinearPCM(const AudioStreamBasicDescription& d) { return d.mFormatID == kAudioFormatLinearPCM; }

// The four characters of a code, most significant first, zero-terminated.
// A zero byte among them ends the text early, as C strings do.
static void FourCCToText(UInt32 code, char (&text)[5])
{
    // Shifting works on the value, so the text is the same on machines of either byte order:
    // 0x6C70636D gives "lpcm".
    text[0] = char(code >> 24);
    text[1] = char(code >> 16);
    text[2] = char(code >> 8);
    text[3] = char(code);
    text[4] = '\0';
}

// Unsigned fields print as signed decimal numbers.
static int AsInt(UInt32 value) { return static_cast<int>(value); }

// Bytes holding one channel's sample; non-interleaved linear PCM describes
// one channel per frame.
static UInt32 WordSize(const AudioStreamBasicDescription& d)
{
    // A result of 0 means that the word size is unknown; callers have to allow for it.
    if (d.mBytesPerFrame == 0)
        return 0;
    // For 16-bit stereo, interleaved data has 4 bytes per frame and 4 / 2 gives 2. Non-interleaved
    // data already states 2 bytes per frame, and dividing again would give 1.
    if (IsLinearPCM(d) && (d.mFormatFlags & kAudioFormatFlagIsNonInterleaved))
        return d.mBytesPerFrame;
    // Guards the division below.
    if (d.mChannelsPerFrame == 0)
        return 0;
    return d.mBytesPerFrame / d.mChannelsPerFrame;
}

// A zero field matches anything.
static bool FieldsMatch(UInt32 x, UInt32 y) { return x == 0 || y == 0 || x == y; }

// Expects two linear PCM descriptions with non-zero flags, which operator== makes sure of. Bits
// that make no difference to the samples are cleared first, and whatever is left has to be
// identical.
static bool LinearPCMFlagsMatch(const AudioStreamBasicDescription& x, const AudioStreamBasicDescription& y)
{
    // The all-clear bit says that no flag is set on purpose, as plain zero would mean unspecified.
    // It describes no layout itself, so it is taken out before comparing.
    UInt32 xFlags = x.mFormatFlags & ~UInt32(kAudioFormatFlagsAreAllClear);
    UInt32 yFlags = y.mFormatFlags & ~UInt32(kAudioFormatFlagsAreAllClear);

    // Where the bits fill the word, the alignment says nothing.
    if ((xFlags & kAudioFormatFlagIsPacked) && (yFlags & kAudioFormatFlagIsPacked)) {
        xFlags &= ~UInt32(kAudioFormatFlagIsAlignedHigh);
        yFlags &= ~UInt32(kAudioFormatFlagIsAlignedHigh);
    }
    // Floats are signed by nature.
    if ((xFlags & kAudioFormatFlagIsFloat) && (yFlags & kAudioFormatFlagIsFloat)) {
        xFlags &= ~UInt32(kAudioFormatFlagIsSignedInteger);
        yFlags &= ~UInt32(kAudioFormatFlagIsSignedInteger);
    }
    // One packed byte has no byte order.
    if (x.mBitsPerChannel <= 8 && (xFlags & kAudioFormatFlagIsPacked))
        xFlags &= ~UInt32(kAudioFormatFlagIsBigEndian);
    // Unlike the rules above, this one is applied to each side alone: an 8-bit packed format
    // flagged big-endian equals one without the flag.
    if (y.mBitsPerChannel <= 8 && (yFlags & kAudioFormatFlagIsPacked))
        yFlags &= ~UInt32(kAudioFormatFlagIsBigEndian);
    // A single channel reads the same interleaved or not.
    if (x.mChannelsPerFrame <= 1 && y.mChannelsPerFrame <= 1) {
        // The test admits a channel count of 0, unspecified, as well as 1.
        xFlags &= ~UInt32(kAudioFormatFlagIsNonInterleaved);
        yFlags &= ~UInt32(kAudioFormatFlagIsNonInterleaved);
    }
    return xFlags == yFlags;
}

// outName must have room for kSimpleNameBufferSize bytes; snprintf cuts longer names to fit.
static void GetLinearPCMName(const AudioStreamBasicDescription& d, char* outName, bool abbreviate)
{
    const UInt32 flags = d.mFormatFlags;
    const char* mixability = (flags & kAudioFormatFlagIsNonMixable) ? "Unmixable" : "Mixable";
    // Null here or in alignment means that the word is left out of the name, and the two together
    // select one of four layouts below. Little-endian data is therefore not labelled as such.
    const char* endianness = (flags & kAudioFormatFlagIsBigEndian) ? "Big Endian" : nullptr;
    const char* kind;
    if (flags & kAudioFormatFlagIsFloat)
        kind = abbreviate ? "Float" : "Floating Point";
    else if (flags & kAudioFormatFlagIsSignedInteger)
        kind = abbreviate ? "SInt" : "Signed Integer";
    else
        kind = abbreviate ? "UInt" : "Unsigned Integer";
    const char* alignment = nullptr;
    // Alignment is named only for unpacked samples, where it tells at which end of the word the
    // bits sit.
    if (!(flags & kAudioFormatFlagIsPacked))
        alignment = (flags & kAudioFormatFlagIsAlignedHigh) ? "High" : "Low";

    const int channels = AsInt(d.mChannelsPerFrame);
    const int bits = AsInt(d.mBitsPerChannel);
    // The size of the container in bits, used only by the layouts with an alignment. For 24 bits
    // in a 4-byte word it is 32.
    const int wordBits = AsInt(8 * WordSize(d));
    const size_t size = CAStreamBasicDescription::kSimpleNameBufferSize;

    // Packed 16-bit signed stereo reads "Mixable 2 Ch SInt16". With 24 low-aligned bits in 4 bytes
    // it reads "Mixable 2 Ch Low SInt24/SInt32".
    if (abbreviate) {
        if (endianness && alignment)
            snprintf(outName, size, "%s %d Ch %s %s %s%d/%s%d", mixability, channels, endianness, alignment, kind, bits,
                     kind, wordBits);
        else if (endianness)
            snprintf(outName, size, "%s %d Ch %s %s%d", mixability, channels, endianness, kind, bits);
        else if (alignment)
            snprintf(outName, size, "%s %d Ch %s %s%d/%s%d", mixability, channels, alignment, kind, bits, kind,
                     wordBits);
        else
            snprintf(outName, size, "%s %d Ch %s%d", mixability, channels, kind, bits);
    } else {
        // The same two formats read "Mixable 2 Channel 16 Bit Signed Integer" and "Mixable 2
        // Channel 24 Bit Signed Integer Aligned Low in 32 Bits".
        if (endianness && alignment)
            snprintf(outName, size, "%s %d Channel %d Bit %s %s Aligned %s in %d Bits", mixability, channels, bits,
                     endianness, kind, alignment, wordBits);
        else if (endianness)
            snprintf(outName, size, "%s %d Channel %d Bit %s %s", mixability, channels, bits, endianness, kind);
        else if (alignment)
            snprintf(outName, size, "%s %d Channel %d Bit %s Aligned %s in %d Bits", mixability, channels, bits, kind,
                     alignment, wordBits);
        else
            snprintf(outName, size, "%s %d Channel %d Bit %s", mixability, channels, bits, kind);
    }
}

static void PrintLinearPCMTail(const CAStreamBasicDescription& d, FILE* file)
{
    const UInt32 flags = d.mFormatFlags;
    const UInt32 wordSize = d.SampleWordSize();

    const char* endianness = "";
    // Byte order means nothing for one-byte samples, nor when the word size is unknown.
    if (wordSize > 1)
        endianness = (flags & kAudioFormatFlagIsBigEndian) ? " big-endian" : " little-endian";

    const char* kind;
    const char* sign;
    if (flags & kAudioFormatFlagIsFloat) {
        kind = "float";
        sign = "";
    } else {
        kind = "integer";
        sign = (flags & kAudioFormatFlagIsSignedInteger) ? " signed" : " unsigned";
    }

    // Wide enough for any word size printed as a signed decimal.
    char packedness[40] = "";
    const char* alignment = "";
    // An unknown word size of 0 differs from any non-zero depth and would count as significant, so
    // it is ruled out first. Packing and alignment are always set together here.
    if (wordSize > 0 && d.PackednessIsSignificant()) {
        snprintf(packedness, sizeof packedness,
                 (flags & kAudioFormatFlagIsPacked) ? "packed in %d bytes" : "unpacked in %d bytes", AsInt(wordSize));
        alignment = (flags & kAudioFormatFlagIsAlignedHigh) ? " high-aligned" : " low-aligned";
    }
    const char* joiner = (packedness[0] || alignment[0]) ? ", " : "";
    const char* interleaving = (flags & kAudioFormatFlagIsNonInterleaved) ? ", deinterleaved" : "";

    // 24 signed bits in a 4-byte word print as "24-bit little-endian signed integer, unpacked in 4
    // bytes low-aligned"; 16 bits in 2 bytes stop after "integer".
    fprintf(file, "%d-bit%s%s %s%s%s%s%s\n", AsInt(d.mBitsPerChannel), endianness, sign, kind, joiner, packedness,
            alignment, interleaving);
}

static void PrintALACTail(const CAStreamBasicDescription& d, FILE* file)
{
    int sourceBits = 0;
    // For this format the flags are compared as one whole value that names the source depth, not
    // tested as separate bits. Any other value leaves sourceBits at 0, which prints as unknown.
    switch (d.mFormatFlags) {
    case kALACFormatFlag_16BitSourceData: sourceBits = 16; break;
    case kALACFormatFlag_20BitSourceData: sourceBits = 20; break;
    case kALACFormatFlag_24BitSourceData: sourceBits = 24; break;
    case kALACFormatFlag_32BitSourceData: sourceBits = 32; break;
    default: break;
    }
    if (sourceBits)
        fprintf(file, "from %d-bit source, ", sourceBits);
    else
        fputs("from UNKNOWN source bit depth, ", file);
    fprintf(file, "%d frames/packet\n", AsInt(d.mFramesPerPacket));
}

// Afterwards the description matches every other one under operator==, since all its fields are
// wildcards. mReserved is not touched.
void CAStreamBasicDescription::ResetFormat(AudioStreamBasicDescription& ioDescription)
{
    ioDescription.mSampleRate = 0.0;
    ioDescription.mFormatID = 0;
    ioDescription.mFormatFlags = 0;
    ioDescription.mBytesPerPacket = 0;
    ioDescription.mFramesPerPacket = 0;
    ioDescription.mBytesPerFrame = 0;
    ioDescription.mChannelsPerFrame = 0;
    ioDescription.mBitsPerChannel = 0;
}

void CAStreamBasicDescription::NormalizeLinearPCMFormat(AudioStreamBasicDescription& ioDescription)
{
    // Other formats and non-mixable linear PCM are left as they are.
    if (!IsLinearPCM(ioDescription) || (ioDescription.mFormatFlags & kAudioFormatFlagIsNonMixable))
        return;
    // Assigning the whole field also drops the integer, big-endian and non-interleaved bits.
    ioDescription.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    ioDescription.mFramesPerPacket = 1;
    ioDescription.mBitsPerChannel = 32;
    // The result is interleaved 32-bit float with one frame per packet, so stereo gets 4 * 2 = 8
    // bytes per frame and per packet. Sample rate and channel count are kept.
    ioDescription.mBytesPerFrame = 4 * ioDescription.mChannelsPerFrame;
    ioDescription.mBytesPerPacket = ioDescription.mBytesPerFrame;
}

// Each field is filled on its own and nothing is recalculated. If the description gives 16 bits
// and the template 8 bytes per frame for 32-bit stereo, the result holds both, so the caller has
// to pass parts that fit together.
void CAStreamBasicDescription::FillOutFormat(AudioStreamBasicDescription& ioDescription,
                                             const AudioStreamBasicDescription& inTemplate)
{
    if (ioDescription.mSampleRate == 0.0)
        ioDescription.mSampleRate = inTemplate.mSampleRate;
    if (ioDescription.mFormatID == 0)
        ioDescription.mFormatID = inTemplate.mFormatID;
    // Flags of 0 count as missing. A linear PCM description that really means no flags has to
    // carry kAudioFormatFlagsAreAllClear to keep the template's out.
    if (ioDescription.mFormatFlags == 0)
        ioDescription.mFormatFlags = inTemplate.mFormatFlags;
    if (ioDescription.mBytesPerPacket == 0)
        ioDescription.mBytesPerPacket = inTemplate.mBytesPerPacket;
    if (ioDescription.mFramesPerPacket == 0)
        ioDescription.mFramesPerPacket = inTemplate.mFramesPerPacket;
    if (ioDescription.mBytesPerFrame == 0)
        ioDescription.mBytesPerFrame = inTemplate.mBytesPerFrame;
    if (ioDescription.mChannelsPerFrame == 0)
        ioDescription.mChannelsPerFrame = inTemplate.mChannelsPerFrame;
    if (ioDescription.mBitsPerChannel == 0)
        ioDescription.mBitsPerChannel = inTemplate.mBitsPerChannel;
}

UInt32 CAStreamBasicDescription::SampleWordSize() const { return WordSize(*this); }

// True when the bits do not fill the word: 24 bits in 4 bytes gives 32 against 24, while 24 bits
// in 3 bytes gives 24 against 24 and false.
bool CAStreamBasicDescription::PackednessIsSignificant() const { return 8 * SampleWordSize() != mBitsPerChannel; }

bool CAStreamBasicDescription::IsEqual(const AudioStreamBasicDescription& inOther, bool inInterpretingWildcards) const
{
    if (inInterpretingWildcards)
        return *this == inOther;
    static_assert(offsetof(AudioStreamBasicDescription, mReserved) == 36, "mReserved is last");
    // The reference makes the address below that of the plain structure, which is what the offset
    // counts from.
    const AudioStreamBasicDescription& self = *this;
    // The eight fields, one of 8 bytes and seven of 4, fill the first 36 bytes without gaps. As
    // bits are compared, 0.0 differs from negative zero, and a NaN equals one with the same bits.
    return memcmp(&self, &inOther, offsetof(AudioStreamBasicDescription, mReserved)) == 0;
}

// outName must hold kSimpleNameBufferSize bytes for any format. inAbbreviate affects linear PCM
// only.
void CAStreamBasicDescription::GetSimpleName(const AudioStreamBasicDescription& inDescription, char* outName,
                                             bool inAbbreviate)
{
    switch (inDescription.mFormatID) {
    case kAudioFormat60958AC3: snprintf(outName, kSimpleNameBufferSize, "AC-3 for SPDIF"); break;
    case kAudioFormatLinearPCM: GetLinearPCMName(inDescription, outName, inAbbreviate); break;
    case kAudioFormatAC3: snprintf(outName, kSimpleNameBufferSize, "AC-3"); break;
    default: {
        char text[5];
        FourCCToText(inDescription.mFormatID, text);
        // Copies all five bytes, terminator included. A format ID of 0 gives an empty name.
        memcpy(outName, text, sizeof text);
        break;
    }
    }
}

void CAStreamBasicDescription::PrintFormat(FILE* inFile, const char* inIndent, const char* inName) const
{
    char formatID[5];
    FourCCToText(mFormatID, formatID);
    fprintf(inFile, "%s%s ", inIndent, inName);
    // The rate is rounded to whole hertz. The code is padded to four places, so a text cut short
    // by a zero byte keeps the columns aligned.
    fprintf(inFile, "%2d ch, %6.0f Hz, '%-4.4s' (0x%08X) ", AsInt(mChannelsPerFrame), mSampleRate, formatID,
            unsigned(mFormatFlags));
    // The line is still open here; each branch adds its own details and the newline.
    switch (mFormatID) {
    case kAudioFormatLinearPCM: PrintLinearPCMTail(*this, inFile); break;
    case kAudioFormatALAC: PrintALACTail(*this, inFile); break;
    default:
        fprintf(inFile, "%d bits/channel, %d bytes/packet, %d frames/packet, %d bytes/frame\n", AsInt(mBitsPerChannel),
                AsInt(mBytesPerPacket), AsInt(mFramesPerPacket), AsInt(mBytesPerFrame));
        break;
    }
}

// Tests the sample rate alone, and 0.0 passes as unspecified. The result says nothing about the
// other fields.
bool SanityCheck(const AudioStreamBasicDescription& inDescription)
{
    // False for NaN as well, which compares false with everything.
    return inDescription.mSampleRate >= 0.0;
}

// Because zero is a wildcard, this equality is not transitive: 44100 matches 0 and 0 matches
// 48000, yet 44100 does not match 48000. Code that groups or removes duplicates cannot rely on it
// as on ordinary equality.
bool operator==(const AudioStreamBasicDescription& x, const AudioStreamBasicDescription& y)
{
    // 0.0 and negative zero both compare equal to 0.0: unspecified.
    if (x.mSampleRate != 0.0 && y.mSampleRate != 0.0 && !(x.mSampleRate == y.mSampleRate))
        return false;
    if (!FieldsMatch(x.mFormatID, y.mFormatID))
        return false;
    // Flags count only when both formats are known and both sides have some set, as the meaning of
    // a bit depends on the format ID.
    if (x.mFormatID != 0 && y.mFormatID != 0 && x.mFormatFlags != 0 && y.mFormatFlags != 0) {
        // Both IDs are known and equal here.
        if (IsLinearPCM(x)) {
            if (!LinearPCMFlagsMatch(x, y))
                return false;
        } else if (x.mFormatFlags != y.mFormatFlags) {
            return false;
        }
    }
    return FieldsMatch(x.mBytesPerPacket, y.mBytesPerPacket) && FieldsMatch(x.mFramesPerPacket, y.mFramesPerPacket) &&
           FieldsMatch(x.mBytesPerFrame, y.mBytesPerFrame) && FieldsMatch(x.mChannelsPerFrame, y.mChannelsPerFrame) &&
           FieldsMatch(x.mBitsPerChannel, y.mBitsPerChannel);
}

// Sorts by format ID, then for linear PCM by mixability and integer or float, then by bit depth,
// sample rate and channel count. The first criterion that differs decides, so the order of the
// steps is the order of precedence.
bool operator<(const AudioStreamBasicDescription& x, const AudioStreamBasicDescription& y)
{
    if (x.mFormatID != 0 && y.mFormatID != 0 && x.mFormatID != y.mFormatID) {
        // Linear PCM comes before all other formats; the rest follow the numeric value of their
        // codes.
        if (IsLinearPCM(x))
            return true;
        if (IsLinearPCM(y))
            return false;
        return x.mFormatID < y.mFormatID;
    }

    // Both IDs must be linear PCM, as these bits are defined for that format. Zero flags are not
    // skipped here: they read as mixable integer.
    if (IsLinearPCM(x) && IsLinearPCM(y)) {
        const bool xMixable = !(x.mFormatFlags & kAudioFormatFlagIsNonMixable);
        const bool yMixable = !(y.mFormatFlags & kAudioFormatFlagIsNonMixable);
        // Mixable formats come first.
        if (xMixable != yMixable)
            return xMixable;
        const bool xFloat = (x.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
        const bool yFloat = (y.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
        // Integer comes before float: if only y is float, x is the smaller. This holds whatever
        // the depths, so 24-bit integer sorts before 16-bit float.
        if (xFloat != yFloat)
            return yFloat;
    }

    if (x.mBitsPerChannel != 0 && y.mBitsPerChannel != 0 && x.mBitsPerChannel != y.mBitsPerChannel)
        return x.mBitsPerChannel < y.mBitsPerChannel;

    // A NaN is specified and unequal to everything; it decides false.
    if (x.mSampleRate != 0.0 && y.mSampleRate != 0.0 && x.mSampleRate != y.mSampleRate)
        return x.mSampleRate < y.mSampleRate;

    if (x.mChannelsPerFrame != 0 && y.mChannelsPerFrame != 0 && x.mChannelsPerFrame != y.mChannelsPerFrame)
        return x.mChannelsPerFrame < y.mChannelsPerFrame;

    // Nothing told the two apart, so neither is less than the other.
    return false;
}
