// One linear PCM sample in any layout PcmLayout describes: 8- to 32-bit
// integers (signed or offset, packed or in wider words, aligned high or
// low), 32- and 64-bit floats, in either byte order.
#pragma once

#include "AudioTypes.h"
#include "audioformat/PcmFormat.h"

// The sample at p as a double in [-1, 1) (integers scaled by 2^(bits-1)).
double ReadPcmSample(const PcmLayout& layout, const UInt8* p);
// Writes value at p; integers are rounded to nearest and clipped to full
// scale (NaN gives 0), floats are stored as they are.
void WritePcmSample(const PcmLayout& layout, UInt8* p, double value);
