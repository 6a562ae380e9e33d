// FFmpeg's libraries, loaded when something first needs them rather than
// when a program starts: loading them (and the hundred-odd libraries they
// pull in) costs more time and memory than playing or recording linear PCM
// does. Everything here that calls FFmpeg does so through Ffmpeg().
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

// The functions we call, by their FFmpeg names: first those of the codec
// libraries, then those of the container library, which is loaded apart
// since only the FFmpeg-backed file types need it.
#define FFMPEG_CODEC_FUNCTIONS(X)                                                                                \
    /* libavutil */                                                                                              \
    X(av_channel_layout_copy) X(av_channel_layout_default) X(av_channel_layout_uninit) X(av_free) X(av_freep)   \
    X(av_frame_alloc) X(av_frame_free) X(av_frame_get_buffer) X(av_frame_make_writable) X(av_frame_unref)       \
    X(av_get_packed_sample_fmt) X(av_log_set_callback) X(av_log_set_level) X(av_malloc) X(av_mallocz)           \
    X(av_match_list) X(av_max_alloc) X(av_rescale_q) X(av_sample_fmt_is_planar) X(av_strdup)                    \
    /* libavcodec */                                                                                             \
    X(av_get_audio_frame_duration2) X(av_new_packet) X(av_packet_alloc) X(av_packet_free)                       \
    X(av_packet_get_side_data) X(av_packet_new_side_data) X(av_packet_unref) X(avcodec_alloc_context3)          \
    X(avcodec_find_decoder) X(avcodec_find_encoder_by_name) X(avcodec_flush_buffers) X(avcodec_free_context)    \
    X(avcodec_open2) X(avcodec_parameters_alloc) X(avcodec_parameters_free) X(avcodec_parameters_to_context)    \
    X(avcodec_receive_frame) X(avcodec_receive_packet) X(avcodec_send_frame) X(avcodec_send_packet)             \
    /* libswresample */                                                                                          \
    X(swr_alloc_set_opts2) X(swr_close) X(swr_convert) X(swr_free) X(swr_get_out_samples) X(swr_init)

#define FFMPEG_CONTAINER_FUNCTIONS(X)                                                                            \
    X(av_find_best_stream) X(av_probe_input_buffer2) X(av_read_frame) X(av_write_frame) X(av_write_trailer)     \
    X(avformat_alloc_context) X(avformat_alloc_output_context2) X(avformat_close_input)                         \
    X(avformat_find_stream_info) X(avformat_free_context) X(avformat_index_get_entries_count)                   \
    X(avformat_index_get_entry) X(avformat_new_stream) X(avformat_open_input) X(avformat_write_header)          \
    X(avio_alloc_context) X(avio_context_free) X(avio_flush)

struct FfmpegFunctions {
#define FFMPEG_FUNCTION_POINTER(name) decltype(&::name) name = nullptr;
    FFMPEG_CODEC_FUNCTIONS(FFMPEG_FUNCTION_POINTER)
    FFMPEG_CONTAINER_FUNCTIONS(FFMPEG_FUNCTION_POINTER)
#undef FFMPEG_FUNCTION_POINTER
};

// Loads the codec libraries of the versions we were built against, once
// per process and from any thread, and sets them up: their own log output
// is silenced (our tools print their own error lines) and no single block
// they allocate may exceed 256 MiB. False when they cannot be loaded; every
// entry point that needs a codec or the resampler asks this first.
bool FfmpegLoad();

// The same, and the container library too; for the FFmpeg-backed file
// types, which ask this first.
bool FfmpegLoadContainers();

// The functions, the codec libraries loaded first if need be. Where FFmpeg
// could not be loaded they are null, as the container functions are until
// FfmpegLoadContainers(): entry points that may meet that case ask first.
const FfmpegFunctions &Ffmpeg();
