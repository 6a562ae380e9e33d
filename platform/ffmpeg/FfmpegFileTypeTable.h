// FFmpeg's side of the file type table: the muxer that writes each type
// that our own containers do not.
#pragma once

#include "AudioFile.h"

struct FfmpegFileTypeEntry {
    AudioFileTypeID fileType;
    const char* muxer;  // FFmpeg's name for it
};

// The entry for a type FFmpeg writes here; null for every other type.
const FfmpegFileTypeEntry* FfmpegFileTypeFor(AudioFileTypeID fileType);
