// Writes WAVE, AIFF, AIFC and NeXT/Sun files of fixed-size packets (linear
// PCM, a-law, mu-law, IMA 4:1) ourselves. After every write the header's
// size fields are rewritten in place, data first and sizes after, so a
// process killed at any moment leaves a file whose header covers every
// packet whose write had returned.
#pragma once

#include <memory>

#include "AudioFile.h"
#include "audiofile/AudioFileObject.h"

// On success the object owns fd; on failure the caller still does.
OSStatus SimpleContainerCreate(int fd, AudioFileTypeID fileType, const AudioStreamBasicDescription& format,
                               std::unique_ptr<AudioFileObject>* out);
