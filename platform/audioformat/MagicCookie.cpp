#include "MagicCookie.h"

#include <cstring>

#include "CodecTable.h"
#include "FlacStreamInfo.h"
#include "bytes/ByteOrder.h"

namespace {

// A cursor over bytes that refuses to move past the end.
struct ByteReader {
    const UInt8* p;
    size_t left;

    bool Skip(size_t n)
    {
        if (n > left)
            return false;
        p += n;
        left -= n;
        return true;
    }
    bool Byte(UInt8* v)
    {
        if (left < 1)
            return false;
        *v = *p;
        return Skip(1);
    }
};

// ---- AAC: MPEG-4 descriptors ------------------------------------------------

enum : UInt8 {
    kEsDescriptorTag = 3,
    kDecoderConfigTag = 4,
    kDecoderSpecificInfoTag = 5,
    kSLConfigTag = 6,
    kObjectTypeAudioIso14496_3 = 0x40,
    kStreamTypeAudio = 0x05,
};

// Reads a descriptor's tag and length (1 to 4 bytes of 7 bits) and checks
// that the body lies within the reader.
bool ReadDescriptor(ByteReader& r, UInt8* tag, size_t* length)
{
    if (!r.Byte(tag))
        return false;
    size_t len = 0;
    for (int i = 0; i < 4; ++i) {
        UInt8 b;
        if (!r.Byte(&b))
            return false;
        len = (len << 7) | (b & 0x7F);
        if (!(b & 0x80)) {
            if (len > r.left)
                return false;
            *length = len;
            return true;
        }
    }
    return false;
}

// Descriptor lengths are written in the 4-byte form (0x80 0x80 0x80 len):
// readers that expect an 'esds' atom's version and flags in front of the
// descriptor still find their way with it.
void AppendDescriptor(std::vector<UInt8>& out, UInt8 tag, size_t length)
{
    out.push_back(tag);
    out.push_back(UInt8(0x80 | ((length >> 21) & 0x7F)));
    out.push_back(UInt8(0x80 | ((length >> 14) & 0x7F)));
    out.push_back(UInt8(0x80 | ((length >> 7) & 0x7F)));
    out.push_back(UInt8(length & 0x7F));
}

// An AudioSpecificConfig starts with a 5-bit object type (31: escape to
// 6 more bits) and a 4-bit rate index (15: 24 bits of explicit rate).
bool PlausibleAudioSpecificConfig(const UInt8* p, size_t size)
{
    if (size < 2)
        return false;
    UInt32 objectType = p[0] >> 3;
    if (objectType == 0)
        return false;
    if (objectType == 31)
        return size >= 3;
    const UInt32 rateIndex = (UInt32(p[0]) & 7) << 1 | UInt32(p[1]) >> 7;
    if (rateIndex == 15)
        return size >= 5;
    return rateIndex < 13;
}

// The MPEG-4 sampling frequencies by index; 15 states the rate itself.
constexpr UInt32 kAacRateCount = 13;
constexpr UInt32 kAacRates[kAacRateCount] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                             22050, 16000, 12000, 11025, 8000,  7350};

// Bits from the most significant down; reading past the end gives false.
struct BitReader {
    const UInt8* p;
    size_t size;
    size_t at = 0;  // bits read

    bool Bits(unsigned count, UInt32* v)
    {
        if (count > size * 8 - at)
            return false;
        UInt32 value = 0;
        for (unsigned i = 0; i < count; ++i, ++at)
            value = value << 1 | ((p[at / 8] >> (7 - at % 8)) & 1);
        *v = value;
        return true;
    }
    bool ObjectType(UInt32* v)
    {
        if (!Bits(5, v))
            return false;
        UInt32 escaped = 0;
        if (*v == 31 && !Bits(6, &escaped))
            return false;
        *v = *v == 31 ? 32 + escaped : *v;
        return true;
    }
    bool Rate(UInt32* v)
    {
        UInt32 index = 0;
        if (!Bits(4, &index))
            return false;
        if (index == 15)
            return Bits(24, v);
        *v = index < kAacRateCount ? kAacRates[index] : 0;
        return true;
    }
};

