// FLAC's STREAMINFO block, which is also the 'flac' magic cookie: block and
// frame sizes, rate, channels, bit depth, length and checksum.
#pragma once

#include <cstddef>
#include <vector>

#include "AudioTypes.h"

constexpr size_t kFlacStreamInfoBytes = 34;
// Where a FLAC file holds it: after "fLaC" and the block's 4-byte header.
constexpr size_t kFlacStreamInfoInFile = 8;
// The 36-bit total of samples takes the low four bits of this byte of the
// block and the four bytes after it.
constexpr size_t kFlacTotalSamplesAt = 13;
constexpr size_t kFlacTotalSamplesBytes = 5;

struct FlacStreamInfo {
    UInt32 minBlockFrames = 0;
    UInt32 maxBlockFrames = 0;
    UInt32 minFrameBytes = 0;  // 0: not known
    UInt32 maxFrameBytes = 0;  // 0: not known
    UInt32 sampleRate = 0;
    UInt32 channels = 0;
    UInt32 bitsPerSample = 0;
    UInt64 totalSamples = 0;  // 0: not known
    UInt8 md5[16] = {};
};

// The fields of the kFlacStreamInfoBytes bytes at block.
FlacStreamInfo FlacStreamInfoFromBytes(const UInt8* block);
// The block for info. Each field keeps only the bits its place holds:
// callers check rates of 2^20 Hz or more, and more than 8 channels or 32
// bits, themselves.
std::vector<UInt8> FlacStreamInfoBytes(const FlacStreamInfo& info);

// The total of samples in the kFlacTotalSamplesBytes bytes at field, and
// the same bytes with another total; the four bits before it stay.
UInt64 FlacTotalSamples(const UInt8* field);
void PutFlacTotalSamples(UInt8* field, UInt64 totalSamples);
