// The encoder's delay and padding as an MP3 file's first frame states them:
// a frame holding a "Xing" or "Info" tag with the encoder's extension
// ("LAME", or FFmpeg's "Lavf"/"Lavc") instead of audio.
#pragma once

#include <cstddef>

#include "AudioTypes.h"

struct Mp3InfoTag {
    UInt32 frames = 0;           // audio frames in the file, 0 when not stated
    UInt32 framesPerPacket = 0;  // samples per frame: 1152, or 576 at the lower rates
    UInt32 encoderDelay = 0;     // samples the encoder put before the sound
    UInt32 padding = 0;          // and after it, to fill the last frame
};

// Bytes of the ID3v2 tag that header (its first 10 bytes) starts, its
// footer included; 0 when header starts none.
UInt32 Id3v2TagBytes(const UInt8* header, size_t size);

// The tag of the first Layer III frame in data (what follows any ID3v2
// tags); false when that frame holds none, or no encoder extension.
bool FindMp3InfoTag(const UInt8* data, size_t size, Mp3InfoTag* out);
