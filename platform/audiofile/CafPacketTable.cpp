#include "audiofile/CafPacketTable.h"

#include <algorithm>
#include <limits>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include "audiofile/CafChunks.h"
#include "audioformat/PacketSizeBound.h"

namespace {

// Packets that vary in size or frames keep their packet table ahead of the
// data chunk, in room for this long a recording, rewritten after every
// write: a file that is never closed lists every packet written. The room
// is left unwritten (a hole) until the table reaches it, and close moves
// the data of a recording short enough into it. A table that outgrows it
// stays there for the packets it lists, and the whole table goes after the
// data at close.
constexpr double kTableRoomSeconds = 2 * 3600;

SInt64 TableRoom(const AudioStreamBasicDescription& format)
{
    UInt8 scratch[kCafVarintMaxBytes];
    const UInt32 bound = CodecPacketSizeBound(format, {});
    SInt64 entryBytes = 0;
    if (format.mBytesPerPacket == 0)
        entryBytes += SInt64(CafPutVarint(scratch, bound > 0 ? bound : 0xFFFFF));
    if (format.mFramesPerPacket == 0)
        entryBytes += SInt64(CafPutVarint(scratch, 0xFFFF));
    // Packets of varying frames are taken to be as long as an AAC packet;
    // shorter ones fill the room sooner.
    const double framesPerPacket = format.mFramesPerPacket > 0 ? format.mFramesPerPacket : 1024;
    const double entries = kTableRoomSeconds * format.mSampleRate / framesPerPacket;
    // Worked out in floating point: a file may declare any finite rate, and
    // a huge one must cap the room rather than overflow it.
    const double room = double(kCafPacketTableHeaderSize) + entries * double(entryBytes);
    return room < double(kCafMaxPacketTableSize) ? SInt64(room) : kCafMaxPacketTableSize;
}

// The room takes at most an eighth of what the file can grow to (its size
// limit, the free disk space): a limit or a nearly full disk that lets
// other types record lets this one record almost as long.
SInt64 RoomWithinReach(int fd, SInt64 room)
{
    SInt64 reach = std::numeric_limits<SInt64>::max();
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        reach = std::min<SInt64>(reach, SInt64(std::min<rlim_t>(limit.rlim_cur, rlim_t(reach))));
    struct statvfs disk {};
    if (fstatvfs(fd, &disk) == 0 && disk.f_frsize > 0 &&
        disk.f_bavail < fsblkcnt_t(std::numeric_limits<SInt64>::max() / SInt64(disk.f_frsize)))
        reach = std::min<SInt64>(reach, SInt64(disk.f_bavail) * SInt64(disk.f_frsize));
    return std::max<SInt64>(std::min(room, reach / 8), SInt64(kCafPacketTableHeaderSize));
}

}  // namespace

SInt64 CafPacketTableRoom(int fd, const AudioStreamBasicDescription& format)
{
    const bool hasTable = format.mBytesPerPacket == 0 || format.mFramesPerPacket == 0;
    return hasTable ? RoomWithinReach(fd, TableRoom(format)) : 0;
}