// Object types whose config starts with a frame length flag: the
// general audio ones (1024 or 960 frames) and the low-delay ones (512 or
// 480).
UInt32 AacFrameLength(UInt32 objectType, bool shortFrames)
{
    switch (objectType) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:
    case 17:
    case 19:
    case 20:
    case 21:
    case 22: return shortFrames ? 960 : 1024;
    case 23:
    case 39: return shortFrames ? 480 : 512;
    default: return 0;
    }
}

// ---- ALAC -------------------------------------------------------------------

constexpr size_t kAlacConfigSize = 24;

bool ParseAlacConfig(const UInt8* p, AlacSpecificConfig* c)
{
    c->frameLength = GetBigEndian32(p);
    c->compatibleVersion = p[4];
    c->bitDepth = p[5];
    c->pb = p[6];
    c->mb = p[7];
    c->kb = p[8];
    c->numChannels = p[9];
    c->maxRun = GetBigEndian16(p + 10);
    c->maxFrameBytes = GetBigEndian32(p + 12);
    c->avgBitRate = GetBigEndian32(p + 16);
    c->sampleRate = GetBigEndian32(p + 20);
    return c->frameLength > 0 && c->frameLength <= 65536 && c->compatibleVersion == 0 && c->bitDepth >= 8 &&
           c->bitDepth <= 32 && c->numChannels >= 1 && c->numChannels <= 8;
}

// Finds the 24 config bytes in any accepted form; null when there are none.
const UInt8* FindAlacConfig(const UInt8* p, size_t size)
{
    bool wrapped = false;
    if (size >= 12 && std::memcmp(p + 4, "frmaalac", 8) == 0) {
        if (GetBigEndian32(p) != 12)
            return nullptr;
        p += 12;
        size -= 12;
        wrapped = true;
    }
    if (size >= 12 && std::memcmp(p + 4, "alac", 4) == 0) {
        UInt32 atomSize = GetBigEndian32(p);
        if (atomSize < 12 + kAlacConfigSize || atomSize > size)
            return nullptr;
        return p + 12;  // after size, 'alac', version and flags
    }
    if (wrapped)
        return nullptr;
    return size >= kAlacConfigSize ? p : nullptr;
}

// ---- FLAC -------------------------------------------------------------------

bool PlausibleStreamInfo(const UInt8* p)
{
    const FlacStreamInfo info = FlacStreamInfoFromBytes(p);
    return info.minBlockFrames >= 16 && info.maxBlockFrames >= info.minBlockFrames && info.sampleRate > 0;
}

// A metadata block header announcing STREAMINFO (type 0) of 34 bytes.
bool IsStreamInfoHeader(const UInt8* p)
{
    return (p[0] & 0x7F) == 0 && p[1] == 0 && p[2] == 0 && p[3] == kFlacStreamInfoBytes;
}

const UInt8* FindStreamInfo(const UInt8* p, size_t size)
{
    const bool streamMarker = size >= 4 && std::memcmp(p, "fLaC", 4) == 0;
    // A 'dfLa' box payload: version and flags first.
    const bool boxVersion = size >= 8 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0 && IsStreamInfoHeader(p + 4);
    if (streamMarker || boxVersion) {
        p += 4;
        size -= 4;
    }
    if (size >= 4 + kFlacStreamInfoBytes && IsStreamInfoHeader(p))
        return p + 4;
    if (size >= kFlacStreamInfoBytes && !(size >= 4 && IsStreamInfoHeader(p)))
        return p;
    return nullptr;
}

// ---- Opus and Vorbis --------------------------------------------------------

bool PlausibleOpusHead(const UInt8* p, size_t size)
{
    if (size < 19 || std::memcmp(p, "OpusHead", 8) != 0)
        return false;
    UInt8 channels = p[9];
    UInt8 mappingFamily = p[18];
    if (channels == 0)
        return false;
    if (mappingFamily == 0)
        return channels <= 2;
    return size >= size_t(21) + channels;
}

