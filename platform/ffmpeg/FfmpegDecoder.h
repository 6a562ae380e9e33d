// FFmpeg's decoders behind the codec interface (audioformat/CodecBackEnd.h).
#pragma once

#include "audioformat/CodecBackEnd.h"

OSStatus FfmpegCreateDecoder(const AudioStreamBasicDescription& input, const void* cookie, UInt32 cookieSize,
                             DecodedAudioSink& sink, std::unique_ptr<DecoderEngine>* out);
