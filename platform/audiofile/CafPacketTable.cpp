#include "audiofile/CafPacketTable.h"

#include <algorithm>
#include <limits>

#include "audiofile/CafChunks.h"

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
        const UInt64 fields = (table.VariableSizes() ? 1 : 0) + (table.VariableFrames() ? 1 : 0);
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
