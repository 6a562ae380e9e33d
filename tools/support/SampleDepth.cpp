/*
 * Parses a sample depth and writes it into a stream description. For linear PCM the audio file
 * library is asked for the variants the file type supports, and these settle byte order and
 * signedness; encoded formats carry the depth in their flags or in the bits per channel.
 * SetLinearPcmFormat derives its byte counts from the channel count already in the description, so
 * mChannelsPerFrame must be set before the call.
 */
#include "SampleDepth.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

bool ParseSampleDepth(const char* text, SampleDepth* depth)
{
    if (std::strcmp(text, "float") == 0) {
        *depth = SampleDepth{32, true};
        return true;
    }
    for (UInt32 bits : {8u, 16u, 24u, 32u}) {
        // Comparing whole strings rejects text such as "016" or "24bit", which a number parser
        // might accept.
        if (std::to_string(bits) == text) {
            *depth = SampleDepth{bits, false};
            return true;
        }
    }
    return false;
}

namespace {

bool IsVariantOf(const AudioStreamBasicDescription& variant, const SampleDepth& depth)
{
    return variant.mBitsPerChannel == depth.bits &&
           ((variant.mFormatFlags & kAudioFormatFlagIsFloat) != 0) == depth.isFloat;
}

}  // namespace

void SetLinearPcmFormat(AudioStreamBasicDescription& format, AudioFileTypeID fileType, const SampleDepth& depth)
{
    format.mFormatID = kAudioFormatLinearPCM;
    // Without a big-endian flag this means little-endian; it stands as it is when the size query
    // below fails.
    format.mFormatFlags =
        (depth.isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) | kAudioFormatFlagIsPacked;
    format.mBitsPerChannel = depth.bits;

    AudioFileTypeAndFormatID specifier = {fileType, kAudioFormatLinearPCM};
    UInt32 size = 0;
    if (AudioFileGetGlobalInfoSize(kAudioFileGlobalInfo_AvailableStreamDescriptionsForFormat, sizeof(specifier),
                                   &specifier, &size) == 0) {
        std::vector<AudioStreamBasicDescription> variants(size / sizeof(AudioStreamBasicDescription));
        UInt32 fetched = UInt32(variants.size() * sizeof(AudioStreamBasicDescription));
        AudioFileGetGlobalInfo(kAudioFileGlobalInfo_AvailableStreamDescriptionsForFormat, sizeof(specifier), &specifier,
                               &fetched, variants.data());
        // fetched now holds the bytes delivered; the minimum keeps resize from growing the list
        // with zeroed entries.
        variants.resize(std::min<size_t>(variants.size(), fetched / sizeof(AudioStreamBasicDescription)));
        const auto littleEndian =
            std::find_if(variants.begin(), variants.end(), [&depth](const AudioStreamBasicDescription& variant) {
                return IsVariantOf(variant, depth) && (variant.mFormatFlags & kAudioFormatFlagIsBigEndian) == 0;
            });
        // An empty list ends up here too, and so becomes big-endian.
        if (littleEndian == variants.end())
            format.mFormatFlags |= kAudioFormatFlagIsBigEndian;
        else if (!depth.isFloat && (littleEndian->mFormatFlags & kAudioFormatFlagIsSignedInteger) == 0)
            format.mFormatFlags &= ~kAudioFormatFlagIsSignedInteger;  // 8-bit WAVE
    }

    format.mFramesPerPacket = 1;
    format.mReserved = 0;
    // A packet is one frame, so both sizes are equal: 24 bits in 2 channels make 3 * 2 = 6 bytes.
    // This relies on the depth set above.
    format.mBytesPerFrame = format.mBytesPerPacket = (format.mBitsPerChannel / 8) * format.mChannelsPerFrame;
}

void SetEncodedDepth(AudioStreamBasicDescription& format, const SampleDepth& depth)
{
    // 16-bit integer is the default depth, for which the description stays as the caller filled
    // it.
    if (depth.bits == 16 && !depth.isFloat)
        return;
    const bool lossless = format.mFormatID == kAudioFormatALAC || format.mFormatID == kAudioFormatFLAC;
    // The flags are replaced, not combined, and bits per channel keeps its value. Lossless formats
    // at 8 or 32 bits, or float, take the other branch.
    if (lossless && !depth.isFloat && depth.bits == 24)
        format.mFormatFlags = kALACFormatFlag_24BitSourceData;
    else
        format.mBitsPerChannel = depth.bits;
}
