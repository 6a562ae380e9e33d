// The packet table of a CAF file: where each packet lies in the audio data
// when packets vary in size, how many frames each holds when that varies,
// and the counts of valid, priming and remainder frames.
#pragma once

#include <cstddef>
#include <vector>

#include "AudioTypes.h"
#include "PlatformStatus.h"

constexpr size_t kCafPacketTableHeaderSize = 24;
constexpr size_t kCafVarintMaxBytes = 10;
// The most a packet table may take, so that no file makes us allocate more:
// a day of AAC needs about 8 MiB.
constexpr SInt64 kCafMaxPacketTableSize = SInt64(32) << 20;

// Writes value as a CAF variable-length integer (seven bits a byte, most
// significant first, high bit set on every byte but the last); returns the
// number of bytes written, at most kCafVarintMaxBytes.
size_t CafPutVarint(UInt8* out, UInt64 value);

// Reads one variable-length integer from [*p, end) and advances *p; false
// when it runs past end, is longer than kCafVarintMaxBytes or overflows.
bool CafGetVarint(const UInt8** p, const UInt8* end, UInt64* value);

struct CafPacketTable {
    // Constant sizes and frames from the description; 0 means "varies",
    // and the per-packet values are held below.
    UInt32 bytesPerPacket = 0;
    UInt32 framesPerPacket = 0;

    // With variable sizes: offsets[i] is where packet i starts in the audio
    // data, and offsets.back() where the last packet ends (one more entry
    // than packets). With variable frames: frames[i] per packet.
    std::vector<UInt64> offsets{0};
    std::vector<UInt32> frames;
    UInt32 largestPacket = 0;
    UInt64 totalFrames = 0;

    // As the table header stores them. A writer takes priming and remainder
    // from whoever knows them (the encoder); validFrames is what was read.
    SInt64 validFrames = 0;
    SInt32 primingFrames = 0;
    SInt32 remainderFrames = 0;

    bool VariableSizes() const { return bytesPerPacket == 0; }
    bool VariableFrames() const { return framesPerPacket == 0; }
    bool HasEntries() const { return VariableSizes() || VariableFrames(); }

    // Packets held in the entries (meaningful when HasEntries()).
    SInt64 EntryCount() const;

    void Append(UInt32 packetBytes, UInt32 packetFrames);

    // Drops packets from count on.
    void Truncate(SInt64 count);

    // The 24-byte table header for packetCount packets (the entries held
    // when HasEntries()), with the priming and remainder set above as far as
    // the frames written hold them; valid frames are the rest.
    std::vector<UInt8> EncodeHeader(SInt64 packetCount) const;

    // The entries of packets [first, EntryCount()), appended to out.
    void EncodeEntries(SInt64 first, std::vector<UInt8>* out) const;

    // The whole 'pakt' body: header, then every entry.
    std::vector<UInt8> Encode(SInt64 packetCount) const;
};

// Reads a 'pakt' body for a stream with the given constant packet size and
// frames (0: varies). Entries are read only for what varies.
// kPlatformBadFileData for a table that is short, overlong or whose numbers
// overflow.
OSStatus CafParsePacketTable(const UInt8* body, size_t size, UInt32 bytesPerPacket, UInt32 framesPerPacket,
                             CafPacketTable* table);

// The room a new file of format on fd keeps for its packet table ahead of
// the data chunk; 0 when its packets need no table.
SInt64 CafPacketTableRoom(int fd, const AudioStreamBasicDescription& format);
