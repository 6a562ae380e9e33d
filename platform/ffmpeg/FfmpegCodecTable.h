// FFmpeg's side of the codec table: which FFmpeg codec serves each of our
// format IDs, and which of its encoders to try for it.
#pragma once

#include "AudioTypes.h"
#include "audioformat/CodecTable.h"
#include "ffmpeg/FfmpegLibrary.h"

struct FfmpegCodecEntry {
    AudioFormatID formatID;
    AVCodecID codecID;
    // FFmpeg encoder names to try in order; null-terminated, empty for
    // formats FFmpeg only decodes here.
    const char* encoders[3];
};

// The entry for a format ID; null for 'lpcm' and IDs FFmpeg does not serve.
const FfmpegCodecEntry* FfmpegCodecForFormat(AudioFormatID formatID);

// The first entry that FFmpeg's codec ID maps to (the plain 'aac ' for AAC);
// null for PCM codecs and codecs we have no code for.
const FfmpegCodecEntry* FfmpegCodecForCodecID(AVCodecID codecID);

// The first of the entry's encoders that this FFmpeg build has; null when
// none is present.
const AVCodec* FfmpegFindEncoder(const FfmpegCodecEntry& entry);

// FFmpeg's decoder for the entry; null when this build has none.
const AVCodec* FfmpegFindDecoder(const FfmpegCodecEntry& entry);
