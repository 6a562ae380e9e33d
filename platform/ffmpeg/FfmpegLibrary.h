// FFmpeg's libraries, as this project builds them: only the codecs and
// containers the platform layer uses, linked in statically.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

// Sets FFmpeg up once per process, from any thread: its own log output is
// silenced (our tools print their own error lines) and no single block it
// allocates may exceed 256 MiB. Every entry point that hands FFmpeg outside
// data calls this first.
void FfmpegSetUp();
