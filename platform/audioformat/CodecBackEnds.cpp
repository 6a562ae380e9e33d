/*
 * Puts questions about encoding, decoding, rate conversion and channel order to an ordered list of
 * codec libraries, skipping those that leave the matching function pointer null. Support needs one
 * yes from the list, and where two libraries could serve, the earlier one wins.
 */
#include "audioformat/CodecBackEnd.h"

#include "ffmpeg/FfmpegCodecs.h"
#include "flac/FlacCodecs.h"

// libFLAC first: it takes FLAC encoding from FFmpeg, whose encoder zero-fills
// a context of several megabytes.
const CodecBackEnd* const kCodecBackEnds[] = {&kFlacCodecs, &kFfmpegCodecs};
const size_t kCodecBackEndCount = sizeof(kCodecBackEnds) / sizeof(kCodecBackEnds[0]);

bool CodecCanEncode(AudioFormatID formatID)
{
    for (const CodecBackEnd* backEnd : kCodecBackEnds)
        if (backEnd->canEncode && backEnd->canEncode(formatID))
            return true;
    return false;
}

bool CodecCanDecode(AudioFormatID formatID)
{
    for (const CodecBackEnd* backEnd : kCodecBackEnds)
        if (backEnd->canDecode && backEnd->canDecode(formatID))
            return true;
    return false;
}

OSStatus CreateRateConverter(UInt32 channels, UInt32 inRate, UInt32 outRate, std::unique_ptr<RateConverter>* out)
{
    // The first back-end with this function decides: if it fails, its error is returned and no
    // later one is tried.
    for (const CodecBackEnd* backEnd : kCodecBackEnds)
        if (backEnd->createRateConverter)
            return backEnd->createRateConverter(channels, inRate, outRate, out);
    return kPlatformCodecUnavailable;
}

ChannelLabels CodecChannelLabels(UInt32 channels)
{
    ChannelLabels labels;
    // A back-end that answers false passes the question on to the next.
    for (const CodecBackEnd* backEnd : kCodecBackEnds)
        if (backEnd->channelOrder && backEnd->channelOrder(channels, &labels))
            return labels;
    return ConventionalChannelLabels(channels);
}
