// libswresample behind the codec interface's rate converter
// (audioformat/CodecBackEnd.h).
#pragma once

#include "audioformat/CodecBackEnd.h"

OSStatus FfmpegCreateRateConverter(UInt32 channels, UInt32 inRate, UInt32 outRate, std::unique_ptr<RateConverter>* out);
