// libFLAC as a codec back-end: the FLAC encoder, in place of FFmpeg's, which
// zero-fills a context of several megabytes sized for the most channels and
// the longest blocks.
#pragma once

#include "audioformat/CodecBackEnd.h"

extern const CodecBackEnd kFlacCodecs;
