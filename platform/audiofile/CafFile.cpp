#include "audiofile/CafFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "audiofile/CafChunks.h"
#include "audiofile/CafPacketTable.h"
#include "audiofile/FileAccess.h"
#include "audioformat/CodecBackEnd.h"
#include "audioformat/PcmFormat.h"
#include "audioformat/SilentPacket.h"

namespace {

// A limit on what a file may make us allocate: real cookies are tens of
// bytes.
constexpr UInt32 kMaxCookieSize = 1u << 20;

// An encoded stream keeps this much room ahead of its data chunk, as a
// 'free' chunk, so that a cookie that arrives after the first packets (an
// encoder's final one) is written there in place. A cookie too large for
// it goes after the audio data at close.
constexpr SInt64 kCookieRoom = 1024;

OSStatus WriteFailure(int err)
{
    return (err == ENOSPC || err == EFBIG || err == EDQUOT) ? kPlatformDiskFull : kPlatformIOError;
}

// written (may be null) gets the bytes that reached the file, also when a
// failure cut the write short.
OSStatus WriteAll(int fd, const void* data, size_t size, SInt64 offset, size_t* written = nullptr)
{
    const UInt8* p = static_cast<const UInt8*>(data);
    if (written)
        *written = 0;
    while (size > 0) {
        const ssize_t n = pwrite(fd, p, size, off_t(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return WriteFailure(errno);
        }
        if (n == 0)
            return kPlatformIOError;
        p += n;
        size -= size_t(n);
        offset += n;
        if (written)
            *written += size_t(n);
    }
    return kPlatformNoErr;
}

// Reads exactly size bytes: kPlatformBadFileData when the file is shorter.
OSStatus ReadExactly(int fd, void* data, size_t size, SInt64 offset)
{
    const ssize_t n = ReadUpToAt(fd, data, size, offset);
    if (n < 0)
        return kPlatformIOError;
    return size_t(n) == size ? kPlatformNoErr : kPlatformBadFileData;
}

// Whether a cookie chunk of chunkBytes (0: no cookie) fills room exactly or
// leaves enough for a 'free' chunk header after it.
bool FitsRoom(SInt64 chunkBytes, SInt64 room)
{
    return chunkBytes == room || chunkBytes + SInt64(kCafChunkHeaderSize) <= room;
}

std::vector<UInt8> CookieChunk(const std::vector<UInt8>& cookie)
{
    std::vector<UInt8> chunk(kCafChunkHeaderSize + cookie.size());
    CafPutChunkHeader(chunk.data(), kCafChunkMagicCookie, SInt64(cookie.size()));
    std::copy(cookie.begin(), cookie.end(), chunk.begin() + kCafChunkHeaderSize);
    return chunk;
}

struct CafFileObject final : AudioFileObject {
    int fd = -1;
    SInt64 dataChunkOffset = 0;  // the data chunk's header
    SInt64 dataStart = 0;        // its first packet byte, after the edit count
    SInt64 packetCount = 0;
    CafPacketTable table;
    std::vector<UInt8> cookie;

    // Writing: the region between the headers and the data chunk that holds
    // the cookie and free space, and whether the cookie waits for Close to be
    // written after the data instead.
    SInt64 cookieRoomOffset = 0;
    SInt64 cookieRoomSize = 0;
    bool cookieAfterData = false;
    bool closed = false;

    // Writing packets that need a table: the 'pakt' chunk ahead of the data
    // (its body is tableRoomSize bytes), how many packets and entry bytes it
    // lists so far; once it is full, the entry bytes of the countedPackets
    // first packets, which the table after the data will need.
    SInt64 tableRoomSize = 0;
    SInt64 tablePackets = 0;
    SInt64 tableEntryBytes = 0;
    bool tableOutgrewRoom = false;
    SInt64 countedPackets = 0;
    SInt64 allEntryBytes = 0;

    explicit CafFileObject(int file)
        : fd(file)
    {
    }
    ~CafFileObject() override
    {
        Close();
        if (fd >= 0)
            ::close(fd);
    }

    SInt64 PacketOffset(SInt64 packet) const
    {
        return table.VariableSizes() ? SInt64(table.offsets[size_t(packet)]) : packet * format.mBytesPerPacket;
    }
    SInt64 DataBytes() const { return PacketOffset(packetCount); }

    Float64 EstimatedDuration() override
    {
        if (!(format.mSampleRate > 0))
            return 0;
        if (table.HasEntries())
            return Float64(table.totalFrames) / format.mSampleRate;
        return Float64(packetCount) * format.mFramesPerPacket / format.mSampleRate;
    }

    bool HoldsNoReadableFile() override { return table.HasEntries() && packetCount == 0; }

    OSStatus ReadPackets(SInt64 first, UInt32* ioCount, void* out, UInt32* outBytes,
                         AudioStreamPacketDescription* descriptions) override;
    OSStatus WritePackets(SInt64 first, UInt32* ioCount, const void* data, UInt32 bytes,
                          const AudioStreamPacketDescription* descriptions) override;
    UInt32 PacketSizeUpperBound() override
    {
        return table.VariableSizes() ? table.largestPacket : format.mBytesPerPacket;
    }
    std::vector<UInt8> MagicCookie() override { return cookie; }
    OSStatus SetMagicCookie(const void* data, UInt32 size) override;
    OSStatus Close() override;
    OSStatus WriteSilentPacket();

    // Formats without a packet table have no priming.
    OSStatus PacketTableInfo(AudioFilePacketTableInfo* info) override
    {
        if (!table.HasEntries())
            return kPlatformUnknownProperty;
        const UInt64 total = table.totalFrames;
        const UInt64 priming = std::min<UInt64>(UInt64(std::max(table.primingFrames, 0)), total);
        const UInt64 remainder = std::min<UInt64>(UInt64(std::max(table.remainderFrames, 0)), total - priming);
        info->mNumberValidFrames = SInt64(total - priming - remainder);
        info->mPrimingFrames = SInt32(priming);
        info->mRemainderFrames = SInt32(remainder);
        return kPlatformNoErr;
    }
    OSStatus SetPacketTableInfo(const AudioFilePacketTableInfo& info) override
    {
        if (!table.HasEntries())
            return kPlatformUnknownProperty;
        table.primingFrames = info.mPrimingFrames;
        table.remainderFrames = info.mRemainderFrames;
        return kPlatformNoErr;
    }

    SInt64 TableRoomOffset() const { return cookieRoomOffset + cookieRoomSize; }
    SInt64 TableChunkBytes() const { return tableRoomSize > 0 ? SInt64(kCafChunkHeaderSize) + tableRoomSize : 0; }
    void PlaceDataChunk()
    {
        dataChunkOffset = TableRoomOffset() + TableChunkBytes();
        dataStart = dataChunkOffset + SInt64(kCafChunkHeaderSize + kCafEditCountSize);
    }

    OSStatus WriteCookieRoom(const std::vector<UInt8>& bytes);
    OSStatus WriteDataChunkHeader(SInt64 size);
    OSStatus WriteTableRoomStart();
    OSStatus UpdateTable();
    void KeepListedPackets();
    OSStatus MoveDataAgainstTable(SInt64 used);
    OSStatus FinishTableInRoom();
    OSStatus Finish();
};

OSStatus CafFileObject::ReadPackets(SInt64 first, UInt32* ioCount, void* out, UInt32* outBytes,
                                    AudioStreamPacketDescription* descriptions)
{
    if (!ioCount)
        return kPlatformParamErr;
    if (first < 0)
        return kPlatformInvalidPacket;
    if (first >= packetCount || *ioCount == 0) {
        *ioCount = 0;
        if (outBytes)
            *outBytes = 0;
        return kPlatformNoErr;
    }
    if (!out || (table.HasEntries() && !descriptions))
        return kPlatformParamErr;

    SInt64 count = std::min<SInt64>(*ioCount, packetCount - first);
    // The byte count is 32 bits wide, and never more than the caller's
    // buffer of count times the upper bound.
    const UInt32 bound = PacketSizeUpperBound();
    if (bound > 0)
        count = std::min<SInt64>(count, std::numeric_limits<UInt32>::max() / bound);

    const SInt64 begin = PacketOffset(first);
    SInt64 end = PacketOffset(first + count);
    const ssize_t got = ReadUpToAt(fd, out, size_t(end - begin), dataStart + begin);
    if (got < 0)
        return kPlatformIOError;
    // The file may have been shortened since it was opened: keep the whole
    // packets that arrived.
    while (count > 0 && PacketOffset(first + count) - begin > got)
        --count;
    end = PacketOffset(first + count);

    if (descriptions) {
        for (SInt64 i = 0; i < count; ++i) {
            AudioStreamPacketDescription& d = descriptions[i];
            d.mStartOffset = PacketOffset(first + i) - begin;
            d.mDataByteSize = UInt32(PacketOffset(first + i + 1) - PacketOffset(first + i));
            d.mVariableFramesInPacket = table.VariableFrames() ? table.frames[size_t(first + i)] : 0;
        }
    }
    *ioCount = UInt32(count);
    if (outBytes)
        *outBytes = UInt32(end - begin);
    return kPlatformNoErr;
}

OSStatus CafFileObject::WritePackets(SInt64 first, UInt32* ioCount, const void* data, UInt32 bytes,
                                     const AudioStreamPacketDescription* descriptions)
{
    if (!writable)
        return kPlatformFileNotWritable;
    if (!ioCount)
        return kPlatformParamErr;
    const UInt32 count = *ioCount;
    if (first < 0)
        return kPlatformInvalidPacket;
    if (count == 0)
        return kPlatformNoErr;
    if (!data)
        return kPlatformParamErr;
    const UInt8* bytesIn = static_cast<const UInt8*>(data);

    if (!table.HasEntries()) {
        // Constant packets: any index up to the end, earlier ones overwritten.
        const UInt64 size = UInt64(count) * format.mBytesPerPacket;
        if (first > packetCount)
            return kPlatformInvalidPacket;
        if (size > bytes)
            return kPlatformParamErr;
        size_t done = 0;
        const OSStatus status = WriteAll(fd, bytesIn, size_t(size), dataStart + first * format.mBytesPerPacket, &done);
        const SInt64 whole = SInt64(done / format.mBytesPerPacket);
        packetCount = std::max<SInt64>(packetCount, first + whole);
        *ioCount = UInt32(whole);
        // A write cut short keeps the whole packets that reached the file
        // and drops the part of the next one.
        if (status != kPlatformNoErr)
            (void)ftruncate(fd, off_t(dataStart + DataBytes()));
        return status;
    }

    // Packets that vary in size or frames only append, each placed by its
    // description.
    if (first != packetCount)
        return kPlatformInvalidPacket;
    if (!descriptions)
        return kPlatformParamErr;
    bool contiguous = true;
    UInt64 total = 0;
    for (UInt32 i = 0; i < count; ++i) {
        const AudioStreamPacketDescription& d = descriptions[i];
        if (d.mStartOffset < 0 || UInt64(d.mStartOffset) + d.mDataByteSize > bytes)
            return kPlatformParamErr;
        if (!table.VariableSizes() && d.mDataByteSize != table.bytesPerPacket)
            return kPlatformParamErr;
        if (table.VariableFrames() && d.mVariableFramesInPacket == 0)
            return kPlatformParamErr;
        if (UInt64(d.mStartOffset) != total)
            contiguous = false;
        total += d.mDataByteSize;
    }
    // The data chunk's size covers the new packets before they are written:
    // a reader never takes what follows the data for a chunk, and FFmpeg
    // reads packets larger than 4 KiB only from a data chunk of known size.
    // The table, written after the packets, says which of them are whole.
    OSStatus status = WriteDataChunkHeader(SInt64(kCafEditCountSize) + DataBytes() + SInt64(total));
    if (status != kPlatformNoErr)
        return status;
    std::vector<UInt8> gathered;
    const UInt8* source = bytesIn;
    if (!contiguous) {
        gathered.reserve(size_t(total));
        for (UInt32 i = 0; i < count; ++i)
            gathered.insert(gathered.end(), bytesIn + descriptions[i].mStartOffset,
                            bytesIn + descriptions[i].mStartOffset + descriptions[i].mDataByteSize);
        source = gathered.data();
    }
    size_t done = 0;
    status = WriteAll(fd, source, size_t(total), dataStart + DataBytes(), &done);
    const SInt64 before = packetCount;
    UInt64 reached = 0;
    for (UInt32 i = 0; i < count && reached + descriptions[i].mDataByteSize <= done; ++i) {
        table.Append(descriptions[i].mDataByteSize, descriptions[i].mVariableFramesInPacket);
        reached += descriptions[i].mDataByteSize;
    }
    packetCount = table.EntryCount();
    const OSStatus listed = packetCount > before ? UpdateTable() : kPlatformNoErr;
    if (status == kPlatformNoErr)
        status = listed;
    if (status != kPlatformNoErr)
        KeepListedPackets();
    *ioCount = UInt32(std::max<SInt64>(0, packetCount - before));
    return status;
}

// After a failed write: the file keeps the packets that the table on disk
// lists, all of them whole, and ends with the last of them.
void CafFileObject::KeepListedPackets()
{
    table.Truncate(tablePackets);
    packetCount = table.EntryCount();
    tableOutgrewRoom = false;
    countedPackets = 0;
    allEntryBytes = 0;
    if (WriteDataChunkHeader(SInt64(kCafEditCountSize) + DataBytes()) == kPlatformNoErr)
        (void)ftruncate(fd, off_t(dataStart + DataBytes()));
}

OSStatus CafFileObject::WriteTableRoomStart()
{
    if (tableRoomSize == 0)
        return kPlatformNoErr;
    std::vector<UInt8> start(kCafChunkHeaderSize);
    CafPutChunkHeader(start.data(), kCafChunkPacketTable, tableRoomSize);
    const std::vector<UInt8> header = table.EncodeHeader(0);
    start.insert(start.end(), header.begin(), header.end());
    return WriteAll(fd, start.data(), start.size(), TableRoomOffset());
}

// After packets reached the file: the entries not yet in the room go there,
// then the header that counts them, so that the table on disk never lists a
// packet that is not all there. Once the room is full, disk space for the
// table that close writes after the data is set aside as the data grows.
OSStatus CafFileObject::UpdateTable()
{
    std::vector<UInt8> entries;
    if (!tableOutgrewRoom) {
        table.EncodeEntries(tablePackets, &entries);
        if (tableEntryBytes + SInt64(entries.size()) <= tableRoomSize - SInt64(kCafPacketTableHeaderSize)) {
            const SInt64 entriesStart =
                TableRoomOffset() + SInt64(kCafChunkHeaderSize + kCafPacketTableHeaderSize) + tableEntryBytes;
            OSStatus status = WriteAll(fd, entries.data(), entries.size(), entriesStart);
            if (status != kPlatformNoErr)
                return status;
            const std::vector<UInt8> header = table.EncodeHeader(packetCount);
            status = WriteAll(fd, header.data(), header.size(), TableRoomOffset() + SInt64(kCafChunkHeaderSize));
            if (status != kPlatformNoErr)
                return status;
            tableEntryBytes += SInt64(entries.size());
            tablePackets = packetCount;
            return kPlatformNoErr;
        }
        tableOutgrewRoom = true;
        allEntryBytes = tableEntryBytes;
        countedPackets = tablePackets;
        entries.clear();
    }
    table.EncodeEntries(countedPackets, &entries);
    allEntryBytes += SInt64(entries.size());
    countedPackets = packetCount;
    const SInt64 closeNeeds = SInt64(kCafChunkHeaderSize + kCafPacketTableHeaderSize) + allEntryBytes;
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, off_t(dataStart + DataBytes()), off_t(closeNeeds)) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        return WriteFailure(errno);
    return kPlatformNoErr;
}

// A recording short enough to fit in the room the table did not use has its
// data copied there, right after the table, with a 'free' chunk over the
// rest of the file; the copy lies inside the table chunk, where no reader
// looks, until one write of that chunk's size switches to it. The file is
// then cut after the copy. Any failure before the switch leaves the file as
// it was.
OSStatus CafFileObject::MoveDataAgainstTable(SInt64 used)
{
    const SInt64 bytes = DataBytes();
    const SInt64 chunk = TableRoomOffset() + SInt64(kCafChunkHeaderSize) + used;
    const SInt64 start = chunk + SInt64(kCafChunkHeaderSize + kCafEditCountSize);
    const SInt64 oldEnd = dataStart + bytes;
    UInt8 header[kCafChunkHeaderSize + kCafEditCountSize] = {};
    CafPutChunkHeader(header, kCafChunkAudioData, SInt64(kCafEditCountSize) + bytes);
    OSStatus status = WriteAll(fd, header, sizeof header, chunk);
    std::vector<UInt8> buffer(size_t(std::min<SInt64>(bytes, SInt64(1) << 18)));
    for (SInt64 done = 0; status == kPlatformNoErr && done < bytes;) {
        const size_t n = size_t(std::min<SInt64>(bytes - done, SInt64(buffer.size())));
        status = ReadExactly(fd, buffer.data(), n, dataStart + done);
        if (status == kPlatformNoErr)
            status = WriteAll(fd, buffer.data(), n, start + done);
        done += SInt64(n);
    }
    if (status != kPlatformNoErr)
        return status;
    CafPutChunkHeader(header, kCafChunkFree, oldEnd - (start + bytes) - SInt64(kCafChunkHeaderSize));
    status = WriteAll(fd, header, kCafChunkHeaderSize, start + bytes);
    if (status != kPlatformNoErr)
        return status;
    CafPutChunkHeader(header, kCafChunkPacketTable, used);
    status = WriteAll(fd, header, kCafChunkHeaderSize, TableRoomOffset());
    if (status != kPlatformNoErr)
        return status;
    tableRoomSize = used;
    dataChunkOffset = chunk;
    dataStart = start;
    if (ftruncate(fd, off_t(start + bytes)) != 0)
        return WriteFailure(errno);
    return kPlatformNoErr;
}

// The table in the room gets its final header. A short recording then moves
// its data up against it; otherwise the chunk shrinks to what it holds,
// with the rest of the room as a 'free' chunk written first, so that every
// step leaves a readable file. A failure to shrink leaves the unused room
// inside the table chunk, which readers skip: closing needs no disk room.
OSStatus CafFileObject::FinishTableInRoom()
{
    const std::vector<UInt8> header = table.EncodeHeader(packetCount);
    OSStatus status = WriteAll(fd, header.data(), header.size(), TableRoomOffset() + SInt64(kCafChunkHeaderSize));
    if (status != kPlatformNoErr)
        return status;
    const SInt64 used = SInt64(kCafPacketTableHeaderSize) + tableEntryBytes;
    const SInt64 slack = tableRoomSize - used;
    const SInt64 moveNeeds = SInt64(2 * kCafChunkHeaderSize + kCafEditCountSize) + DataBytes();
    if (moveNeeds <= slack && MoveDataAgainstTable(used) == kPlatformNoErr)
        return kPlatformNoErr;
    if (slack < SInt64(kCafChunkHeaderSize))
        return kPlatformNoErr;
    UInt8 chunk[kCafChunkHeaderSize];
    const SInt64 freeOffset = TableRoomOffset() + SInt64(kCafChunkHeaderSize) + used;
    CafPutChunkHeader(chunk, kCafChunkFree, slack - SInt64(kCafChunkHeaderSize));
    if (WriteAll(fd, chunk, sizeof chunk, freeOffset) != kPlatformNoErr)
        return kPlatformNoErr;
    CafPutChunkHeader(chunk, kCafChunkPacketTable, used);
    if (WriteAll(fd, chunk, sizeof chunk, TableRoomOffset()) == kPlatformNoErr)
        tableRoomSize = used;
    return kPlatformNoErr;
}

OSStatus CafFileObject::WriteCookieRoom(const std::vector<UInt8>& bytes)
{
    if (cookieRoomSize == 0)
        return kPlatformNoErr;
    std::vector<UInt8> room(size_t(cookieRoomSize), 0);
    size_t used = 0;
    if (!bytes.empty()) {
        const std::vector<UInt8> chunk = CookieChunk(bytes);
        std::copy(chunk.begin(), chunk.end(), room.begin());
        used = chunk.size();
    }
    if (used < room.size())
        CafPutChunkHeader(room.data() + used, kCafChunkFree, SInt64(room.size() - used - kCafChunkHeaderSize));
    return WriteAll(fd, room.data(), room.size(), cookieRoomOffset);
}

OSStatus CafFileObject::WriteDataChunkHeader(SInt64 size)
{
    UInt8 header[kCafChunkHeaderSize + kCafEditCountSize] = {};
    CafPutChunkHeader(header, kCafChunkAudioData, size);
    return WriteAll(fd, header, sizeof header, dataChunkOffset);
}

OSStatus CafFileObject::SetMagicCookie(const void* data, UInt32 size)
{
    if (!writable)
        return kPlatformFileNotWritable;
    if ((size > 0 && !data) || size > kMaxCookieSize)
        return kPlatformParamErr;
    std::vector<UInt8> next(static_cast<const UInt8*>(data), static_cast<const UInt8*>(data) + size);
    const SInt64 chunkBytes = size > 0 ? SInt64(kCafChunkHeaderSize + size) : 0;

    if (FitsRoom(chunkBytes, cookieRoomSize)) {
        const OSStatus status = WriteCookieRoom(next);
        if (status != kPlatformNoErr)
            return status;
        cookie = std::move(next);
        cookieAfterData = false;
        return kPlatformNoErr;
    }
    if (DataBytes() == 0) {
        // Nothing written yet: move the data chunk to make room.
        const SInt64 oldRoom = cookieRoomSize;
        cookieRoomSize = std::max(chunkBytes, format.mFormatID == kAudioFormatLinearPCM ? 0 : kCookieRoom);
        PlaceDataChunk();
        OSStatus status = WriteCookieRoom(next);
        if (status == kPlatformNoErr)
            status = WriteTableRoomStart();
        if (status == kPlatformNoErr)
            status = WriteDataChunkHeader(kCafSizeToEndOfFile);
        if (status == kPlatformNoErr && ftruncate(fd, off_t(dataStart)) != 0)
            status = WriteFailure(errno);
        if (status != kPlatformNoErr) {
            // The old layout is written again where it was overwritten.
            cookieRoomSize = oldRoom;
            PlaceDataChunk();
            if (WriteCookieRoom(cookie) == kPlatformNoErr && WriteTableRoomStart() == kPlatformNoErr)
                WriteDataChunkHeader(kCafSizeToEndOfFile);
            return status;
        }
        cookie = std::move(next);
        cookieAfterData = false;
        return kPlatformNoErr;
    }
    // Packets are in place and the room is too small: the cookie follows the
    // data at Close. Until then the room keeps the previous cookie.
    cookie = std::move(next);
    cookieAfterData = true;
    return kPlatformNoErr;
}

OSStatus CafFileObject::Finish()
{
    if (table.HasEntries() && !tableOutgrewRoom && tablePackets < packetCount) {
        const OSStatus status = UpdateTable();
        if (status != kPlatformNoErr)
            return status;
    }
    if (table.HasEntries() && !tableOutgrewRoom) {
        const OSStatus status = FinishTableInRoom();
        if (status != kPlatformNoErr)
            return status;
    }
    SInt64 end = dataStart + DataBytes();
    if (table.HasEntries() && tableOutgrewRoom) {
        const std::vector<UInt8> body = table.Encode(packetCount);
        std::vector<UInt8> chunk(kCafChunkHeaderSize);
        CafPutChunkHeader(chunk.data(), kCafChunkPacketTable, SInt64(body.size()));
        chunk.insert(chunk.end(), body.begin(), body.end());
        const OSStatus status = WriteAll(fd, chunk.data(), chunk.size(), end);
        if (status != kPlatformNoErr)
            return status;
        end += SInt64(chunk.size());
    }
    if (cookieAfterData) {
        const std::vector<UInt8> chunk = CookieChunk(cookie);
        OSStatus status = WriteAll(fd, chunk.data(), chunk.size(), end);
        if (status == kPlatformNoErr)
            status = WriteCookieRoom({});
        if (status != kPlatformNoErr)
            return status;
        end += SInt64(chunk.size());
    }
    OSStatus status = WriteDataChunkHeader(SInt64(kCafEditCountSize) + DataBytes());
    if (status != kPlatformNoErr)
        return status;
    // With the whole table after the data, the first part ahead of it is
    // now unused. Until this point a reader sees both; the later one wins.
    if (table.HasEntries() && tableOutgrewRoom) {
        UInt8 type[4];
        PutBigEndian32(type, kCafChunkFree);
        status = WriteAll(fd, type, sizeof type, TableRoomOffset());
        if (status != kPlatformNoErr)
            return status;
    }
    // Drops whatever a failed write may have left beyond the last chunk.
    if (ftruncate(fd, off_t(end)) != 0)
        return WriteFailure(errno);
    return kPlatformNoErr;
}

OSStatus CafFileObject::Close()
{
    if (closed)
        return kPlatformNoErr;
    if (writable && HoldsNoReadableFile()) {
        if (OSStatus status = WriteSilentPacket()) {
            closed = true;
            return status;
        }
    }
    closed = true;
    return writable ? Finish() : kPlatformNoErr;
}

// A packet table without a packet is refused by readers: an empty
// recording gets one packet of silence that the table counts as priming
// and remainder, no frame of sound.
OSStatus CafFileObject::WriteSilentPacket()
{
    SilentPacket silence;
    if (EncodeSilentPacket(format, &silence) || silence.cookie != cookie)
        return kPlatformNoErr;
    AudioStreamPacketDescription description{0, silence.frames == format.mFramesPerPacket ? 0 : silence.frames,
                                             UInt32(silence.bytes.size())};
    UInt32 count = 1;
    if (OSStatus status = WritePackets(0, &count, silence.bytes.data(), UInt32(silence.bytes.size()), &description))
        return status;
    table.primingFrames = SInt32(silence.priming);
    table.remainderFrames = SInt32(silence.frames - silence.priming);
    return kPlatformNoErr;
}

struct ScannedChunks {
    bool haveDescription = false;
    UInt8 description[kCafDescriptionSize] = {};
    bool haveData = false;
    SInt64 dataChunkOffset = 0;
    SInt64 dataStart = 0;
    SInt64 dataBytes = 0;
    bool haveCookie = false;
    std::vector<UInt8> cookie;
    bool havePacketTable = false;
    std::vector<UInt8> packetTable;
    std::vector<UInt8> channelLayout;
};

OSStatus ScanChunks(int fd, SInt64 fileSize, ScannedChunks* found)
{
    SInt64 pos = SInt64(kCafFileHeaderSize);
    while (fileSize - pos >= SInt64(kCafChunkHeaderSize)) {
        UInt8 header[kCafChunkHeaderSize];
        OSStatus status = ReadExactly(fd, header, sizeof header, pos);
        if (status != kPlatformNoErr)
            return status;
        const UInt32 type = GetBigEndian32(header);
        const SInt64 size = SInt64(GetBigEndian64(header + 4));
        const SInt64 bodyStart = pos + SInt64(kCafChunkHeaderSize);
        const SInt64 available = fileSize - bodyStart;

        if (type == kCafChunkAudioData) {
            if (found->haveData || size < kCafSizeToEndOfFile)
                return kPlatformBadFileData;
            // Unknown size, or a file cut short: the data runs to the end.
            const bool toEnd = size == kCafSizeToEndOfFile || size > available;
            if (!toEnd && size < SInt64(kCafEditCountSize))
                return kPlatformBadFileData;
            const SInt64 body = toEnd ? available : size;
            found->haveData = true;
            found->dataChunkOffset = pos;
            found->dataStart = bodyStart + SInt64(kCafEditCountSize);
            found->dataBytes = std::max<SInt64>(0, body - SInt64(kCafEditCountSize));
            if (toEnd)
                break;
            pos = bodyStart + size;
            continue;
        }

        const bool needed =
            type == kCafChunkDescription || type == kCafChunkMagicCookie || type == kCafChunkPacketTable;
        // A layout is read when it is whole and of a plausible size; it is
        // 12 bytes and 20 per channel.
        constexpr SInt64 kMaxLayoutSize = 12 + 20 * 64;
        if (size < 0 || size > available) {
            if (needed)
                return kPlatformBadFileData;
            break;  // a chunk we skip anyway, cut off by the end of the file
        }
        if (type == kCafChunkDescription) {
            if (found->haveDescription || size < SInt64(kCafDescriptionSize))
                return kPlatformBadFileData;
            status = ReadExactly(fd, found->description, kCafDescriptionSize, bodyStart);
            found->haveDescription = true;
        } else if (type == kCafChunkMagicCookie) {
            if (found->haveCookie || size > SInt64(kMaxCookieSize))
                return kPlatformBadFileData;
            found->cookie.resize(size_t(size));
            status = ReadExactly(fd, found->cookie.data(), size_t(size), bodyStart);
            found->haveCookie = true;
        } else if (type == kCafChunkPacketTable) {
            // A close that moved the table after the data leaves, for a
            // moment, the first part ahead of it: the later one holds all.
            if (size > kCafMaxPacketTableSize)
                return kPlatformBadFileData;
            found->packetTable.resize(size_t(size));
            status = ReadExactly(fd, found->packetTable.data(), size_t(size), bodyStart);
            found->havePacketTable = true;
        } else if (type == kCafChunkChannelLayout && size <= kMaxLayoutSize && found->channelLayout.empty()) {
            found->channelLayout.resize(size_t(size));
            status = ReadExactly(fd, found->channelLayout.data(), size_t(size), bodyStart);
        }
        if (status != kPlatformNoErr)
            return status;
        pos = bodyStart + size;
    }
    return kPlatformNoErr;
}

}  // namespace

