// The length of an Opus packet as its first bytes state it.
#pragma once

#include <cstddef>

#include "AudioTypes.h"

// Frames at 48 kHz that the packet starting with data (size bytes, of which
// the first two are enough) decodes to; 0 when the bytes state none. For a
// packet of several streams the first stream's length is every stream's.
UInt32 OpusPacketFrames(const UInt8* data, size_t size);
