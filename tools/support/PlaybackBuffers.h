// How wrenby sizes its output queue buffers for a file.
#pragma once

#include "AudioTypes.h"
#include "CAStreamBasicDescription.h"

// The buffer byte size for inSeconds of audio in inFormat, kept within
// 16384..65536 bytes unless one packet (inMaxPacketSize) is larger, and how
// many packets of at most inMaxPacketSize bytes fill it. A maximum packet
// size of 0 (a file without packets) gives 0 packets: nothing to read.
void CalculateBytesForTime(const CAStreamBasicDescription& inFormat, UInt32 inMaxPacketSize, Float64 inSeconds,
                           UInt32* outBufferSize, UInt32* outNumPackets);

// Packets of varying size or duration travel with packet descriptions.
bool PacketDescriptionsNeeded(const AudioStreamBasicDescription& inFormat);