bool CafRecognize(const UInt8* head, size_t size)
{
    return head && size >= kCafFileHeaderSize && GetBigEndian32(head) == kCafFileType &&
           GetBigEndian16(head + 4) == kCafFileVersion;
}

OSStatus CafOpen(int fd, std::unique_ptr<AudioFileObject>* out)
{
    if (!out || fd < 0)
        return kPlatformParamErr;
    struct stat info;
    if (fstat(fd, &info) != 0)
        return kPlatformIOError;
    const SInt64 fileSize = info.st_size;

    UInt8 head[kCafFileHeaderSize];
    const ssize_t got = ReadUpToAt(fd, head, sizeof head, 0);
    if (got < 0)
        return kPlatformIOError;
    if (!CafRecognize(head, size_t(got)))
        return kPlatformNotAudioFile;

    ScannedChunks found;
    OSStatus status = ScanChunks(fd, fileSize, &found);
    if (status != kPlatformNoErr)
        return status;
    if (!found.haveDescription || !found.haveData)
        return kPlatformBadFileData;

    AudioStreamBasicDescription format;
    status = CafDecodeDescription(found.description, &format);
    if (status != kPlatformNoErr)
        return status;

    CafPacketTable table;
    table.bytesPerPacket = format.mBytesPerPacket;
    table.framesPerPacket = format.mFramesPerPacket;
    if (table.HasEntries() && !found.havePacketTable)
        return kPlatformBadFileData;
    if (found.havePacketTable) {
        status = CafParsePacketTable(found.packetTable.data(), found.packetTable.size(), format.mBytesPerPacket,
                                     format.mFramesPerPacket, &table);
        if (status != kPlatformNoErr)
            return status;
    }

    // Only packets whose bytes are all in the data count: a file cut short
    // still plays what it holds.
    SInt64 packets;
    if (table.VariableSizes()) {
        const auto past = std::upper_bound(table.offsets.begin(), table.offsets.end(), UInt64(found.dataBytes));
        packets = SInt64(past - table.offsets.begin()) - 1;
    } else {
        packets = found.dataBytes / format.mBytesPerPacket;
        if (table.VariableFrames())
            packets = std::min(packets, table.EntryCount());
    }
    table.Truncate(packets);

    auto file = std::make_unique<CafFileObject>(fd);
    file->format = format;
    file->writable = false;
    file->dataChunkOffset = found.dataChunkOffset;
    file->dataStart = found.dataStart;
    file->packetCount = packets;
    file->table = std::move(table);
    file->cookie = std::move(found.cookie);
    // A layout that does not fit the stream says nothing.
    if (!ChannelLabelsFromCafLayoutBody(found.channelLayout.data(), found.channelLayout.size(),
                                        format.mChannelsPerFrame, &file->channelLabels))
        file->channelLabels = ConventionalChannelLabels(format.mChannelsPerFrame);
    *out = std::move(file);
    return kPlatformNoErr;
}

