/*
 * Converts a STREAMINFO block to its fields and back. Both directions use the same offsets and
 * shifts, so they must change together. The last two functions touch only the total of samples,
 * which lets a block get a new length without being rebuilt.
 */
#include "audioformat/FlacStreamInfo.h"

#include <cstring>

#include "bytes/ByteOrder.h"

namespace {

// Rate, channels, bit depth and total of samples share these 8 bytes: 20,
// 3 (channels - 1), 5 (bits - 1) and 36 bits.
constexpr size_t kPackedFieldsAt = 10;
constexpr UInt64 kTotalSamplesMask = 0xFFFFFFFFFull;

}  // namespace

// Takes no size and judges no value: the caller must have all 34 bytes readable.
FlacStreamInfo FlacStreamInfoFromBytes(const UInt8* block)
{
    FlacStreamInfo info;
    info.minBlockFrames = GetBigEndian16(block);
    info.maxBlockFrames = GetBigEndian16(block + 2);
    info.minFrameBytes = GetBigEndian24(block + 4);
    info.maxFrameBytes = GetBigEndian24(block + 7);
    const UInt64 packed = GetBigEndian64(block + kPackedFieldsAt);
    info.sampleRate = UInt32(packed >> 44);
    info.channels = UInt32((packed >> 41) & 0x7) + 1;
    info.bitsPerSample = UInt32((packed >> 36) & 0x1F) + 1;
    info.totalSamples = packed & kTotalSamplesMask;
    std::memcpy(info.md5, block + 18, sizeof info.md5);
    return info;
}

std::vector<UInt8> FlacStreamInfoBytes(const FlacStreamInfo& info)
{
    std::vector<UInt8> block(kFlacStreamInfoBytes);
    PutUnsigned(&block[0], 2, true, info.minBlockFrames & 0xFFFFu);
    PutUnsigned(&block[2], 2, true, info.maxBlockFrames & 0xFFFFu);
    PutUnsigned(&block[4], 3, true, info.minFrameBytes & 0xFFFFFFu);
    PutUnsigned(&block[7], 3, true, info.maxFrameBytes & 0xFFFFFFu);
    // With no total, 44100 Hz, 2 channels and 16 bits give the bytes 0A C4 42 F0, then four zeros.
    const UInt64 packed = UInt64(info.sampleRate & 0xFFFFFu) << 44 | UInt64((info.channels - 1) & 0x7) << 41 |
                          UInt64((info.bitsPerSample - 1) & 0x1F) << 36 | (info.totalSamples & kTotalSamplesMask);
    PutBigEndian64(&block[kPackedFieldsAt], packed);
    std::memcpy(&block[18], info.md5, sizeof info.md5);
    return block;
}

UInt64 FlacTotalSamples(const UInt8* field)
{
    return GetUnsigned(field, kFlacTotalSamplesBytes, true) & kTotalSamplesMask;
}

void PutFlacTotalSamples(UInt8* field, UInt64 totalSamples)
{
    // The high four bits belong to the bit depth; widening before the shift keeps them, at bits 36
    // to 39 of the 40 written.
    const UInt64 kept = UInt64(field[0] & 0xF0) << 32;
    PutUnsigned(field, kFlacTotalSamplesBytes, true, kept | (totalSamples & kTotalSamplesMask));
}
