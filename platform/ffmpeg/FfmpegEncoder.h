// FFmpeg's encoders behind the codec interface (audioformat/CodecBackEnd.h).
#pragma once

#include "audioformat/CodecBackEnd.h"

OSStatus FfmpegCreateEncoder(const EncoderSettings& settings, EncodedPacketSink& sink,
                             std::unique_ptr<EncoderEngine>* out, EncoderSetup* setup);
