/*
 * Holds the table of file types with the data formats each can carry, and checks stream
 * descriptions against it. The table is built once, on first use, and lookups return pointers into
 * it, which stay valid because it never changes afterwards. What counts as writable is the table
 * filtered by the encoders AudioFormat reports, with linear PCM always included.
 * CheckFormatForFileType narrows step by step: type, encoder, rate, channels, then the layout
 * rules for encoded data or, for PCM, the layout and a matching variant.
 */
#include "audiofile/FileTypeTable.h"

#include <algorithm>
#include <cmath>

#include "AudioFormat.h"

namespace {

constexpr AudioFormatFlags kSigned = kAudioFormatFlagIsSignedInteger;
constexpr AudioFormatFlags kFloat = kAudioFormatFlagIsFloat;
constexpr AudioFormatFlags kBig = kAudioFormatFlagIsBigEndian;
constexpr AudioFormatFlags kPacked = kAudioFormatFlagIsPacked;

// Sample rate, channel count and byte sizes stay zero, since a variant does not fix them.
AudioStreamBasicDescription Variant(AudioFormatID formatID, AudioFormatFlags flags, UInt32 framesPerPacket,
                                    UInt32 bitsPerChannel)
{
    AudioStreamBasicDescription d{};
    d.mFormatID = formatID;
    d.mFormatFlags = flags;
    d.mFramesPerPacket = framesPerPacket;
    d.mBitsPerChannel = bitsPerChannel;
    return d;
}

AudioStreamBasicDescription Pcm(UInt32 bits, AudioFormatFlags flags)
{
    return Variant(kAudioFormatLinearPCM, flags | kPacked, 1, bits);
}

FileDataFormat Encoded(AudioFormatID formatID, UInt32 framesPerPacket, UInt32 bits = 0)
{
    return FileDataFormat{formatID, {Variant(formatID, 0, framesPerPacket, bits)}};
}

std::vector<FileTypeInfo> BuildTable()
{
    const FileDataFormat ulaw = Encoded(kAudioFormatULaw, 1, 8);
    const FileDataFormat alaw = Encoded(kAudioFormatALaw, 1, 8);
    const FileDataFormat ima4 = Encoded(kAudioFormatIMA4, 64);
    const FileDataFormat aac = Encoded(kAudioFormatMPEG4AAC, 1024);
    const FileDataFormat alac = Encoded(kAudioFormatALAC, 4096);
    // The zero is only the table's value: ConsistentEncoded still wants 1 to 65536 frames per
    // packet in a FLAC description, whereas for Vorbis it demands zero.
    const FileDataFormat flac = Encoded(kAudioFormatFLAC, 0);
    const FileDataFormat opus = Encoded(kAudioFormatOpus, 960);
    const FileDataFormat vorbis = Encoded(kAudioFormatVorbis, 0);
    const FileDataFormat mp3 = Encoded(kAudioFormatMPEGLayer3, 1152);

    const FileDataFormat cafPcm{kAudioFormatLinearPCM,
                                {Pcm(8, kSigned), Pcm(16, kSigned), Pcm(16, kSigned | kBig), Pcm(24, kSigned),
                                 Pcm(24, kSigned | kBig), Pcm(32, kSigned), Pcm(32, kSigned | kBig), Pcm(32, kFloat),
                                 Pcm(32, kFloat | kBig), Pcm(64, kFloat), Pcm(64, kFloat | kBig)}};
    // WAVE stores 8-bit samples unsigned and wider integers signed, all little-endian, so the
    // 8-bit entry alone among the integers lacks kSigned.
    const FileDataFormat wavePcm{
        kAudioFormatLinearPCM,
        {Pcm(8, 0), Pcm(16, kSigned), Pcm(24, kSigned), Pcm(32, kSigned), Pcm(32, kFloat), Pcm(64, kFloat)}};
    const FileDataFormat aiffPcm{
        kAudioFormatLinearPCM,
        {Pcm(8, kSigned), Pcm(16, kSigned | kBig), Pcm(24, kSigned | kBig), Pcm(32, kSigned | kBig)}};
    // AIFC also takes little-endian samples, but only at 16 bits.
    const FileDataFormat aifcPcm{kAudioFormatLinearPCM,
                                 {Pcm(8, kSigned), Pcm(16, kSigned | kBig), Pcm(16, kSigned), Pcm(24, kSigned | kBig),
                                  Pcm(32, kSigned | kBig), Pcm(32, kFloat | kBig), Pcm(64, kFloat | kBig)}};
    const FileDataFormat nextPcm{kAudioFormatLinearPCM,
                                 {Pcm(8, kSigned), Pcm(16, kSigned | kBig), Pcm(24, kSigned | kBig),
                                  Pcm(32, kSigned | kBig), Pcm(32, kFloat | kBig), Pcm(64, kFloat | kBig)}};

    // The order here is the order in which WritableFileTypes and WritableDataFormats list their
    // results.
    return {
        {kAudioFileCAFType, "CAF", {"caf"}, {cafPcm, aac, alac, ulaw, alaw, ima4}},
        {kAudioFileWAVEType, "WAVE", {"wav", "wave"}, {wavePcm, ulaw, alaw}},
        {kAudioFileAIFFType, "AIFF", {"aif", "aiff"}, {aiffPcm}},
        {kAudioFileAIFCType, "AIFC", {"aifc"}, {aifcPcm, ulaw, alaw, ima4}},
        {kAudioFileNextType, "NeXT/Sun", {"au", "snd"}, {nextPcm, ulaw, alaw}},
        {kAudioFileM4AType, "MPEG-4 Audio", {"m4a"}, {aac, alac}},
        {kAudioFileMPEG4Type, "MPEG-4", {"mp4"}, {aac}},
        {kAudioFileAAC_ADTSType, "AAC ADTS", {"aac", "adts"}, {aac}},
        {kAudioFileFLACType, "FLAC", {"flac"}, {flac}},
        {kAudioFileOggOpusType, "Ogg Opus", {"opus"}, {opus}},
        {kAudioFileOggVorbisType, "Ogg Vorbis", {"ogg"}, {vorbis}},
        {kAudioFileMP3Type, "MPEG Layer 3", {"mp3"}, {mp3}},
    };
}

std::vector<AudioFormatID> QueryEncodableFormats()
{
    UInt32 size = 0;
    if (AudioFormatGetPropertyInfo(kAudioFormatProperty_EncodeFormatIDs, 0, nullptr, &size) != 0)
        return {};
    std::vector<AudioFormatID> ids(size / sizeof(AudioFormatID));
    // Rounded down to whole IDs, so that the size passed in matches the vector exactly.
    size = UInt32(ids.size() * sizeof(AudioFormatID));
    if (ids.empty() || AudioFormatGetProperty(kAudioFormatProperty_EncodeFormatIDs, 0, nullptr, &size, ids.data()) != 0)
        return {};
    // The second call may report fewer bytes than the first, and the list shrinks to match; min
    // keeps it from growing with zero IDs.
    ids.resize(std::min<size_t>(ids.size(), size / sizeof(AudioFormatID)));
    return ids;
}

bool SameVariant(const AudioStreamBasicDescription& variant, const AudioStreamBasicDescription& format)
{
    if (variant.mBitsPerChannel != format.mBitsPerChannel)
        return false;
    // Only these flags are compared. Packing is not among them, because ConsistentPcm enforces it
    // through the byte sizes.
    AudioFormatFlags mask = kFloat | kSigned | kBig;
    // Float samples are signed by nature, so a float format matches whether or not it sets the
    // signed flag.
    if (format.mFormatFlags & kFloat)
        mask &= ~kSigned;
    if (format.mBitsPerChannel == 8)
        mask &= ~kBig;  // one byte has no byte order
    return (variant.mFormatFlags & mask) == (format.mFormatFlags & mask);
}

bool ConsistentPcm(const AudioStreamBasicDescription& f)
{
    const AudioFormatFlags flags = f.mFormatFlags;
    if (flags & (kAudioFormatFlagIsNonInterleaved))
        return false;
    const UInt32 bits = f.mBitsPerChannel;
    if (bits % 8 != 0 || bits == 0)
        return false;
    if (f.mFramesPerPacket != 1)
        return false;
    // Samples must be packed: 24-bit stereo needs 24 / 8 * 2 = 6 bytes a frame, so 24-bit samples
    // in 4-byte slots, 8 bytes a frame, are refused.
    if (f.mBytesPerFrame != bits / 8 * f.mChannelsPerFrame)
        return false;
    return f.mBytesPerPacket == f.mBytesPerFrame;
}

bool ConsistentEncoded(const AudioStreamBasicDescription& f)
{
    const UInt32 ch = f.mChannelsPerFrame;
    switch (f.mFormatID) {
    case kAudioFormatULaw:
    case kAudioFormatALaw:
        // One byte per channel makes a stereo packet 2 bytes. A description that leaves the bit
        // depth at zero passes as well.
        return f.mFramesPerPacket == 1 && f.mBytesPerPacket == ch && f.mBytesPerFrame == ch &&
               (f.mBitsPerChannel == 8 || f.mBitsPerChannel == 0);
    // Each channel takes 2 header bytes and 64 four-bit samples, 34 bytes in all, so a stereo
    // packet has 68.
    case kAudioFormatIMA4: return f.mFramesPerPacket == 64 && f.mBytesPerPacket == 34 * ch;
    case kAudioFormatVorbis: return f.mFramesPerPacket == 0;  // every packet says how many it holds
    default:
        // Variable-size packets of a fixed number of frames.
        return f.mFramesPerPacket > 0 && f.mFramesPerPacket <= 65536;
    }
}

// Types whose headers store the rate as an integer.
bool NeedsIntegralRate(AudioFileTypeID type)
{
    return type != kAudioFileCAFType && type != kAudioFileAIFFType && type != kAudioFileAIFCType;
}

}  // namespace

