// Our own reader and writer of CAF files. They work on a file descriptor
// that the caller has opened and checked; on success the object owns it.
#pragma once

#include <memory>

#include "AudioFileObject.h"

// True when the first bytes of a file are those of a CAF file.
bool CafRecognize(const UInt8* head, size_t size);

// Reads the file's chunks; a file that is damaged, truncated or holds no
// audio description is refused with a status, never read past its end.
OSStatus CafOpen(int fd, std::unique_ptr<AudioFileObject>* out);

// Writes the header for format (complete, as a queue or encoder gives it)
// and a data chunk of unknown size, so that the file stays readable if it
// is never closed.
OSStatus CafCreate(int fd, const AudioStreamBasicDescription& format, std::unique_ptr<AudioFileObject>* out);
