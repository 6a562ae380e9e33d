/*
 * Remuxes a one-stream recording into a hidden temporary file beside the original and renames it
 * over the original once the whole copy has succeeded. Mpeg4RewriteWhole creates that file,
 * OpenDemuxer attaches FFmpeg to the source descriptor, and Copy moves the packets across without
 * decoding them. Demuxer and Muxer release their FFmpeg state on whichever path a function
 * returns. A failure at any step removes the temporary file and leaves the original in place.
 */
#include "audiofile/Mpeg4Rewrite.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audiofile/FdAvio.h"
#include "ffmpeg/FfmpegLibrary.h"

namespace {

struct Demuxer {
    FdAvio* io = nullptr;
    AVFormatContext* context = nullptr;
    ~Demuxer()
    {
        // The context reads through io, so it has to go first.
        if (context)
            avformat_close_input(&context);
        FdAvioClose(io);
    }
};

struct Muxer {
    FdAvio* io = nullptr;
    AVFormatContext* context = nullptr;
    ~Muxer()
    {
        if (context)
            avformat_free_context(context);
        FdAvioClose(io);
    }
};

bool OpenDemuxer(int fd, Demuxer* in)
{
    in->io = FdAvioOpen(fd, false);
    if (!in->io)
        return false;
    in->context = avformat_alloc_context();
    if (!in->context)
        return false;
    in->context->pb = in->io->context;
    in->context->flags |= AVFMT_FLAG_CUSTOM_IO;
    // No protocol has this name, so the input cannot make FFmpeg open other files or addresses.
    // The string is duplicated because the context frees it.
    in->context->protocol_whitelist = av_strdup("none");
    if (avformat_open_input(&in->context, nullptr, nullptr, nullptr) < 0) {
        // On failure avformat_open_input has already freed the context; the destructor must not do
        // so again.
        in->context = nullptr;
        return false;
    }
    return in->context->nb_streams == 1;
}

bool Copy(Demuxer* in, int outFd, const char* muxerName, AVRational frameTime, long long endFrame)
{
    Muxer out;
    out.io = FdAvioOpen(outFd, true);
    if (!out.io || avformat_alloc_output_context2(&out.context, nullptr, muxerName, nullptr) < 0 || !out.context)
        return false;
    out.context->pb = out.io->context;
    out.context->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVStream* source = in->context->streams[0];
    AVStream* stream = avformat_new_stream(out.context, nullptr);
    if (!stream || avcodec_parameters_copy(stream->codecpar, source->codecpar) < 0)
        return false;
    // Zero lets the muxer pick the tag that suits its own container.
    stream->codecpar->codec_tag = 0;
    // A request only: avformat_write_header may choose another time base, hence the rescaling of
    // each packet below.
    stream->time_base = source->time_base;
    if (avformat_write_header(out.context, nullptr) < 0)
        return false;

    // Each packet goes out once the next is read, so that the last one's
    // length can be set from where the sound ends: the demuxer does not
    // carry it over from the last fragment.
    AVPacket* packet = av_packet_alloc();
    AVPacket* previous = av_packet_alloc();
    bool ok = packet && previous;
    bool holding = false;
    int result = 0;
    while (ok && (result = av_read_frame(in->context, packet)) >= 0) {
        packet->stream_index = 0;
        av_packet_rescale_ts(packet, source->time_base, stream->time_base);
        if (holding)
            ok = av_write_frame(out.context, previous) >= 0;
        // av_write_frame leaves the packet with its caller, so it is released here before being
        // refilled.
        av_packet_unref(previous);
        av_packet_move_ref(previous, packet);
        holding = true;
    }
    if (ok && holding) {
        const long long end = av_rescale_q(endFrame, frameTime, stream->time_base);
        // With end 44000, a last packet at 43008 lasting 1024 would reach 44032 and is cut to 992.
        // A shorter stated length is kept.
        if (end > previous->pts && (previous->duration <= 0 || previous->pts + previous->duration > end))
            previous->duration = end - previous->pts;
        ok = av_write_frame(out.context, previous) >= 0;
    }
    av_packet_free(&packet);
    av_packet_free(&previous);
    // The loop also stops on read errors, so anything but a clean end of file rejects the copy.
    if (!ok || result != AVERROR_EOF || in->io->lastError)
        return false;
    return av_write_trailer(out.context) >= 0 && FdAvioFlush(out.io) == kPlatformNoErr;
}

}  // namespace

bool Mpeg4RewriteWhole(int fd, const std::string& path, const char* muxer, int sampleRate, long long endFrame)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return false;
    std::string copyPath = path;
    const size_t slash = copyPath.rfind('/');
    copyPath.insert(slash == std::string::npos ? 0 : slash + 1, ".");
    copyPath += ".XXXXXX";
    // The copy shares the target's directory, so rename stays within one file system and replaces
    // path in one step. "a/b.m4a" gives the pattern "a/.b.m4a.XXXXXX". mkostemp makes the file
    // private to its owner, which is why the original's mode is put on it later.
    const int copyFd = mkostemp(&copyPath[0], O_CLOEXEC);
    if (copyFd < 0)
        return false;

    Demuxer in;
    bool ok = OpenDemuxer(fd, &in) && Copy(&in, copyFd, muxer, AVRational{1, sampleRate}, endFrame) &&
              fchmod(copyFd, info.st_mode & 07777) == 0;
    // close comes first in the expression so that it runs even after a failed copy.
    ok = close(copyFd) == 0 && ok;
    if (ok && rename(copyPath.c_str(), path.c_str()) == 0)
        return true;
    unlink(copyPath.c_str());
    return false;
}
