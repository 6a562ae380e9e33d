// The data format Ostrell records into a file type when none is asked for.
#pragma once

#include "AudioFile.h"

// Linear PCM when the file type holds it, or when nothing is known about
// the type; otherwise the type's own format, the first it lists (FLAC for
// FLAC files, AAC for MPEG-4 and ADTS files, Opus for Ogg Opus files).
AudioFormatID NaturalFormatForFileType(AudioFileTypeID fileType);
