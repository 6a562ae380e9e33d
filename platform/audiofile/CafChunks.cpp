/*
 * Translates between stream description records and the big-endian bytes of a CAF description, and
 * builds chunk headers and the channel layout chunk. Creating a file runs a format through
 * CafCheckWritableFormat, then CafEncodeDescription, then CafDecodeDescription, so the record kept
 * is the one a reader would derive from the stored bytes. Opening a file uses the decoder alone.
 * The functions share no state, and those that take raw byte pointers get no length, so the caller
 * must provide the full size.
 */
#include "audiofile/CafChunks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

UInt64 DoubleBits(Float64 value)
{
    UInt64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Any 64-bit pattern is accepted, NaN and infinities included, so a rate read from a file needs
// IsUsableRate afterwards.
Float64 BitsDouble(UInt64 bits)
{
    Float64 value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool IsUsableRate(Float64 rate) { return std::isfinite(rate) && rate > 0.0; }

// Readers allocate buffers of packets; no real stream of constant-size
// packets comes near this.
constexpr UInt32 kMaxConstantPacketSize = 1u << 20;

}  // namespace

// Fills 12 bytes at p. size counts the body without this header; -1, the size not yet known,
// becomes eight 0xFF bytes.
void CafPutChunkHeader(UInt8* p, UInt32 type, SInt64 size)
{
    PutBigEndian32(p, type);
    PutBigEndian64(p + 4, UInt64(size));
}

void CafEncodeDescription(const AudioStreamBasicDescription& format, UInt8* out)
{
    UInt32 flags = format.mFormatFlags;
    if (format.mFormatID == kAudioFormatLinearPCM) {
        // CAF has its own flag bits for PCM, so the record's are translated, not copied; other
        // formats keep theirs as they are. Signedness and packing are not stored, and the decoder
        // infers them.
        flags = 0;
        if (format.mFormatFlags & kAudioFormatFlagIsFloat)
            flags |= kCafLinearPCMFlagIsFloat;
        if (!(format.mFormatFlags & kAudioFormatFlagIsBigEndian))
            flags |= kCafLinearPCMFlagIsLittleEndian;
    }
    PutBigEndian64(out, DoubleBits(format.mSampleRate));
    PutBigEndian32(out + 8, format.mFormatID);
    PutBigEndian32(out + 12, flags);
    PutBigEndian32(out + 16, format.mBytesPerPacket);
    PutBigEndian32(out + 20, format.mFramesPerPacket);
    PutBigEndian32(out + 24, format.mChannelsPerFrame);
    PutBigEndian32(out + 28, format.mBitsPerChannel);
}

OSStatus CafDecodeDescription(const UInt8* body, AudioStreamBasicDescription* format)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = BitsDouble(GetBigEndian64(body));
    f.mFormatID = GetBigEndian32(body + 8);
    const UInt32 cafFlags = GetBigEndian32(body + 12);
    f.mBytesPerPacket = GetBigEndian32(body + 16);
    f.mFramesPerPacket = GetBigEndian32(body + 20);
    f.mChannelsPerFrame = GetBigEndian32(body + 24);
    f.mBitsPerChannel = GetBigEndian32(body + 28);

    // Zero bytes per packet passes here, as it marks packets of varying size; only the PCM branch
    // refuses it.
    if (!IsUsableRate(f.mSampleRate) || f.mFormatID == 0 || f.mChannelsPerFrame == 0 ||
        f.mBytesPerPacket > kMaxConstantPacketSize)
        return kPlatformBadFileData;

    if (f.mFormatID == kAudioFormatLinearPCM) {
        if (f.mFramesPerPacket != 1 || f.mBytesPerPacket == 0 || f.mBytesPerPacket % f.mChannelsPerFrame != 0)
            return kPlatformBadFileData;
        const UInt32 word = f.mBytesPerPacket / f.mChannelsPerFrame;
        if (f.mBitsPerChannel == 0 || f.mBitsPerChannel > 8 * word)
            return kPlatformBadFileData;
        const bool isFloat = cafFlags & kCafLinearPCMFlagIsFloat;
        if (word > 8 ||
            (isFloat && !((word == 4 && f.mBitsPerChannel == 32) || (word == 8 && f.mBitsPerChannel == 64))))
            return kPlatformUnsupportedDataFormat;
        // Integer samples in CAF are signed at every size, 8 bits included.
        UInt32 flags = isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger;
        // A one-byte sample has no byte order, so 8-bit audio never reports big-endian.
        if (!(cafFlags & kCafLinearPCMFlagIsLittleEndian) && word > 1)
            flags |= kAudioFormatFlagIsBigEndian;
        // 24 bits in a four-byte word give 24 != 32, hence aligned high; 16 bits in two bytes are
        // packed.
        flags |= f.mBitsPerChannel == 8 * word ? kAudioFormatFlagIsPacked : kAudioFormatFlagIsAlignedHigh;
        f.mFormatFlags = flags;
        f.mBytesPerFrame = f.mBytesPerPacket;
    } else {
        f.mFormatFlags = cafFlags;
        f.mBytesPerFrame = (f.mFramesPerPacket == 1) ? f.mBytesPerPacket : 0;
    }
    *format = f;
    return kPlatformNoErr;
}

OSStatus CafCheckWritableFormat(const AudioStreamBasicDescription& f)
{
    if (!IsUsableRate(f.mSampleRate) || f.mFormatID == 0 || f.mChannelsPerFrame == 0 ||
        f.mBytesPerPacket > kMaxConstantPacketSize)
        return kPlatformUnsupportedDataFormat;
    if (f.mFormatID != kAudioFormatLinearPCM)
        return kPlatformNoErr;

    const UInt32 flags = f.mFormatFlags;
    if (flags & kAudioFormatFlagIsNonInterleaved)
        return kPlatformUnsupportedDataFormat;
    // The description stores bytes per packet but not bytes per frame, so a record where the two
    // differ could not be read back.
    if (f.mFramesPerPacket != 1 || f.mBytesPerFrame == 0 || f.mBytesPerPacket != f.mBytesPerFrame ||
        f.mBytesPerFrame % f.mChannelsPerFrame != 0)
        return kPlatformUnsupportedDataFormat;
    const UInt32 word = f.mBytesPerFrame / f.mChannelsPerFrame;
    const UInt32 bits = f.mBitsPerChannel;
    if (word > 8 || bits == 0 || bits > 8 * word)
        return kPlatformUnsupportedDataFormat;
    if (flags & kAudioFormatFlagIsFloat)
        return (word == 4 && bits == 32) || (word == 8 && bits == 64) ? kPlatformNoErr : kPlatformUnsupportedDataFormat;
    // CAF integer samples are signed. Samples narrower than their word are
    // read differently by different readers, so only full words are written.
    if (!(flags & kAudioFormatFlagIsSignedInteger) || bits != 8 * word)
        return kPlatformUnsupportedDataFormat;
    return kPlatformNoErr;
}

std::vector<UInt8> CafChannelLayoutChunk(const ChannelLabels& labels)
{
    const std::vector<UInt8> body = CafChannelLayoutBody(labels);
    // The header can only be written once the body exists, since it states the body's size.
    std::vector<UInt8> chunk(kCafChunkHeaderSize + body.size());
    CafPutChunkHeader(chunk.data(), kCafChunkChannelLayout, SInt64(body.size()));
    std::copy(body.begin(), body.end(), chunk.begin() + kCafChunkHeaderSize);
    return chunk;
}