size_t CafPutVarint(UInt8* out, UInt64 value)
{
    UInt8 groups[kCafVarintMaxBytes];
    size_t n = 0;
    do {
        groups[n++] = UInt8(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    for (size_t i = 0; i < n; ++i)
        out[i] = UInt8(groups[n - 1 - i] | (i + 1 < n ? 0x80 : 0));
    return n;
}

bool CafGetVarint(const UInt8** p, const UInt8* end, UInt64* value)
{
    // Most entries are one byte or two.
    const UInt8* q0 = *p;
    if (end - q0 >= 2 && !(q0[0] & 0x80)) {
        *value = q0[0];
        *p = q0 + 1;
        return true;
    }
    if (end - q0 >= 2 && !(q0[1] & 0x80)) {
        *value = UInt64(q0[0] & 0x7F) << 7 | q0[1];
        *p = q0 + 2;
        return true;
    }
    UInt64 v = 0;
    const UInt8* q = *p;
    for (size_t i = 0; i < kCafVarintMaxBytes; ++i) {
        if (q == end)
            return false;
        const UInt8 byte = *q++;
        if (v > (std::numeric_limits<UInt64>::max() >> 7))
            return false;
        v = (v << 7) | (byte & 0x7F);
        if (!(byte & 0x80)) {
            *value = v;
            *p = q;
            return true;
        }
    }
    return false;
}

SInt64 CafPacketTable::EntryCount() const
{
    return VariableSizes() ? SInt64(offsets.size()) - 1 : SInt64(frames.size());
}

void CafPacketTable::Append(UInt32 packetBytes, UInt32 packetFrames)
{
    if (VariableSizes()) {
        offsets.push_back(offsets.back() + packetBytes);
        if (packetBytes > largestPacket)
            largestPacket = packetBytes;
    }
    if (VariableFrames())
        frames.push_back(packetFrames);
    totalFrames += VariableFrames() ? packetFrames : framesPerPacket;
}

void CafPacketTable::Truncate(SInt64 count)
{
    if (count < 0 || count >= EntryCount())
        return;
    if (VariableSizes()) {
        offsets.resize(size_t(count) + 1);
        largestPacket = 0;
        for (size_t i = 0; i + 1 < offsets.size(); ++i)
            if (offsets[i + 1] - offsets[i] > largestPacket)
                largestPacket = UInt32(offsets[i + 1] - offsets[i]);
    }
    if (VariableFrames())
        frames.resize(size_t(count));
    totalFrames = 0;
    if (VariableFrames())
        for (UInt32 f : frames)
            totalFrames += f;
    else
        totalFrames = UInt64(count) * framesPerPacket;
}

std::vector<UInt8> CafPacketTable::EncodeHeader(SInt64 packetCount) const
{
    if (HasEntries())
        packetCount = EntryCount();
    const UInt64 frameCount = HasEntries() ? totalFrames : UInt64(packetCount) * framesPerPacket;

    std::vector<UInt8> header(kCafPacketTableHeaderSize);
    PutBigEndian64(header.data(), UInt64(packetCount));
    const UInt64 priming = std::min<UInt64>(UInt64(std::max(primingFrames, 0)), frameCount);
    const UInt64 remainder = std::min<UInt64>(UInt64(std::max(remainderFrames, 0)), frameCount - priming);
    PutBigEndian64(header.data() + 8, frameCount - priming - remainder);
    PutBigEndian32(header.data() + 16, UInt32(priming));
    PutBigEndian32(header.data() + 20, UInt32(remainder));
    return header;
}

void CafPacketTable::EncodeEntries(SInt64 first, std::vector<UInt8>* out) const
{
    if (!HasEntries() || first < 0 || first >= EntryCount())
        return;
    UInt8 entry[2 * kCafVarintMaxBytes];
    for (size_t i = size_t(first); i < size_t(EntryCount()); ++i) {
        size_t n = 0;
        if (VariableSizes())
            n += CafPutVarint(entry + n, offsets[i + 1] - offsets[i]);
        if (VariableFrames())
            n += CafPutVarint(entry + n, frames[i]);
        out->insert(out->end(), entry, entry + n);
    }
}

std::vector<UInt8> CafPacketTable::Encode(SInt64 packetCount) const
{
    std::vector<UInt8> body = EncodeHeader(packetCount);
    EncodeEntries(0, &body);
    return body;
}

OSStatus CafParsePacketTable(const UInt8* body, size_t size, UInt32 bytesPerPacket, UInt32 framesPerPacket,
                             CafPacketTable* out)
{
    if (size < kCafPacketTableHeaderSize)
        return kPlatformBadFileData;
    CafPacketTable table;
    table.bytesPerPacket = bytesPerPacket;
    table.framesPerPacket = framesPerPacket;
    const SInt64 packets = SInt64(GetBigEndian64(body));
    table.validFrames = SInt64(GetBigEndian64(body + 8));
    table.primingFrames = SInt32(GetBigEndian32(body + 16));
    table.remainderFrames = SInt32(GetBigEndian32(body + 20));
    if (packets < 0)
        return kPlatformBadFileData;

    if (table.HasEntries()) {
        // Every entry takes at least one byte per varying field, so the
        // table's own size bounds the count before anything is allocated.
        const UInt64 fields = UInt64(table.VariableSizes()) + UInt64(table.VariableFrames());
        const UInt64 entryBytes = size - kCafPacketTableHeaderSize;
        if (UInt64(packets) > entryBytes / fields)
            return kPlatformBadFileData;
        // Filled in place: an hour of AAC is some 155,000 entries, read at
        // every open.
        const bool sizesVary = table.VariableSizes(), framesVary = table.VariableFrames();
        if (sizesVary)
            table.offsets.resize(size_t(packets) + 1);
        if (framesVary)
            table.frames.resize(size_t(packets));
        UInt64* offsets = table.offsets.data();
        UInt32* frameCounts = table.frames.data();

        const UInt8* p = body + kCafPacketTableHeaderSize;
        const UInt8* end = body + size;
        const UInt64 maxOffset = UInt64(std::numeric_limits<SInt64>::max());
        const UInt64 maxField = std::numeric_limits<UInt32>::max();
        UInt64 offset = 0, totalFrames = 0;
        UInt32 largest = 0;
        for (size_t i = 0; i < size_t(packets); ++i) {
            UInt64 bytes = bytesPerPacket, frames = framesPerPacket;
            if (sizesVary) {
                if (!CafGetVarint(&p, end, &bytes) || bytes > maxField || bytes > maxOffset - offset)
                    return kPlatformBadFileData;
                offset += bytes;
                offsets[i + 1] = offset;
                largest = std::max(largest, UInt32(bytes));
            }
            if (framesVary) {
                if (!CafGetVarint(&p, end, &frames) || frames > maxField)
                    return kPlatformBadFileData;
                frameCounts[i] = UInt32(frames);
            }
            totalFrames += frames;
        }
        table.largestPacket = largest;
        table.totalFrames = totalFrames;
    }
    *out = std::move(table);
    return kPlatformNoErr;
}
