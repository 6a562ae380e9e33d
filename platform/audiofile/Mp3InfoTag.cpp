/*
 * Finds out how many samples an MP3 encoder added before and after the sound. Id3v2TagBytes tells
 * a caller how far to skip to get past a leading tag. FindMp3InfoTag then looks for the first
 * plausible Layer III header, works out from it where the tag must lie, and walks the tag's
 * optional fields to the delay and padding.
 */
#include "audiofile/Mp3InfoTag.h"

#include <cstring>

#include "bytes/ByteOrder.h"

namespace {

struct FrameHeader {
    bool lowRate = false;  // MPEG-2 or 2.5: half the samples per frame
    bool mono = false;
};

bool ParseLayer3Header(const UInt8* p, FrameHeader* out)
{
    // The eleven set bits that start a frame.
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return false;
    const UInt32 version = (p[1] >> 3) & 3, layer = (p[1] >> 1) & 3;
    const UInt32 bitrate = p[2] >> 4, rate = (p[2] >> 2) & 3;
    // Refuses the reserved version and rate, other layers, and the bitrate codes for free format
    // and for none, which makes a chance match in other data less likely.
    if (version == 1 || layer != 1 || bitrate == 0 || bitrate == 15 || rate == 3)
        return false;
    out->lowRate = version != 3;
    out->mono = (p[3] >> 6) == 3;
    return true;
}

}  // namespace

UInt32 Id3v2TagBytes(const UInt8* header, size_t size)
{
    if (size < 10 || std::memcmp(header, "ID3", 3) != 0 || ((header[6] | header[7] | header[8] | header[9]) & 0x80))
        return 0;
    // Each byte carries 7 bits: 00 00 02 01 is 2 * 128 + 1 = 257, so the whole tag is 267 bytes,
    // or 277 with a footer.
    const UInt32 body = UInt32(header[6]) << 21 | UInt32(header[7]) << 14 | UInt32(header[8]) << 7 | header[9];
    return 10 + body + (header[5] & 0x10 ? 10 : 0);
}

bool FindMp3InfoTag(const UInt8* data, size_t size, Mp3InfoTag* out)
{
    // The tag's fields after the frame header: its side information (as
    // long as the frame's kind says), the name, flags and the stated fields,
    // then the encoder's name (9 bytes) and 12 bytes before delay and padding.
    for (size_t at = 0; at + 4 <= size; ++at) {
        FrameHeader frame;
        if (!ParseLayer3Header(data + at, &frame))
            continue;
        // In an MPEG-1 stereo frame the name is 4 + 32 = 36 bytes from the frame's start.
        size_t p = at + 4 + (frame.lowRate ? (frame.mono ? 9 : 17) : (frame.mono ? 17 : 32));
        // The search ends here instead of going on: only the first frame can hold the tag.
        if (p + 8 > size || (std::memcmp(data + p, "Xing", 4) != 0 && std::memcmp(data + p, "Info", 4) != 0))
            return false;
        const UInt32 flags = GetBigEndian32(data + p + 4);
        p += 8;
        Mp3InfoTag tag;
        tag.framesPerPacket = frame.lowRate ? 576 : 1152;
        if (flags & 1) {
            if (p + 4 > size)
                return false;
            tag.frames = GetBigEndian32(data + p);
            p += 4;
        }
        p += (flags & 2 ? 4u : 0u) + (flags & 4 ? 100u : 0u) + (flags & 8 ? 4u : 0u);
        if (p + 24 > size)
            return false;
        const UInt8* encoder = data + p;
        if (std::memcmp(encoder, "LAME", 4) != 0 && std::memcmp(encoder, "Lavf", 4) != 0 &&
            std::memcmp(encoder, "Lavc", 4) != 0)
            return false;
        const UInt8* gap = encoder + 21;
        // Two 12-bit numbers share three bytes: 24 01 0E gives a delay of 0x240 = 576 and a
        // padding of 0x10E = 270.
        tag.encoderDelay = UInt32(gap[0]) << 4 | gap[1] >> 4;
        tag.padding = UInt32(gap[1] & 0x0F) << 8 | gap[2];
        *out = tag;
        return true;
    }
    return false;
}
