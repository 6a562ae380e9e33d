/*
 * Gives FFmpeg's answers in plain C++ types. ReferenceDemux opens a file, picks its best audio
 * stream and copies that stream's parameters and packets out before it closes the file, while
 * LabelsThroughFfmpegLayout sends channel labels to FFmpeg's layout and back. The results are
 * copies and do not point into FFmpeg's memory.
 */
#include "FfmpegReference.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/md5.h>
}

#include "ffmpeg/FormatMapping.h"

std::vector<UInt8> ReferenceMd5(const void* data, size_t size)
{
    std::vector<UInt8> digest(16);
    av_md5_sum(digest.data(), static_cast<const uint8_t*>(data), size);
    return digest;
}

bool ReferenceDemux(const std::string& path, ReferenceStream* out)
{
    AVFormatContext* context = nullptr;
    // On failure avformat_open_input frees the context itself, so there is nothing to close here.
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) != 0)
        return false;
    const int index = avformat_find_stream_info(context, nullptr) >= 0
                          ? av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0)
                          : -1;
    // *out is still untouched at this point, so a false result leaves the caller's stream as it
    // was.
    if (index < 0) {
        avformat_close_input(&context);
        return false;
    }
    const AVCodecParameters* par = context->streams[index]->codecpar;
    *out = ReferenceStream{};
    out->sampleRate = par->sample_rate;
    out->channels = par->ch_layout.nb_channels;
    if (par->extradata)
        out->extradata.assign(par->extradata, par->extradata + par->extradata_size);
    AVPacket* packet = av_packet_alloc();
    while (packet && av_read_frame(context, packet) >= 0) {
        if (packet->stream_index == index)
            out->packets.emplace_back(packet->data, packet->data + packet->size);
        // Needed for the skipped packets of other streams too, since av_read_frame hands over a
        // new reference each time.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return true;
}

bool LabelsThroughFfmpegLayout(const ChannelLabels& labels, UInt32 channels, ChannelLabels* out)
{
    AVChannelLayout codec{};
    CodecLayoutFromChannelLabels(labels, &codec);
    const bool named = ChannelLabelsFromCodecLayout(codec, channels, out);
    av_channel_layout_uninit(&codec);
    return named;
}
