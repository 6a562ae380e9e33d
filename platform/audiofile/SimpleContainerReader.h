// Reads linear PCM from WAVE, AIFF, AIFC and NeXT/Sun files ourselves, so
// that the commonest files play without loading the codec library. Only
// plain layouts are taken: integer samples of 8, 16, 24 or 32 bits filling
// their bytes, or 32- and 64-bit floats. Everything else (other encodings,
// other sample sizes, RF64, headers that do not add up) is left to the
// FFmpeg-backed reader, which also judges damaged files.
#pragma once

#include <memory>

#include "audiofile/AudioFileObject.h"

// kPlatformNotAudioFile when the file is not one this reader takes; on
// success the object owns fd, on failure the caller still does.
OSStatus SimpleContainerOpen(int fd, std::unique_ptr<AudioFileObject>* out);
