/*
 * Fills the codec back-end table with FFmpeg's functions, answering what can be encoded or decoded
 * from the codec table and the FFmpeg build in use.
 */
#include "ffmpeg/FfmpegCodecs.h"

#include "ffmpeg/FfmpegCodecTable.h"
#include "ffmpeg/FfmpegDecoder.h"
#include "ffmpeg/FfmpegEncoder.h"
#include "ffmpeg/FfmpegResampler.h"
#include "ffmpeg/FormatMapping.h"

namespace {

bool CanEncode(AudioFormatID formatID)
{
    const FfmpegCodecEntry* entry = FfmpegCodecForFormat(formatID);
    // Formats listed without encoder names, such as kAudioFormatAC3, give false here though they
    // may still decode.
    return entry && FfmpegFindEncoder(*entry);
}

bool CanDecode(AudioFormatID formatID)
{
    const FfmpegCodecEntry* entry = FfmpegCodecForFormat(formatID);
    return entry && FfmpegFindDecoder(*entry);
}

bool ChannelOrder(UInt32 channels, ChannelLabels* out)
{
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, int(channels));
    // The labels are taken before the layout is released below.
    const bool named = ChannelLabelsFromCodecLayout(layout, channels, out);
    av_channel_layout_uninit(&layout);
    return named;
}

}  // namespace

const CodecBackEnd kFfmpegCodecs = {
    CanEncode, CanDecode, FfmpegCreateEncoder, FfmpegCreateDecoder, FfmpegCreateRateConverter, ChannelOrder,
};
