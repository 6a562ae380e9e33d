// Stream format records to FFmpeg terms and back.
#pragma once

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/samplefmt.h>
}

#include "AudioTypes.h"
#include "PlatformStatus.h"
#include "audioformat/ChannelLayout.h"
#include "audioformat/PcmFormat.h"

// The FFmpeg PCM codec that stores samples as format does (pcm_s16le,
// pcm_u8, pcm_s24be, pcm_f32le, ...); AV_CODEC_ID_NONE when none does
// (non-interleaved, or a layout FFmpeg has no codec for).
AVCodecID PcmCodecForFormat(const AudioStreamBasicDescription& format);

// The record of samples in FFmpeg's sample format fmt (planar formats give
// a non-interleaved record), host byte order, at the given rate and channel
// count. FFmpeg scales every sample to its full word, so s32 holding 24-bit
// material is described as 32 bits. False for formats we do not map (s64).
bool FormatForSampleFormat(AVSampleFormat fmt, Float64 sampleRate, UInt32 channels, AudioStreamBasicDescription* out);

// The complete record an audio file reports as its data format for a
// stream that a demuxer found. Linear PCM gets the exact flags of the
// stored samples (8-bit WAVE unsigned, AIFF big-endian, 24-bit in 3 bytes
// packed, 24 valid bits in 4-byte words aligned high); encoded formats get
// rate, channels, frames per packet, bytes per packet (0 when packets
// vary), bytes per frame 0 and, for 'alac' and 'flac', the source bit
// depth code as flags; 'ulaw'/'alaw' are one byte per sample per channel.
// kPlatformUnsupportedDataFormat for codecs without a format ID here;
// kPlatformBadFileData when rate or channel count is missing.
OSStatus FormatFromCodecParameters(const AVCodecParameters* par, AudioStreamBasicDescription* out);

// Fills par (allocated by the caller, e.g. a muxer's stream) for a
// complete record and its magic cookie in the layout of MagicCookie.h:
// codec ID, rate, channel layout, block align, frame size, bits, and the
// cookie converted to FFmpeg's extradata. kPlatformUnsupportedDataFormat
// for formats without an FFmpeg codec; kPlatformBadMagicCookie for a
// cookie that does not suit the format.
OSStatus CodecParametersFromFormat(const AudioStreamBasicDescription& format, const void* cookie, UInt32 cookieSize,
                                   AVCodecParameters* par);

// The labels of an FFmpeg channel layout of channels channels; false when
// it names no order (unspecified) or another count.
bool ChannelLabelsFromCodecLayout(const AVChannelLayout& layout, UInt32 channels, ChannelLabels* out);

// FFmpeg's layout for labels: a mask for mask positions in bit order, a
// custom order otherwise. The caller uninits it.
void CodecLayoutFromChannelLabels(const ChannelLabels& labels, AVChannelLayout* out);
