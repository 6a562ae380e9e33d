// FFmpeg as a codec back-end: its encoders, decoders and resampler, for the
// formats ffmpeg/FfmpegCodecTable.cpp maps.
#pragma once

#include "audioformat/CodecBackEnd.h"

extern const CodecBackEnd kFfmpegCodecs;
