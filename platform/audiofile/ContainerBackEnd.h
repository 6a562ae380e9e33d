// What the file calls need of a container library for the file types our
// own containers (CAF, WAVE, AIFF, AIFC, NeXT/Sun) do not serve, and the one
// representation each container back-end (platform/ffmpeg) gives of itself.
// The file calls see no library's types.
#pragma once

#include <cstddef>
#include <memory>

#include "AudioFile.h"
#include "audiofile/AudioFileObject.h"

struct ContainerBackEnd {
    // True for the types it writes.
    bool (*writes)(AudioFileTypeID fileType);
    // Prepares a file of a type it writes on fd, for format (complete,
    // checked against the type). On success the object owns fd; on failure
    // the caller still does.
    OSStatus (*create)(int fd, AudioFileTypeID fileType, const AudioStreamBasicDescription& format,
                       std::unique_ptr<AudioFileObject>* out);
    // Recognises the file on fd by its contents and opens its first audio
    // stream; kPlatformNotAudioFile when it knows no such file. On success
    // the object owns fd.
    OSStatus (*open)(int fd, std::unique_ptr<AudioFileObject>* out);
};

// The container back-ends, in the order they are asked (ContainerBackEnds.cpp).
extern const ContainerBackEnd* const kContainerBackEnds[];
extern const size_t kContainerBackEndCount;
