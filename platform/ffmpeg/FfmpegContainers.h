// FFmpeg as a container back-end: its demuxers read every type our own
// containers do not, its muxers write MPEG-4 Audio, MPEG-4, AAC ADTS, FLAC
// and Ogg Opus.
#pragma once

#include "audiofile/ContainerBackEnd.h"

extern const ContainerBackEnd kFfmpegContainers;