OSStatus CafCreate(int fd, const AudioStreamBasicDescription& format, std::unique_ptr<AudioFileObject>* out)
{
    if (!out || fd < 0)
        return kPlatformParamErr;
    OSStatus status = CafCheckWritableFormat(format);
    if (status != kPlatformNoErr)
        return status;

    UInt8 description[kCafDescriptionSize];
    CafEncodeDescription(format, description);
    // The object reports the format as the file holds it, as a later open
    // would read it back.
    AudioStreamBasicDescription stored;
    status = CafDecodeDescription(description, &stored);
    if (status != kPlatformNoErr)
        return kPlatformUnsupportedDataFormat;

    std::vector<UInt8> head(kCafFileHeaderSize + kCafChunkHeaderSize + kCafDescriptionSize);
    PutBigEndian32(head.data(), kCafFileType);
    PutBigEndian16(head.data() + 4, kCafFileVersion);
    PutBigEndian16(head.data() + 6, 0);
    CafPutChunkHeader(head.data() + kCafFileHeaderSize, kCafChunkDescription, kCafDescriptionSize);
    std::copy(description, description + kCafDescriptionSize, head.begin() + kCafFileHeaderSize + kCafChunkHeaderSize);
    // Encoded channels come in the order the codec gives them.
    const bool pcmLike = stored.mFormatID == kAudioFormatLinearPCM || stored.mFormatID == kAudioFormatULaw ||
                         stored.mFormatID == kAudioFormatALaw || stored.mFormatID == kAudioFormatIMA4;
    const ChannelLabels labels =
        pcmLike ? ConventionalChannelLabels(stored.mChannelsPerFrame) : CodecChannelLabels(stored.mChannelsPerFrame);
    if (format.mChannelsPerFrame > 2) {
        const std::vector<UInt8> chan = CafChannelLayoutChunk(labels);
        head.insert(head.end(), chan.begin(), chan.end());
    }

    if (ftruncate(fd, 0) != 0)
        return WriteFailure(errno);
    const SInt64 tableRoom = CafPacketTableRoom(fd, stored);
    status = WriteAll(fd, head.data(), head.size(), 0);
    if (status != kPlatformNoErr)
        return status;

    auto file = std::make_unique<CafFileObject>(fd);
    file->format = stored;
    file->writable = true;
    file->channelLabels = labels;
    file->table.bytesPerPacket = stored.mBytesPerPacket;
    file->table.framesPerPacket = stored.mFramesPerPacket;
    file->cookieRoomOffset = SInt64(head.size());
    file->cookieRoomSize = stored.mFormatID == kAudioFormatLinearPCM ? 0 : kCookieRoom;
    file->tableRoomSize = tableRoom;
    file->PlaceDataChunk();
    status = file->WriteCookieRoom({});
    if (status == kPlatformNoErr)
        status = file->WriteTableRoomStart();
    if (status == kPlatformNoErr)
        status = file->WriteDataChunkHeader(kCafSizeToEndOfFile);
    if (status != kPlatformNoErr) {
        // The descriptor stays the caller's on failure.
        file->closed = true;
        file->fd = -1;
        return status;
    }
    *out = std::move(file);
    return kPlatformNoErr;
}
