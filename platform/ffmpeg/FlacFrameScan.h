// Where a FLAC frame that a demuxer read at the end of a file really ends:
// a recording that was never closed may end in a frame cut short.
#pragma once

#include "AudioTypes.h"

// How much of data is one whole FLAC frame: all of it when it ends with the
// checksum of its bytes, else the longest start that does and is followed
// by what begins a frame; 0 for none.
UInt32 WholeFlacFrameLength(const UInt8* data, UInt32 size);