// FFmpeg keeps the three Vorbis headers Xiph-laced: 2, then the sizes of the
// first two in 255-runs, then the headers.
bool PlausibleVorbisExtradata(const UInt8* p, size_t size)
{
    ByteReader r{p, size};
    UInt8 lacedCount;
    if (!r.Byte(&lacedCount) || lacedCount != 2)
        return false;
    size_t sizes[2];
    for (size_t& s : sizes) {
        s = 0;
        UInt8 b;
        do {
            if (!r.Byte(&b))
                return false;
            s += b;
        } while (b == 255);
    }
    if (sizes[0] + sizes[1] >= r.left)
        return false;
    size_t third = r.left - sizes[0] - sizes[1];
    const UInt8 types[3] = {1, 3, 5};
    const size_t lengths[3] = {sizes[0], sizes[1], third};
    const UInt8* headers[3];
    for (int i = 0; i < 3; ++i) {
        if (lengths[i] < 7 || r.p[0] != types[i] || std::memcmp(r.p + 1, "vorbis", 6) != 0)
            return false;
        headers[i] = r.p;
        r.Skip(lengths[i]);
    }
    // The identification header has a fixed size and ends in its framing
    // bit; the comment header is a list of sized strings and ends in one.
    // The setup header can only be checked by the decoder.
    if (lengths[0] != 30 || !(headers[0][29] & 1))
        return false;
    ByteReader comment{headers[1] + 7, lengths[1] - 7};
    auto sizedString = [&comment] {
        if (comment.left < 4)
            return false;
        const UInt32 n = GetLittleEndian32(comment.p);
        return comment.Skip(4) && comment.Skip(n);
    };
    if (!sizedString() || comment.left < 4)
        return false;
    const UInt32 count = GetLittleEndian32(comment.p);
    comment.Skip(4);
    for (UInt32 i = 0; i < count; ++i)
        if (!sizedString())
            return false;
    UInt8 framing;
    return comment.Byte(&framing) && (framing & 1);
}

// Formats whose codec takes no extradata: a cookie given to them is ignored.
bool HasNoCookie(AudioFormatID id)
{
    if (!CodecTableFindFormat(id))
        return true;  // 'lpcm' and unknown IDs
    switch (id) {
    case kAudioFormatULaw:
    case kAudioFormatALaw:
    case kAudioFormatIMA4:
    case kCodecFormatMPEGLayer1:
    case kCodecFormatMPEGLayer2:
    case kAudioFormatMPEGLayer3:
    case kAudioFormatAC3:
    case kCodecFormatEAC3: return true;
    default: return false;
    }
}

// Formats whose cookie and extradata have one layout: FLAC's STREAMINFO
// (found in any of its wrappings), the OpusHead packet and the Vorbis
// headers, checked for shape, and the decode-only formats' bytes as they are.
OSStatus CheckedSameLayout(AudioFormatID formatID, const UInt8* in, size_t size, std::vector<UInt8>* out)
{
    switch (formatID) {
    case kAudioFormatFLAC: {
        const UInt8* info = FindStreamInfo(in, size);
        if (!info || !PlausibleStreamInfo(info))
            return kPlatformBadMagicCookie;
        out->assign(info, info + kFlacStreamInfoBytes);
        return kPlatformNoErr;
    }
    case kAudioFormatOpus:
        if (!PlausibleOpusHead(in, size))
            return kPlatformBadMagicCookie;
        break;
    case kAudioFormatVorbis:
        if (!PlausibleVorbisExtradata(in, size))
            return kPlatformBadMagicCookie;
        break;
    default: break;
    }
    out->assign(in, in + size);
    return kPlatformNoErr;
}

}  // namespace

std::vector<UInt8> AacEsDescriptorFromConfig(const UInt8* config, size_t size, UInt32 averageBitRate, UInt32 maxBitRate,
                                             UInt32 bufferSize)
{
    const size_t header = 5;  // tag + 4 length bytes
    size_t specificInfo = header + size;
    size_t decoderConfig = header + 13 + specificInfo;
    size_t slConfig = header + 1;
    size_t esBody = 3 + decoderConfig + slConfig;

    std::vector<UInt8> out;
    out.reserve(header + esBody);
    AppendDescriptor(out, kEsDescriptorTag, esBody);
    out.push_back(0);  // ES_ID
    out.push_back(0);
    out.push_back(0);  // no dependence, URL or OCR stream
    AppendDescriptor(out, kDecoderConfigTag, 13 + specificInfo);
    out.push_back(kObjectTypeAudioIso14496_3);
    out.push_back(UInt8(kStreamTypeAudio << 2 | 1));
    AppendUnsigned(out, 3, true, bufferSize);
    AppendBigEndian32(out, maxBitRate);
    AppendBigEndian32(out, averageBitRate);
    AppendDescriptor(out, kDecoderSpecificInfoTag, size);
    out.insert(out.end(), config, config + size);
    AppendDescriptor(out, kSLConfigTag, 1);
    out.push_back(2);  // predefined: MP4 file
    return out;
}

