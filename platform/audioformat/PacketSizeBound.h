// Upper bounds on the size of one packet that follow from the codec alone:
// an encoder states one before its first packet, and a reader promises one
// without reading the whole file.
#pragma once

#include <vector>

#include "AudioTypes.h"

// What bounds the packets of an encoder's output.
struct EncodedPacketShape {
    AudioFormatID formatID = 0;
    UInt32 channels = 0;
    UInt32 framesPerPacket = 0;
    UInt32 bitsPerSample = 0;  // the source's, for FLAC and ALAC
    UInt32 constantBytes = 0;  // the size of every packet, where they have one
    UInt32 statedLargest = 0;  // what the encoder's cookie states as its largest (ALAC); 0: nothing
};

// The largest packet an encoder of shape makes; 0 when the codec states no
// limit. For Opus, what its library makes of frames up to 60 ms.
UInt32 EncodedPacketSizeBound(const EncodedPacketShape& shape);

// The largest packet of any conforming stream of format with its magic
// cookie (layout of MagicCookie.h); 0 when the codec promises none
// (Vorbis, and Opus, whose packets may carry any amount of padding): the
// container must tell, or the file be scanned.
UInt32 CodecPacketSizeBound(const AudioStreamBasicDescription& format, const std::vector<UInt8>& cookie);
