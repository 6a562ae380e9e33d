// Reads an opened file's packets the way a player does, in chunks of
// varying size and then at random indexes, and checks every answer against
// the reading contract: counts, byte totals and packet descriptions within
// the caller's buffer of count times the upper bound, the same bytes for a
// packet however it is reached, nothing at or past the end.
#pragma once

#include <functional>
#include <vector>

#include "AudioTypes.h"
#include "FuzzInput.h"

using PacketReader = std::function<OSStatus(SInt64 first, UInt32* ioCount, void* out, UInt32* outBytes,
                                            AudioStreamPacketDescription* descriptions)>;

// No real stream needs packets this large; a reader that promises a bound
// above it for outside input makes every caller allocate that much per packet.
constexpr UInt32 kLargestPlausiblePacketBound = 16u << 20;

// The format an open file reports must be complete, and its packet size
// upper bound plausible and large enough for its constant packets.
void CheckFormatAndBound(const AudioStreamBasicDescription& format, UInt32 bound);

// Packets back to back: packet i is bytes[starts[i], starts[i + 1]), and
// frames[i] its frames when frames per packet vary.
struct PacketList {
    std::vector<UInt8> bytes;
    std::vector<size_t> starts{0};
    std::vector<UInt32> frames;

    size_t Count() const { return starts.size() - 1; }
    const UInt8* Data(size_t i) const { return bytes.data() + starts[i]; }
    size_t Size(size_t i) const { return starts[i + 1] - starts[i]; }
    void Append(const UInt8* data, size_t size)
    {
        bytes.insert(bytes.end(), data, data + size);
        starts.push_back(bytes.size());
    }
    bool operator==(const PacketList& other) const
    {
        return bytes == other.bytes && starts == other.starts && frames == other.frames;
    }
};

struct PacketsRead {
    PacketList packets;
    bool complete = false;  // every packet of the file, up to its end
};

// Reads at most maxPackets packets in order, then a few at random indexes
// and past the end; returns the packets read in order.
PacketsRead CheckPacketReads(const AudioStreamBasicDescription& format, UInt32 bound, const PacketReader& read,
                             Choices& choices, SInt64 maxPackets);