OSStatus AacConfigFromEsDescriptor(const UInt8* cookie, size_t size, std::vector<UInt8>* config)
{
    if (!cookie || !config)
        return kPlatformParamErr;
    ByteReader r{cookie, size};
    if (size >= 12 && std::memcmp(cookie + 4, "esds", 4) == 0) {
        UInt32 atomSize = GetBigEndian32(cookie);
        if (atomSize < 12 || atomSize > size)
            return kPlatformBadMagicCookie;
        r = ByteReader{cookie + 12, atomSize - 12};
    } else if (size >= 5 && cookie[0] == 0 && cookie[1] == 0 && cookie[2] == 0 && cookie[3] == 0 &&
               cookie[4] == kEsDescriptorTag) {
        r.Skip(4);  // an 'esds' payload: version and flags first
    }

    UInt8 tag;
    size_t length;
    if (!ReadDescriptor(r, &tag, &length) || tag != kEsDescriptorTag)
        return kPlatformBadMagicCookie;
    ByteReader es{r.p, length};
    UInt8 flags;
    if (!es.Skip(2) || !es.Byte(&flags))
        return kPlatformBadMagicCookie;
    if (flags & 0x80 && !es.Skip(2))
        return kPlatformBadMagicCookie;
    if (flags & 0x40) {
        UInt8 urlLength;
        if (!es.Byte(&urlLength) || !es.Skip(urlLength))
            return kPlatformBadMagicCookie;
    }
    if (flags & 0x20 && !es.Skip(2))
        return kPlatformBadMagicCookie;

    if (!ReadDescriptor(es, &tag, &length) || tag != kDecoderConfigTag)
        return kPlatformBadMagicCookie;
    ByteReader dc{es.p, length};
    UInt8 objectType;
    if (!dc.Byte(&objectType) || objectType != kObjectTypeAudioIso14496_3 || !dc.Skip(12))
        return kPlatformBadMagicCookie;
    if (!ReadDescriptor(dc, &tag, &length) || tag != kDecoderSpecificInfoTag)
        return kPlatformBadMagicCookie;
    if (!PlausibleAudioSpecificConfig(dc.p, length))
        return kPlatformBadMagicCookie;
    config->assign(dc.p, dc.p + length);
    return kPlatformNoErr;
}

std::vector<UInt8> AacAudioSpecificConfig(UInt32 objectType, UInt32 rateIndex, UInt32 channelConfig)
{
    const UInt32 bits = (objectType & 0x1F) << 11 | (rateIndex & 0xF) << 7 | (channelConfig & 0xF) << 3;
    return {UInt8(bits >> 8), UInt8(bits & 0xFF)};
}

UInt32 AacRateIndex(double sampleRate)
{
    for (UInt32 i = 0; i < kAacRateCount; ++i)
        if (double(kAacRates[i]) == sampleRate)
            return i;
    return 15;
}

bool IsAacFamily(AudioFormatID id)
{
    return id == kAudioFormatMPEG4AAC || id == kCodecFormatHEAAC || id == kCodecFormatHEAACv2;
}

