// The sample depth Ostrell records with -b, and the recording format it
// makes.
#pragma once

#include "AudioFile.h"

struct SampleDepth {
    UInt32 bits = 16;
    bool isFloat = false;  // 32-bit float
};

// "8", "16", "24", "32" or "float"; false for any other text.
bool ParseSampleDepth(const char* text, SampleDepth* depth);

// Linear PCM of that depth in the first variant the file type lists for it
// with little-endian samples, with that variant's signedness; big-endian
// where it lists none (signed, or float), little-endian where its variants
// cannot be had. Packed, one frame a packet.
void SetLinearPcmFormat(AudioStreamBasicDescription& format, AudioFileTypeID fileType, const SampleDepth& depth);

// An encoded format at a depth other than 16 bits: 'alac' and 'flac' take
// 24 as their source bit depth code; every other depth, and every depth of
// another format, becomes bits per channel, which the queue holds only for
// 8-bit 'ulaw' and 'alaw'.
void SetEncodedDepth(AudioStreamBasicDescription& format, const SampleDepth& depth);
