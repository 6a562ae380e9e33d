// Upper bounds on the size of one packet that follow from the codec alone,
// so a reader can promise a bound without reading the whole file.
#pragma once

#include <vector>

#include "AudioTypes.h"

// The bound for format with its magic cookie (layout of MagicCookie.h); 0
// when the codec promises none (Vorbis, Opus): the container must tell, or
// the file be scanned.
UInt32 CodecPacketSizeBound(const AudioStreamBasicDescription& format, const std::vector<UInt8>& cookie);