const std::vector<FileTypeInfo>& AllFileTypes()
{
    static const std::vector<FileTypeInfo> table = BuildTable();
    return table;
}

const FileTypeInfo* FindFileType(AudioFileTypeID fileType)
{
    for (const FileTypeInfo& type : AllFileTypes())
        if (type.fileType == fileType)
            return &type;
    return nullptr;
}

bool CanEncodeFormat(AudioFormatID formatID)
{
    if (formatID == kAudioFormatLinearPCM)
        return true;
    // Asked once and kept for the life of the process, including the empty list that a failed
    // query gives; after that only PCM counts as encodable.
    static const std::vector<AudioFormatID> encodable = QueryEncodableFormats();
    return std::find(encodable.begin(), encodable.end(), formatID) != encodable.end();
}

std::vector<const FileDataFormat*> WritableDataFormats(const FileTypeInfo& type)
{
    std::vector<const FileDataFormat*> formats;
    for (const FileDataFormat& format : type.dataFormats)
        if (CanEncodeFormat(format.formatID))
            formats.push_back(&format);
    return formats;
}

const FileDataFormat* WritableDataFormat(const FileTypeInfo& type, AudioFormatID formatID)
{
    // A format appears at most once per type, so the first match settles the answer, even when no
    // encoder exists for it.
    for (const FileDataFormat& format : type.dataFormats)
        if (format.formatID == formatID)
            return CanEncodeFormat(formatID) ? &format : nullptr;
    return nullptr;
}

