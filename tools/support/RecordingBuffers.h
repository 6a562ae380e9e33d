// How large Ostrell's input queue buffers are for a given recording format.
#pragma once

#include "AudioTypes.h"

// The largest packet size has to be asked of the queue only for a format
// with neither fixed bytes per frame nor fixed bytes per packet.
bool RecordBufferNeedsMaxPacketSize(const AudioStreamBasicDescription& format);

// Bytes for seconds of audio in format: whole frames when frames have a
// fixed size, else whole packets (at least one) of largestPacketSize bytes,
// which replaces the format's bytes per packet only when that is 0.
UInt32 RecordBufferByteSize(const AudioStreamBasicDescription& format, Float64 seconds, UInt32 largestPacketSize);