OSStatus AacStreamFromConfig(const UInt8* config, size_t size, AacStreamConfig* out)
{
    if (!config || !out)
        return kPlatformParamErr;
    // Channel configurations 1 to 14; 0 leaves the count to a program
    // config element.
    static const UInt8 kChannels[16] = {0, 1, 2, 3, 4, 5, 6, 8, 0, 0, 0, 7, 8, 24, 8, 0};
    BitReader r{config, size};
    AacStreamConfig c;
    UInt32 channelConfig = 0;
    if (!r.ObjectType(&c.objectType) || c.objectType == 0 || !r.Rate(&c.rate) || c.rate == 0 ||
        !r.Bits(4, &channelConfig))
        return kPlatformBadMagicCookie;
    c.channels = kChannels[channelConfig];
    // SBR (5) and parametric stereo (29) wrap the core's config and state
    // their own rate.
    if (c.objectType == 5 || c.objectType == 29) {
        c.explicitSbr = true;
        if (!r.Rate(&c.extensionRate) || !r.ObjectType(&c.objectType))
            return kPlatformBadMagicCookie;
    }
    UInt32 shortFrames = 0;
    if (r.Bits(1, &shortFrames))
        c.frameLength = AacFrameLength(c.objectType, shortFrames != 0);
    *out = c;
    return kPlatformNoErr;
}

OSStatus AlacConfigFromCookie(const UInt8* cookie, size_t size, AlacSpecificConfig* config)
{
    if (!cookie || !config)
        return kPlatformParamErr;
    const UInt8* p = FindAlacConfig(cookie, size);
    AlacSpecificConfig parsed;
    if (!p || !ParseAlacConfig(p, &parsed))
        return kPlatformBadMagicCookie;
    *config = parsed;
    return kPlatformNoErr;
}

std::vector<UInt8> AlacConfigBytes(const AlacSpecificConfig& c)
{
    std::vector<UInt8> out;
    out.reserve(kAlacConfigSize);
    AppendBigEndian32(out, c.frameLength);
    out.push_back(c.compatibleVersion);
    out.push_back(c.bitDepth);
    out.push_back(c.pb);
    out.push_back(c.mb);
    out.push_back(c.kb);
    out.push_back(c.numChannels);
    AppendBigEndian16(out, c.maxRun);
    AppendBigEndian32(out, c.maxFrameBytes);
    AppendBigEndian32(out, c.avgBitRate);
    AppendBigEndian32(out, c.sampleRate);
    return out;
}

OSStatus MagicCookieToExtradata(AudioFormatID formatID, const UInt8* cookie, size_t size, std::vector<UInt8>* extradata)
{
    if (!extradata || (size && !cookie))
        return kPlatformParamErr;
    extradata->clear();
    if (size == 0 || HasNoCookie(formatID))
        return kPlatformNoErr;

    if (IsAacFamily(formatID))
        return AacConfigFromEsDescriptor(cookie, size, extradata);

    switch (formatID) {
    case kAudioFormatALAC: {
        AlacSpecificConfig config;
        if (OSStatus status = AlacConfigFromCookie(cookie, size, &config))
            return status;
        // FFmpeg's form: an 'alac' atom with version and flags.
        AppendBigEndian32(*extradata, 12 + kAlacConfigSize);
        extradata->insert(extradata->end(), {'a', 'l', 'a', 'c', 0, 0, 0, 0});
        std::vector<UInt8> bytes = AlacConfigBytes(config);
        extradata->insert(extradata->end(), bytes.begin(), bytes.end());
        return kPlatformNoErr;
    }
    default: return CheckedSameLayout(formatID, cookie, size, extradata);
    }
}

OSStatus MagicCookieFromExtradata(AudioFormatID formatID, const UInt8* extradata, size_t size,
                                  std::vector<UInt8>* cookie)
{
    if (!cookie || (size && !extradata))
        return kPlatformParamErr;
    cookie->clear();
    if (size == 0 || HasNoCookie(formatID))
        return kPlatformNoErr;

    if (IsAacFamily(formatID)) {
        if (!PlausibleAudioSpecificConfig(extradata, size))
            return kPlatformBadMagicCookie;
        *cookie = AacEsDescriptorFromConfig(extradata, size);
        return kPlatformNoErr;
    }
    switch (formatID) {
    case kAudioFormatALAC: {
        AlacSpecificConfig config;
        if (OSStatus status = AlacConfigFromCookie(extradata, size, &config))
            return status;
        *cookie = AlacConfigBytes(config);
        return kPlatformNoErr;
    }
    default: return CheckedSameLayout(formatID, extradata, size, cookie);
    }
}
