// Reading an ordinary MPEG-4 movie of one AAC track straight from its
// sample table. The table is read once at open and never turned into a
// per-packet index, so opening an hour-long file costs about what opening
// a short one does.
#pragma once

#include <memory>

#include "audiofile/AudioFileObject.h"

// Opens the file on fd when it is an ordinary (unfragmented) movie whose
// one track is mono or stereo AAC-LC without SBR, with the common sample
// table forms and at most one edit; it then owns fd. False, leaving fd
// alone, for any other file, which the general reader opens instead.
bool Mpeg4ReaderOpen(int fd, std::unique_ptr<AudioFileObject>* out);