bool IsWritableFileType(const FileTypeInfo& type)
{
    for (const FileDataFormat& format : type.dataFormats)
        if (CanEncodeFormat(format.formatID))
            return true;
    return false;
}

std::vector<const FileTypeInfo*> WritableFileTypes()
{
    std::vector<const FileTypeInfo*> types;
    for (const FileTypeInfo& type : AllFileTypes())
        if (IsWritableFileType(type))
            types.push_back(&type);
    return types;
}

OSStatus CheckFormatForFileType(AudioFileTypeID fileType, const AudioStreamBasicDescription& format)
{
    const FileTypeInfo* type = FindFileType(fileType);
    if (!type)
        return kPlatformUnsupportedFileType;
    const FileDataFormat* dataFormat = WritableDataFormat(*type, format.mFormatID);
    // The status tells two cases apart. FLAC data for a WAVE file is an unsupported data format,
    // but a FLAC file without a FLAC encoder is an unsupported file type, as nothing could be
    // written to it.
    if (!dataFormat)
        return IsWritableFileType(*type) ? kPlatformUnsupportedDataFormat : kPlatformUnsupportedFileType;

    const double rate = format.mSampleRate;
    // NaN needs the isfinite test, since both comparisons are false for it. The upper bound is the
    // largest signed 32-bit integer.
    if (!std::isfinite(rate) || rate < 1.0 || rate > 2147483647.0)
        return kPlatformUnsupportedDataFormat;
    // A rate of 44100.5 passes for CAF but is refused for WAVE.
    if (NeedsIntegralRate(fileType) && rate != std::floor(rate))
        return kPlatformUnsupportedDataFormat;
    if (format.mChannelsPerFrame == 0 || format.mChannelsPerFrame > 255)
        return kPlatformUnsupportedDataFormat;

    // Encoded formats are judged by their layout alone; the variants in the table are not
    // compared.
    if (format.mFormatID != kAudioFormatLinearPCM)
        return ConsistentEncoded(format) ? kPlatformNoErr : kPlatformUnsupportedDataFormat;

    if (!ConsistentPcm(format))
        return kPlatformUnsupportedDataFormat;
    // Unsigned 8-bit PCM finds its variant in WAVE but none in CAF or AIFF, which list 8-bit
    // samples as signed.
    for (const AudioStreamBasicDescription& variant : dataFormat->variants)
        if (SameVariant(variant, format))
            return kPlatformNoErr;
    return kPlatformUnsupportedDataFormat;
}
