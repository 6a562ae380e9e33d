// Writes the encoded file types through FFmpeg's muxers (MPEG-4 Audio,
// MPEG-4, AAC ADTS, FLAC, Ogg Opus) on our own file descriptor.
#pragma once

#include <memory>

#include "AudioFile.h"
#include "audiofile/AudioFileObject.h"

// True for the types written here.
bool IsMuxedFileType(AudioFileTypeID fileType);

// Prepares a muxer for format (complete, checked against the type). The
// header goes out with the first packets or at close, once the magic
// cookie is known; formats that need a cookie get one made from the
// format when none was set. On success the object owns fd; on failure the
// caller still does.
OSStatus FfmpegWriterCreate(int fd, AudioFileTypeID fileType, const AudioStreamBasicDescription& format,
                            std::unique_ptr<AudioFileObject>* out);
