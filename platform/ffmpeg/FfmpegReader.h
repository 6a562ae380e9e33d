// Reads every container FFmpeg demuxes for us (WAVE, AIFF, AIFC, NeXT/Sun,
// MPEG-4, ADTS, FLAC, MP3, Ogg, Matroska) through a demuxer on our own
// file descriptor.
#pragma once

#include <memory>

#include "audiofile/AudioFileObject.h"

// Recognises the file by its contents and opens its first audio stream.
// kPlatformNotAudioFile when no demuxer of ours knows the contents or the
// file has no audio stream, kPlatformBadFileData when the demuxer knows
// the type but cannot read its headers, kPlatformUnsupportedDataFormat for
// audio we cannot describe. On success the object owns fd.
OSStatus FfmpegReaderOpen(int fd, std::unique_ptr<AudioFileObject>* out);
