// Stream-format records for tests, every field given.
#pragma once

#include "AudioTypes.h"

AudioStreamBasicDescription StreamFormat(Float64 rate, AudioFormatID id, AudioFormatFlags flags, UInt32 bytesPerPacket,
                                         UInt32 framesPerPacket, UInt32 bytesPerFrame, UInt32 channels, UInt32 bits,
                                         UInt32 reserved = 0);

// Packed linear PCM, one frame a packet; flags gain kAudioFormatFlagIsPacked.
AudioStreamBasicDescription PackedPcmFormat(Float64 rate, UInt32 channels, UInt32 bits, AudioFormatFlags flags);
