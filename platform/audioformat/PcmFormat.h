// Linear PCM stream format records: what one sample looks like, and the
// packed record for a given sample shape.
#pragma once

#include "AudioTypes.h"

// More channels than this are refused everywhere here: no stream has them,
// and sizes computed from them would overflow.
constexpr UInt32 kMaxChannels = 64;

// How one linear PCM sample is stored, derived from a record. Only the
// layouts below are understood; IsLinearPcmLayoutSupported says which.
struct PcmLayout {
    UInt32 bytesPerSample = 0;  // 1, 2, 3, 4 or 8: the word holding one sample
    UInt32 validBits = 0;       // significant bits, <= 8 * bytesPerSample
    bool isFloat = false;       // 32- or 64-bit IEEE floating point
    bool isSigned = false;      // integer samples: signed (else offset binary)
    bool bigEndian = false;
    bool alignedHigh = true;      // bits at the top of a wider word (the usual case)
    bool nonInterleaved = false;  // one buffer per channel
    UInt32 channels = 0;
};

// True when format is 'lpcm' with 1 to kMaxChannels channels and describes
// a layout the sample converter handles: integers of 8 to 32 bits in 1 to 4 byte words (signed or not,
// either byte order, packed or aligned high), or 32/64-bit floats. Fills
// layout when given.
bool LinearPcmLayoutFromFormat(const AudioStreamBasicDescription& format, PcmLayout* layout);

// True on a big-endian host.
bool HostIsBigEndian();

// A complete, packed 'lpcm' record; bigEndian gives the samples' byte order
// (meaningless for 8-bit samples, whose flag stays clear).
AudioStreamBasicDescription MakeLinearPcmFormat(Float64 sampleRate, UInt32 channels, UInt32 bits, bool isFloat,
                                                bool isSigned, bool bigEndian, bool nonInterleaved = false);
