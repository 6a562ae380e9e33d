#include "audiofile/SimpleContainerReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "audiofile/ContiguousPackets.h"
#include "audiofile/FileAccess.h"
#include "audiofile/SimpleContainerHeader.h"
#include "audioformat/PcmFormat.h"
#include "bytes/ByteOrder.h"

namespace {

// A header with more chunks than this before its audio is left to FFmpeg.
constexpr int kMaxChunks = 1000;

// A WAVE size field of 0 or all ones says "unknown": the data run to the end.
constexpr UInt32 kUnknownSize = 0xFFFFFFFF;

// What a header says, once it adds up.
struct PcmData {
    AudioStreamBasicDescription format{};
    UInt64 start = 0;
    UInt64 bytes = 0;
    ChannelLabels labels;
};

// A parse either finds plain PCM, finds something else (left to FFmpeg), or
// fails to read the file at all.
enum class Parse { Found, NotOurs, ReadFailed };

bool IsTag(const UInt8* p, const char (&tag)[5]) { return std::memcmp(p, tag, 4) == 0; }

// The record for samples a header describes; false for what we leave to
// FFmpeg.
bool PlainPcm(double rate, UInt32 channels, UInt32 bits, bool isFloat, bool isSigned, bool bigEndian,
              AudioStreamBasicDescription* out)
{
    if (!(rate >= 1.0) || rate > 2147483647.0 || channels == 0 || channels > kMaxChannels)
        return false;
    const bool sizeOk = isFloat ? bits == 32 || bits == 64 : bits == 8 || bits == 16 || bits == 24 || bits == 32;
    if (!sizeOk)
        return false;
    *out = MakeLinearPcmFormat(rate, channels, bits, isFloat, isSigned, bigEndian);
    return true;
}

// Reads exactly size bytes; NotOurs when the file ends first.
Parse ReadAt(int fd, UInt64 offset, void* out, size_t size)
{
    const ssize_t got = ReadUpToAt(fd, out, size, SInt64(offset));
    if (got < 0)
        return Parse::ReadFailed;
    return size_t(got) == size ? Parse::Found : Parse::NotOurs;
}

// The chunks of a RIFF or FORM file one by one, from the first after the
// form type on; each chunk's body is padded to an even length.
struct ChunkWalk {
    int fd;
    UInt64 fileSize;
    bool bigEndian;
    UInt64 offset = 12;
    int seen = 0;

