#include "audiofile/OggPageWalk.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include "bytes/ByteOrder.h"

namespace {

constexpr size_t kHeaderBytes = 27;

// A packet of one logical stream that has begun and not yet ended.
struct OpenPacket {
    UInt64 start = 0;
    UInt32 bytes = 0;
    bool begun = false;
};

struct StreamState {
    UInt32 serial = 0;
    OpenPacket packet;
};

// A file holds one logical stream or very few, so a short list is searched.
OpenPacket& OpenPacketOf(std::vector<StreamState>& streams, UInt32 serial)
{
    for (StreamState& stream : streams)
        if (stream.serial == serial)
            return stream.packet;
    streams.push_back(StreamState{serial, OpenPacket{}});
    return streams.back().packet;
}

// A packet that ended (or was cut off), of the first stream or another.
void Count(OggPageWalk* out, bool firstStream, UInt32 bytes)
{
    if (firstStream && out->leadingCount < OggPageWalk::kLeadingPackets)
        out->leadingSizes[out->leadingCount++] = bytes;
    else
        out->largestAfterLeading = std::max(out->largestAfterLeading, bytes);
}

}  // namespace

UInt32 OggLargestPacket(const OggPageWalk& walk, UInt32 headerPackets)
{
    UInt32 largest = walk.largestAfterLeading;
    for (UInt32 i = std::min(headerPackets, OggPageWalk::kLeadingPackets); i < walk.leadingCount; ++i)
        largest = std::max(largest, walk.leadingSizes[i]);
    return largest;
}

bool WalkOggPages(int fd, OggPageWalk* out)
{
    *out = OggPageWalk{};
    struct stat info;
    if (fstat(fd, &info) != 0)
        return false;
    const UInt64 end = UInt64(info.st_size);
    std::vector<StreamState> open;
    // Reused from page to page: a long file has many thousands of pages.
    std::vector<UInt64> ended;
    bool first = true;
    UInt32 firstSerial = 0;
    UInt64 at = 0;
    UInt8 header[kHeaderBytes + 255];
    while (at < end) {
        const ssize_t got = pread(fd, header, sizeof header, off_t(at));
        if (got <= 0)
            return false;
        const size_t whole = size_t(got) >= kHeaderBytes ? kHeaderBytes + header[26] : kHeaderBytes;
        if (size_t(got) < whole) {
            if (at + UInt64(got) == end)
                break;  // a header cut off by the end of the file
            return false;
        }
        if (header[0] != 'O' || header[1] != 'g' || header[2] != 'g' || header[3] != 'S' || header[4] != 0)
            return false;
        const UInt32 segments = header[26];
        const UInt32 serial = GetLittleEndian32(header + 14);
        if (first)
            firstSerial = serial;
        first = false;
        if (serial != firstSerial)
            out->oneStream = false;
        const SInt64 granule =
            SInt64(UInt64(GetLittleEndian32(header + 6)) | UInt64(GetLittleEndian32(header + 10)) << 32);

        OpenPacket& packet = OpenPacketOf(open, serial);
        UInt64 body = at + kHeaderBytes + segments;
        ended.clear();
        for (UInt32 i = 0; i < segments; ++i) {
            const UInt8 lacing = header[kHeaderBytes + i];
            if (!packet.begun)
                packet = OpenPacket{body, 0, true};
            packet.bytes += lacing;
            body += lacing;
            if (lacing < 255) {
                Count(out, serial == firstSerial, packet.bytes);
                ended.push_back(packet.start);
                packet = OpenPacket{};
            }
        }
        if (body > end)
            break;  // a page cut off by the end of the file
        if (!ended.empty() && out->oneStream) {
            out->granuleBefore = out->lastGranule;
            if (!out->lastPacketStarts.empty())
                out->packetBeforeStart = out->lastPacketStarts.back();
            out->lastGranule = granule;
            out->lastPacketStarts.swap(ended);
        }
        at = body;
    }
    // A packet still open at the end of the file is handed out as far as
    // its pages reach.
    for (const StreamState& stream : open)
        if (stream.packet.begun)
            Count(out, stream.serial == firstSerial, stream.packet.bytes);
    return !first;
}
