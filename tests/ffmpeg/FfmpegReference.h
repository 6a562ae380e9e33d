// FFmpeg's libraries as an independent reference for the tests of other
// modules, which see none of FFmpeg's headers themselves.
#pragma once

#include <string>
#include <vector>

#include "AudioTypes.h"
#include "audioformat/ChannelLayout.h"

// The MD5 digest of size bytes.
std::vector<UInt8> ReferenceMd5(const void* data, size_t size);

// The first audio stream of a file as FFmpeg's demuxer gives it.
struct ReferenceStream {
    int sampleRate = 0;
    int channels = 0;
    std::vector<UInt8> extradata;
    std::vector<std::vector<UInt8>> packets;
};

// False when FFmpeg cannot open the file or finds no audio stream in it.
bool ReferenceDemux(const std::string& path, ReferenceStream* out);

// labels through FFmpeg's channel layout (ffmpeg/FormatMapping.h) and back;
// false when the layout names no order for channels channels.
bool LabelsThroughFfmpegLayout(const ChannelLabels& labels, UInt32 channels, ChannelLabels* out);