    // Found with the next chunk's tag, size and body offset; NotOurs at the
    // end of the file or past kMaxChunks.
    Parse Next(UInt8 (&tag)[4], UInt32* size, UInt64* body)
    {
        if (seen++ >= kMaxChunks || offset + 8 > fileSize)
            return Parse::NotOurs;
        UInt8 header[8];
        if (Parse p = ReadAt(fd, offset, header, sizeof(header)); p != Parse::Found)
            return p;
        std::memcpy(tag, header, 4);
        *size = bigEndian ? GetBigEndian32(header + 4) : GetLittleEndian32(header + 4);
        *body = offset + 8;
        offset = *body + *size + (*size & 1);
        return Parse::Found;
    }
};

// The data that a chunk of a size field holds, within the file.
UInt64 BytesWithin(UInt64 start, UInt64 size, UInt64 fileSize)
{
    if (start >= fileSize)
        return 0;
    return std::min(size, fileSize - start);
}

Parse WaveFormat(const UInt8* fmt, UInt32 size, AudioStreamBasicDescription* out, ChannelLabels* labels)
{
    if (size < 16)
        return Parse::NotOurs;
    UInt32 tag = GetLittleEndian16(fmt);
    const UInt32 channels = GetLittleEndian16(fmt + 2);
    const UInt32 rate = GetLittleEndian32(fmt + 4);
    const UInt32 blockAlign = GetLittleEndian16(fmt + 12);
    const UInt32 bits = GetLittleEndian16(fmt + 14);
    UInt32 mask = 0;
    if (tag == 0xFFFE) {
        static const UInt8 kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                            0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        if (size < 40 || GetLittleEndian16(fmt + 16) < 22)
            return Parse::NotOurs;
        const UInt32 validBits = GetLittleEndian16(fmt + 18);
        if (validBits != 0 && validBits != bits)
            return Parse::NotOurs;
        if (std::memcmp(fmt + 26, kGuidTail, sizeof(kGuidTail)) != 0)
            return Parse::NotOurs;
        tag = GetLittleEndian16(fmt + 24);
        mask = GetLittleEndian32(fmt + 20);
    }
    if (tag != 1 && tag != 3)
        return Parse::NotOurs;
    // 8-bit WAVE samples are unsigned, all others signed.
    if (!PlainPcm(rate, channels, bits, tag == 3, bits > 8, false, out))
        return Parse::NotOurs;
    *labels = ChannelLabelsFromWaveMask(mask, channels);
    return blockAlign == out->mBytesPerFrame ? Parse::Found : Parse::NotOurs;
}

// RIFF chunks from offset 12 on: 'fmt ' first, then 'data'.
Parse ParseWave(int fd, UInt64 fileSize, PcmData* data)
{
    bool haveFormat = false;
    ChunkWalk walk{fd, fileSize, false};
    UInt8 chunk[4];
    UInt32 size = 0;
    UInt64 body = 0;
    Parse walked;
    while ((walked = walk.Next(chunk, &size, &body)) == Parse::Found) {
        if (IsTag(chunk, "fmt ")) {
            UInt8 fmt[40] = {};
            const UInt32 take = std::min<UInt32>(size, sizeof(fmt));
            if (Parse p = ReadAt(fd, body, fmt, take); p != Parse::Found)
                return p;
            if (Parse p = WaveFormat(fmt, size, &data->format, &data->labels); p != Parse::Found)
                return p;
            haveFormat = true;
        } else if (IsTag(chunk, "data")) {
            if (!haveFormat)
                return Parse::NotOurs;
            data->start = body;
            data->bytes = BytesWithin(body, size == 0 || size == kUnknownSize ? fileSize : size, fileSize);
            return Parse::Found;
        }
    }
    return walked;
}

Parse AiffFormat(const UInt8* comm, UInt32 size, bool aifc, AudioStreamBasicDescription* out, UInt64* frames)
{
    if (size < (aifc ? 22u : 18u))
        return Parse::NotOurs;
    const UInt32 channels = GetBigEndian16(comm);
    *frames = GetBigEndian32(comm + 2);
    const double rate = ReadExtended80(comm + 8);
    UInt32 bits = GetBigEndian16(comm + 6);
    bool isFloat = false, bigEndian = true;
    if (aifc) {
        // Float types name their size; their sample size field need not.
        const UInt8* compression = comm + 18;
        if (IsTag(compression, "sowt")) {
            bigEndian = false;
        } else if (IsTag(compression, "fl32") || IsTag(compression, "FL32")) {
            isFloat = true;
            bits = 32;
        } else if (IsTag(compression, "fl64") || IsTag(compression, "FL64")) {
            isFloat = true;
            bits = 64;
        } else if (!IsTag(compression, "NONE") && !IsTag(compression, "twos")) {
            return Parse::NotOurs;
        }
    }
    return PlainPcm(rate, channels, bits, isFloat, true, bigEndian, out) ? Parse::Found : Parse::NotOurs;
}

// FORM chunks from offset 12 on, 'COMM' and 'SSND' in either order. The
// audio ends at whichever comes first: the frame count, the sound chunk's
// size or the file. A 'CHAN' chunk before the sound (a channel layout as
// CAF stores it) names the speakers; without one the order is AIFF's.
Parse ParseAiff(int fd, UInt64 fileSize, bool aifc, PcmData* data)
{
    bool haveFormat = false, haveSound = false;
    UInt64 frames = 0, soundBytes = 0;
    std::vector<UInt8> layout;
    ChunkWalk walk{fd, fileSize, true};
    UInt8 chunk[4];
    UInt32 size = 0;
    UInt64 body = 0;
    while (!(haveFormat && haveSound)) {
        if (Parse p = walk.Next(chunk, &size, &body); p != Parse::Found)
            return p;
        if (IsTag(chunk, "COMM")) {
            UInt8 comm[22] = {};
            if (Parse p = ReadAt(fd, body, comm, std::min<UInt32>(size, sizeof(comm))); p != Parse::Found)
                return p;
            if (Parse p = AiffFormat(comm, size, aifc, &data->format, &frames); p != Parse::Found)
                return p;
            haveFormat = true;
        } else if (IsTag(chunk, "SSND")) {
            UInt8 ssnd[8];
            if (size < 8)
                return Parse::NotOurs;
            if (Parse p = ReadAt(fd, body, ssnd, sizeof(ssnd)); p != Parse::Found)
                return p;
            const UInt32 skip = GetBigEndian32(ssnd);
            if (skip > size - 8)
                return Parse::NotOurs;
            data->start = body + 8 + skip;
            soundBytes = BytesWithin(data->start, size - 8 - skip, fileSize);
            haveSound = true;
        } else if (IsTag(chunk, "CHAN") && size >= 12 && size <= 12 + 20 * kMaxLabelledChannels && layout.empty()) {
            layout.resize(size);
            if (Parse p = ReadAt(fd, body, layout.data(), size); p != Parse::Found)
                return p;
        }
    }
    data->bytes = std::min<UInt64>(soundBytes, frames * data->format.mBytesPerFrame);
    const UInt32 channels = data->format.mChannelsPerFrame;
    if (!ChannelLabelsFromCafLayoutBody(layout.data(), layout.size(), channels, &data->labels))
        data->labels = AiffChannelLabels(channels);
    return Parse::Found;
}

Parse ParseNext(const UInt8* head, UInt64 fileSize, PcmData* data)
{
    const UInt32 start = GetBigEndian32(head + 4);
    const UInt32 size = GetBigEndian32(head + 8);
    const UInt32 encoding = GetBigEndian32(head + 12);
    if (start < 24 || start > fileSize)
        return Parse::NotOurs;
    UInt32 bits = 0;
    bool isFloat = false;
    switch (encoding) {
    case 2: bits = 8; break;
    case 3: bits = 16; break;
    case 4: bits = 24; break;
    case 5: bits = 32; break;
    case 6:
        bits = 32;
        isFloat = true;
        break;
    case 7:
        bits = 64;
        isFloat = true;
        break;
    default: return Parse::NotOurs;
    }
    if (!PlainPcm(GetBigEndian32(head + 16), GetBigEndian32(head + 20), bits, isFloat, true, true, &data->format))
        return Parse::NotOurs;
    data->start = start;
    data->bytes = BytesWithin(start, size == 0 || size == kUnknownSize ? fileSize : size, fileSize);
    data->labels = AiffChannelLabels(data->format.mChannelsPerFrame);
    return Parse::Found;
}

Parse ParseHeader(int fd, UInt64 fileSize, PcmData* data)
{
    UInt8 head[24];
    if (Parse p = ReadAt(fd, 0, head, sizeof(head)); p != Parse::Found)
        return p;
    if (IsTag(head, "RIFF") && IsTag(head + 8, "WAVE"))
        return ParseWave(fd, fileSize, data);
    if (IsTag(head, "FORM") && IsTag(head + 8, "AIFF"))
        return ParseAiff(fd, fileSize, false, data);
    if (IsTag(head, "FORM") && IsTag(head + 8, "AIFC"))
        return ParseAiff(fd, fileSize, true, data);
    if (IsTag(head, ".snd"))
        return ParseNext(head, fileSize, data);
    return Parse::NotOurs;
}

class SimpleContainerReader : public AudioFileObject {
public:
    SimpleContainerReader(int fd, const PcmData& data)
        : packets_{fd, data.start, data.bytes / data.format.mBytesPerPacket, data.format.mBytesPerPacket}
    {
        format = data.format;
        channelLabels = data.labels;
    }
    ~SimpleContainerReader() override
    {
        if (packets_.fd >= 0)
            close(packets_.fd);
    }

