// The byte layouts of a CAF file: big-endian fields, the file and chunk
// headers, the audio description and the channel layout.
#pragma once

#include <cstddef>
#include <vector>

#include "AudioTypes.h"
#include "PlatformStatus.h"
#include "audioformat/ChannelLayout.h"
#include "bytes/ByteOrder.h"

enum : UInt32 {
    kCafFileType = MakeFourCC("caff"),
    kCafChunkDescription = MakeFourCC("desc"),
    kCafChunkChannelLayout = MakeFourCC("chan"),
    kCafChunkMagicCookie = MakeFourCC("kuki"),
    kCafChunkPacketTable = MakeFourCC("pakt"),
    kCafChunkAudioData = MakeFourCC("data"),
    kCafChunkFree = MakeFourCC("free"),
};

constexpr UInt16 kCafFileVersion = 1;
constexpr size_t kCafFileHeaderSize = 8;    // type, version, flags
constexpr size_t kCafChunkHeaderSize = 12;  // type, 64-bit size
constexpr size_t kCafDescriptionSize = 32;
constexpr size_t kCafEditCountSize = 4;     // leads the data chunk's body
constexpr SInt64 kCafSizeToEndOfFile = -1;  // a data chunk whose size is not yet known

// Linear PCM flags as a CAF description stores them.
enum : UInt32 {
    kCafLinearPCMFlagIsFloat = 1u << 0,
    kCafLinearPCMFlagIsLittleEndian = 1u << 1,
};

void CafPutChunkHeader(UInt8* p, UInt32 type, SInt64 size);

// The 32-byte 'desc' body for a record that CafCheckWritableFormat accepted.
void CafEncodeDescription(const AudioStreamBasicDescription& format, UInt8* out);

// The record for a 'desc' body; kPlatformBadFileData for a description that
// cannot describe any stream, kPlatformUnsupportedDataFormat for linear PCM
// that this build does not handle.
OSStatus CafDecodeDescription(const UInt8* body, AudioStreamBasicDescription* format);

// Whether format can be stored in a CAF file as given.
OSStatus CafCheckWritableFormat(const AudioStreamBasicDescription& format);

// A whole 'chan' chunk stating the channels' speakers.
std::vector<UInt8> CafChannelLayoutChunk(const ChannelLabels& labels);