    OSStatus ReadPackets(SInt64 first, UInt32* ioCount, void* out, UInt32* outBytes,
                         AudioStreamPacketDescription*) override
    {
        return packets_.Read(first, ioCount, out, outBytes);
    }

    OSStatus WritePackets(SInt64, UInt32*, const void*, UInt32, const AudioStreamPacketDescription*) override
    {
        return kPlatformFileNotWritable;
    }

    UInt32 PacketSizeUpperBound() override { return format.mBytesPerPacket; }

    Float64 EstimatedDuration() override
    {
        return format.mSampleRate > 0 ? Float64(packets_.packetCount) * format.mFramesPerPacket / format.mSampleRate
                                      : 0;
    }

    std::vector<UInt8> MagicCookie() override { return {}; }

    OSStatus SetMagicCookie(const void*, UInt32) override { return kPlatformFileNotWritable; }

    OSStatus Close() override
    {
        const int fd = packets_.fd;
        packets_.fd = -1;
        return close(fd) == 0 ? kPlatformNoErr : StatusFromErrno(errno);
    }

private:
    ContiguousPackets packets_;
};

}  // namespace

OSStatus SimpleContainerOpen(int fd, std::unique_ptr<AudioFileObject>* out)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return StatusFromErrno(errno);
    PcmData data;
    switch (ParseHeader(fd, UInt64(info.st_size), &data)) {
    case Parse::ReadFailed: return StatusFromErrno(errno);
    case Parse::NotOurs: return kPlatformNotAudioFile;
    case Parse::Found: break;
    }
    *out = std::make_unique<SimpleContainerReader>(fd, data);
    return kPlatformNoErr;
}
