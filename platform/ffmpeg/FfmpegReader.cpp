#include "ffmpeg/FfmpegReader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <future>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "audiofile/AdtsHeader.h"
#include "audiofile/ContiguousPackets.h"
#include "audiofile/FileAccess.h"
#include "audiofile/Mp3InfoTag.h"
#include "audiofile/OggPageWalk.h"
#include "audiofile/OpusPacket.h"
#include "audioformat/CodecTable.h"
#include "audioformat/MagicCookie.h"
#include "audioformat/PacketSizeBound.h"
#include "bytes/ByteOrder.h"
#include "ffmpeg/FdAvio.h"
#include "ffmpeg/FfmpegLibrary.h"
#include "ffmpeg/FlacFrameScan.h"
#include "ffmpeg/FormatMapping.h"
#include "ffmpeg/Mpeg4EditList.h"

extern "C" {
#include <libavcodec/vorbis_parser.h>
}

namespace {

// No audio packet is larger (FLAC or ALAC of 8 channels of 32 bits,
// stored verbatim, in the longest blocks): a bound above it only comes
// from a damaged file, and larger packets are refused.
constexpr UInt32 kLargestPacket = 4u << 20;

// Frames an MP3 decoder puts before the first sample it was given.
constexpr UInt32 kMp3DecoderDelay = 529;
// How far into an MP3 file, after its ID3v2 tags, the first frame is looked for.
constexpr size_t kMp3FirstFrameSearch = 8192;

int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

bool IsDemuxer(const AVInputFormat* format, const char* name)
{
    return format && av_match_list(format->name, name, ',') > 0;
}

// Containers whose audio data lie back to back from the first packet on,
// so that fixed-size packets can be read straight from the file.
bool StoresContiguousData(const AVInputFormat* format)
{
    return IsDemuxer(format, "wav") || IsDemuxer(format, "aiff") || IsDemuxer(format, "au");
}

// Packets that start an Ogg stream of the format and that the demuxer
// takes as the stream's headers; 0 where we do not know how many.
UInt32 OggHeaderPackets(AudioFormatID format)
{
    switch (format) {
    case kAudioFormatOpus: return 2;
    case kAudioFormatVorbis: return 3;
    default: return 0;
    }
}

class FfmpegReader : public AudioFileObject {
public:
    explicit FfmpegReader(int fd)
        : fd_(fd)
    {
    }

    ~FfmpegReader() override
    {
        AwaitPageWalk();
        CloseDemuxer();
        av_packet_free(&packet_);
        if (fd_ >= 0)
            close(fd_);
    }

    void ReleaseFd()
    {
        AwaitPageWalk();
        fd_ = -1;
    }

    OSStatus Open()
    {
        packet_ = av_packet_alloc();
        if (!packet_)
            return kPlatformOutOfMemory;
        UInt8 start[4];
        if (pread(fd_, start, sizeof start, 0) == ssize_t(sizeof start) && std::memcmp(start, "OggS", 4) == 0)
            StartPageWalk();
        if (OSStatus status = OpenDemuxer())
            return status;
        // NOLINTNEXTLINE(clang-analyzer-core.NullDereference): OpenDemuxer leaves a context whenever it succeeds
        inputFormat_ = context_->iformat;

        const AVCodecParameters* par = context_->streams[stream_]->codecpar;
        if (OSStatus status = FormatFromCodecParameters(par, &format))
            return status;
        if (!RateAgreesWithTiming())
            return kPlatformBadFileData;
        adts_ = IsDemuxer(inputFormat_, "aac") && par->codec_id == AV_CODEC_ID_AAC;
        if (!ChannelLabelsFromCodecLayout(par->ch_layout, format.mChannelsPerFrame, &channelLabels))
            channelLabels = IsDemuxer(inputFormat_, "aiff") || IsDemuxer(inputFormat_, "au")
                                ? AiffChannelLabels(format.mChannelsPerFrame)
                                : ConventionalChannelLabels(format.mChannelsPerFrame);
        flac_ = IsDemuxer(inputFormat_, "flac");

        if (par->extradata_size > 0) {
            if (MagicCookieFromExtradata(format.mFormatID, par->extradata, size_t(par->extradata_size), &cookie_))
                return kPlatformBadFileData;
        }
        if (format.mBytesPerPacket > 0 && StoresContiguousData(inputFormat_))
            return OpenContiguous();
        if (IndexLostEverySample())
            return kPlatformBadFileData;
        if (adts_ && cookie_.empty())
            return CookieFromFirstAdtsHeader();
        if (format.mFormatID == kAudioFormatOpus && cookie_.size() >= 12) {
            // Ogg Opus states its priming as the header's pre-skip.
            table_.primingFrames = GetLittleEndian16(&cookie_[10]);
            table_.known = true;
            // The last page's granule position, which the demuxer reads at
            // open, says where the sound ends.
            const AVStream* st = context_->streams[stream_];
            const SInt64 end = st->duration > 0 ? av_rescale_q(st->duration, st->time_base, AVRational{1, 48000}) : 0;
            table_.validFrames = std::max<SInt64>(0, end - table_.primingFrames);
            opusEnd_ = end;
        }
        if (IsDemuxer(inputFormat_, "mp3") && format.mFormatID == kAudioFormatMPEGLayer3)
            TrimFromInfoTag();
        if (IsDemuxer(inputFormat_, "mov") && format.mFramesPerPacket > 0)
            PacketTableFromEditList(context_->streams[stream_], format, &table_);
        return kPlatformNoErr;
    }

    OSStatus PacketTableInfo(AudioFilePacketTableInfo* info) override
    {
        FinishPageWalk();
        return table_.Report(info);
    }

    OSStatus ReadPackets(SInt64 first, UInt32* ioCount, void* out, UInt32* outBytes,
                         AudioStreamPacketDescription* descriptions) override
    {
        if (first < 0)
            return kPlatformInvalidPacket;
        const UInt32 bound = PacketSizeUpperBound();
        if (format.mBytesPerPacket > 0) {
            if (contiguous_)
                return packets_.Read(first, ioCount, out, outBytes);
            return ReadFixedFromPackets(first, ioCount, out, outBytes);
        }

        const UInt32 wanted = *ioCount;
        *ioCount = 0;
        if (outBytes)
            *outBytes = 0;
        if (wanted == 0)
            return kPlatformNoErr;
        if (first < next_) {
            if (OSStatus status = Rewind())
                return status;
        }
        const UInt8* data = nullptr;
        UInt32 size = 0, frames = 0;
        while (next_ < first)
            if (!NextPacket(&data, &size, &frames))
                return kPlatformNoErr;  // past the end

        UInt8* to = static_cast<UInt8*>(out);
        UInt32 count = 0, bytes = 0;
        while (count < wanted) {
            if (!NextPacket(&data, &size, &frames))
                break;
            if (size > bound) {
                if (count > 0)
                    break;  // hand out what fits; the next read refuses this packet
                return kPlatformInvalidPacket;
            }
            std::memcpy(to + bytes, data, size);
            if (descriptions) {
                descriptions[count].mStartOffset = bytes;
                descriptions[count].mDataByteSize = size;
                descriptions[count].mVariableFramesInPacket = format.mFramesPerPacket == 0 ? frames : 0;
            }
            bytes += size;
            ++count;
        }
        // A packet refused above was consumed: reading it again starts over,
        // and is refused again.
        *ioCount = count;
        if (outBytes)
            *outBytes = bytes;
        return kPlatformNoErr;
    }

    OSStatus WritePackets(SInt64, UInt32*, const void*, UInt32, const AudioStreamPacketDescription*) override
    {
        return kPlatformFileNotWritable;
    }

    Float64 EstimatedDuration() override
    {
        if (contiguous_ && format.mSampleRate > 0)
            return Float64(packets_.packetCount) * format.mFramesPerPacket / format.mSampleRate;
        if (context_ == nullptr || stream_ < 0)
            return 0;
        const AVStream* st = context_->streams[stream_];
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0 && st->time_base.den > 0)
            return Float64(st->duration) * av_q2d(st->time_base);
        if (context_->duration != AV_NOPTS_VALUE && context_->duration > 0)
            return Float64(context_->duration) / AV_TIME_BASE;
        return 0;
    }

    UInt32 PacketSizeUpperBound() override
    {
        FinishPageWalk();
        if (bound_ > 0)
            return bound_;
        if (format.mBytesPerPacket > 0)
            return bound_ = format.mBytesPerPacket;
        // The codec's promise holds for every conforming packet; an index
        // can only make it tighter.
        const UInt32 codec = CodecPacketSizeBound(format, cookie_);
        const UInt32 indexed = IndexedBound();
        UInt32 bound = codec && indexed ? std::min(codec, indexed) : codec ? codec : indexed;
        if (bound == 0)
            bound = ScannedBound();
        // An empty file still promises room for something; a damaged one
        // never makes a player allocate more than the largest real packet.
        return bound_ = std::clamp<UInt32>(bound, 1, kLargestPacket);
    }

    std::vector<UInt8> MagicCookie() override { return cookie_; }

    OSStatus SetMagicCookie(const void*, UInt32) override { return kPlatformFileNotWritable; }

    OSStatus Close() override
    {
        AwaitPageWalk();
        CloseDemuxer();
        const int fd = fd_;
        fd_ = -1;
        return close(fd) == 0 ? kPlatformNoErr : StatusFromErrno(errno);
    }

private:
    OSStatus OpenDemuxer()
    {
        io_ = FdAvioOpen(fd_, false);
        if (!io_)
            return kPlatformOutOfMemory;
        context_ = avformat_alloc_context();
        if (!context_)
            return kPlatformOutOfMemory;
        context_->pb = io_->context;
        context_->io_open = RefuseNestedOpen;
        // The demuxers built in are audio containers only (platform/ffmpeg/components);
        // none may open further files or URLs.
        context_->protocol_whitelist = av_strdup("none");
        context_->flags |= AVFMT_FLAG_CUSTOM_IO;
        const bool probing = inputFormat_ == nullptr;
        int result = avformat_open_input(&context_, nullptr, inputFormat_, nullptr);
        if (result < 0) {
            // avformat_open_input frees the context on failure.
            context_ = nullptr;
            if (io_->lastError)
                return StatusFromErrno(io_->lastError);
            (void)result;
            if (!probing)
                return kPlatformBadFileData;
            return ProbedKnownType() ? kPlatformBadFileData : kPlatformNotAudioFile;
        }
        if (avformat_find_stream_info(context_, nullptr) < 0 && io_->lastError)
            return StatusFromErrno(io_->lastError);
        stream_ = av_find_best_stream(context_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (stream_ < 0)
            return kPlatformNotAudioFile;
        for (unsigned i = 0; i < context_->nb_streams; ++i)
            if (int(i) != stream_)
                context_->streams[i]->discard = AVDISCARD_ALL;
        next_ = 0;
        atEnd_ = false;
        return kPlatformNoErr;
    }

    // After a failed open: whether the contents looked like one of our
    // types, which makes the file damaged rather than foreign.
    bool ProbedKnownType()
    {
        FdAvio* io = FdAvioOpen(fd_, false);
        if (!io)
            return false;
        const AVInputFormat* probed = nullptr;
        // A score of AVPROBE_SCORE_RETRY or less is a guess from a few bytes that
        // look like a frame header, which any foreign file may hold.
        bool known =
            av_probe_input_buffer2(io->context, &probed, "", nullptr, 0, 1 << 20) > AVPROBE_SCORE_RETRY && probed;
        FdAvioClose(io);
        return known;
    }

    void CloseDemuxer()
    {
        if (context_)
            avformat_close_input(&context_);
        FdAvioClose(io_);
        io_ = nullptr;
    }

    // Reading starts over: a fresh demuxer from the first byte, which
    // yields the same packets as the first time.
    OSStatus Rewind()
    {
        CloseDemuxer();
        const int stream = stream_;
        if (OSStatus status = OpenDemuxer())
            return status == kPlatformNotAudioFile ? kPlatformBadFileData : status;
        return stream_ == stream ? kPlatformNoErr : kPlatformBadFileData;
    }

    // The next packet of our stream as we hand it out (ADTS header
    // stripped, empty packets skipped); false at the end or on an error.
    bool NextPacket(const UInt8** data, UInt32* size, UInt32* frames)
    {
        if (atEnd_ || !context_)
            return false;
        for (;;) {
            av_packet_unref(packet_);
            int result = av_read_frame(context_, packet_);
            if (result < 0) {
                atEnd_ = true;
                return false;
            }
            if (packet_->stream_index != stream_ || packet_->size <= 0)
                continue;
            const UInt8* bytes = packet_->data;
            UInt32 length = UInt32(packet_->size);
            AdtsHeader header;
            if (adts_ && ParseAdtsHeader(bytes, length, &header)) {
                // A frame cut off by the end of the file: a recording that
                // was never closed ends with the frame before.
                if (header.frameBytes > length) {
                    atEnd_ = true;
                    return false;
                }
                bytes += header.headerBytes;
                length -= header.headerBytes;
            }
            // The last frame of a recording that was never closed may be cut
            // short, or be whole with the start of a cut one after it.
            if (flac_ && avio_feof(context_->pb)) {
                length = WholeFlacFrameLength(bytes, length);
                if (length == 0) {
                    atEnd_ = true;
                    return false;
                }
            }
            if (length == 0)
                continue;
            const AVStream* st = context_->streams[stream_];
            const AVRational frameTime{1, int(format.mSampleRate)};
            const SInt64 duration =
                packet_->duration > 0 ? av_rescale_q(packet_->duration, st->time_base, frameTime) : 0;
            *data = bytes;
            *size = length;
            *frames = UInt32(std::clamp<SInt64>(duration, 0, 0xFFFFFFFF));
            if (next_ == SInt64(indexSizes_.size()))
                indexSizes_.push_back(length);
            ++next_;
            return true;
        }
    }

    // An MPEG-4 ALAC stream takes its rate from the cookie; the index says
    // how long its packets of the cookie's frame length last. A rate that
    // cannot fit those packets into that time is damage.
    bool RateAgreesWithTiming() const
    {
        if (format.mFormatID != kAudioFormatALAC || !IsDemuxer(inputFormat_, "mov"))
            return true;
        AVStream* st = context_->streams[stream_];
        const int packets = avformat_index_get_entries_count(st);
        const double seconds = st->duration > 0 ? double(st->duration) * av_q2d(st->time_base) : 0;
        const double frames = format.mFramesPerPacket;
        if (packets <= 0 || frames <= 0 || !(seconds > 0))
            return true;
        // The last packet holds between one frame and a whole packet; a
        // tenth either way for rounding in the file's time scale.
        const double lowest = ((packets - 1) * frames + 1) / seconds;
        const double highest = packets * frames / seconds;
        return format.mSampleRate >= 0.9 * lowest && format.mSampleRate <= 1.1 * highest;
    }

    // An MPEG-4 sample table that lists samples the demuxer could not index
    // (a size it refuses, say): nothing of the stated audio can be read.
    bool IndexLostEverySample() const
    {
        if (!IsDemuxer(inputFormat_, "mov"))
            return false;
        AVStream* st = context_->streams[stream_];
        return st->nb_frames > 0 && avformat_index_get_entries_count(st) == 0;
    }

    // MPEG-4 files list every sample's size in their index; Ogg page
    // headers give every packet's.
    UInt32 IndexedBound()
    {
        if (pagesWalked_)
            return OggLargestPacket(pages_, OggHeaderPackets(format.mFormatID));
        if (!IsDemuxer(inputFormat_, "mov") || !context_)
            return 0;
        AVStream* st = context_->streams[stream_];
        const int count = avformat_index_get_entries_count(st);
        UInt32 bound = 0;
        for (int i = 0; i < count; ++i) {
            const AVIndexEntry* entry = avformat_index_get_entry(st, i);
            if (entry && entry->size > 0)
                bound = std::max(bound, UInt32(entry->size));
        }
        return bound;
    }

    // No promise from container or codec: read every packet once.
    UInt32 ScannedBound()
    {
        const UInt8* data;
        UInt32 size, frames;
        while (NextPacket(&data, &size, &frames)) {
        }
        UInt32 bound = 0;
        for (UInt32 s : indexSizes_)
            bound = std::max(bound, s);
        return bound;
    }

    // An hour of Ogg is thousands of pages, whose headers take milliseconds to
    // read: they are read on a thread of their own from the start, while the
    // demuxer opens and the caller goes on (a player connects to its
    // device), and whatever needs them waits.
    void StartPageWalk()
    {
        const int fd = fd_;
        auto walk = [fd] {
            WalkedPages walked;
            walked.ok = WalkOggPages(fd, &walked.pages);
            return walked;
        };
        try {
            pageWalk_ = std::async(std::launch::async, walk);
        } catch (const std::system_error&) {
            pageWalk_ = std::async(std::launch::deferred, walk);  // no thread to be had: walk when asked
        }
    }

    // Before the file is closed: the walk reads it.
    void AwaitPageWalk()
    {
        if (pageWalk_.valid())
            pageWalk_.wait();
    }

    // The walk's result, once, and what depends on it: the bound, and the
    // Opus and Vorbis padding at the end.
    void FinishPageWalk()
    {
        if (!pageWalk_.valid())
            return;
        WalkedPages walked = pageWalk_.get();
        pagesWalked_ = walked.ok && IsDemuxer(inputFormat_, "ogg");
        pages_ = std::move(walked.pages);
        if (format.mFormatID == kAudioFormatOpus && table_.known)
            table_.remainderFrames = OpusRemainder(opusEnd_);
        if (format.mFormatID == kAudioFormatVorbis && context_ && stream_ >= 0)
            TrimVorbisEnd(context_->streams[stream_]->codecpar);
    }

    // Frames that the packets ending on the last page hold past its granule
    // position end: the encoder's padding after the sound.
    UInt32 OpusRemainder(SInt64 end) const
    {
        if (!pagesWalked_ || !pages_.oneStream || pages_.lastGranule != end || pages_.granuleBefore < 0)
            return 0;
        SInt64 total = pages_.granuleBefore;
        for (UInt64 start : pages_.lastPacketStarts) {
            UInt8 toc[2];
            const ssize_t got = pread(fd_, toc, sizeof toc, off_t(start));
            const UInt32 frames = got > 0 ? OpusPacketFrames(toc, size_t(got)) : 0;
            if (frames == 0)
                return 0;
            total += frames;
        }
        const SInt64 past = std::min(total - end, total - pages_.granuleBefore);
        return past > 0 ? UInt32(past) : 0;
    }

    // Ogg Vorbis: the last page's granule position says where the sound
    // ends, and the packets ending on that page reach past it by the
    // encoder's padding. A packet lasts a quarter of its own block and a
    // quarter of the one before, which the setup header's modes tell from
    // its first byte.
    void TrimVorbisEnd(const AVCodecParameters* par)
    {
        const SInt64 end = pages_.lastGranule;
        if (!pagesWalked_ || !pages_.oneStream || pages_.granuleBefore < 0 || end <= pages_.granuleBefore ||
            pages_.lastPacketStarts.empty() || !par->extradata)
            return;
        AVVorbisParseContext* parser = av_vorbis_parse_init(par->extradata, par->extradata_size);
        if (!parser)
            return;
        auto firstByte = [&](UInt64 start, UInt8* byte) { return pread(fd_, byte, 1, off_t(start)) == 1; };
        auto duration = [&](UInt64 start) {
            UInt8 byte;
            return firstByte(start, &byte) ? av_vorbis_parse_frame(parser, &byte, 1) : -1;
        };
        // After the headers (odd first bytes), the first audio packet only
        // starts the overlap and gives no sound.
        UInt8 before = 0;
        bool known = firstByte(pages_.packetBeforeStart, &before);
        const bool afterHeaders = known && (before & 1) != 0;
        if (known && !afterHeaders)
            known = duration(pages_.packetBeforeStart) >= 0;
        SInt64 total = pages_.granuleBefore;
        for (size_t i = 0; i < pages_.lastPacketStarts.size() && known; ++i) {
            const int frames = duration(pages_.lastPacketStarts[i]);
            known = frames >= 0;
            if (i > 0 || !afterHeaders)
                total += frames;
        }
        av_vorbis_parse_free(&parser);
        if (!known || total < end)
            return;
        table_.known = true;
        table_.validFrames = end;
        table_.remainderFrames = UInt32(total - end);
    }

    // The encoder's delay and padding from the tag in an MP3 file's first
    // frame, where the demuxer read the same tag: it starts the stream after
    // the delay and the decoder's own, and the padding less the decoder's
    // delay is left at the end.
    void TrimFromInfoTag()
    {
        UInt64 at = 0;
        UInt8 header[10];
        for (;;) {
            const ssize_t got = pread(fd_, header, sizeof header, off_t(at));
            const UInt32 tag = got > 0 ? Id3v2TagBytes(header, size_t(got)) : 0;
            if (tag == 0)
                break;
            at += tag;
        }
        std::vector<UInt8> start(kMp3FirstFrameSearch);
        const ssize_t got = pread(fd_, start.data(), start.size(), off_t(at));
        Mp3InfoTag tag;
        if (got <= 0 || !FindMp3InfoTag(start.data(), size_t(got), &tag) || tag.frames == 0 ||
            tag.framesPerPacket != format.mFramesPerPacket)
            return;
        const AVStream* st = context_->streams[stream_];
        if (st->start_time == AV_NOPTS_VALUE)
            return;
        const SInt64 skip = av_rescale_q(st->start_time, st->time_base, AVRational{1, int(format.mSampleRate)});
        if (skip != SInt64(tag.encoderDelay) + kMp3DecoderDelay)
            return;
        const SInt64 total = SInt64(tag.frames) * tag.framesPerPacket;
        const SInt64 remainder = tag.padding > kMp3DecoderDelay ? tag.padding - kMp3DecoderDelay : 0;
        if (skip + remainder >= total)
            return;
        table_.primingFrames = UInt32(skip);
        table_.remainderFrames = UInt32(remainder);
        table_.validFrames = total - skip - remainder;
        table_.known = true;
    }

    OSStatus CookieFromFirstAdtsHeader()
    {
        for (;;) {
            av_packet_unref(packet_);
            if (av_read_frame(context_, packet_) < 0)
                break;
            if (packet_->stream_index != stream_)
                continue;
            AdtsHeader header;
            if (!ParseAdtsHeader(packet_->data, size_t(packet_->size), &header))
                return kPlatformBadFileData;
            cookie_ = AdtsMagicCookie(header);
            break;
        }
        return Rewind();
    }

    // Fixed-size packets straight from the file: the data start where the
    // demuxer's first packet did and end where the header's length says,
    // or at the end of the file if that comes first (an unfinished file).
    OSStatus OpenContiguous()
    {
        const AVStream* st = context_->streams[stream_];
        SInt64 start = -1;
        for (;;) {
            av_packet_unref(packet_);
            if (av_read_frame(context_, packet_) < 0)
                break;
            if (packet_->stream_index != stream_)
                continue;
            start = packet_->pos;
            break;
        }
        struct stat info;
        if (fstat(fd_, &info) != 0)
            return StatusFromErrno(errno);
        contiguous_ = true;
        packets_ = ContiguousPackets{fd_, UInt64(std::max<SInt64>(start, 0)), 0, format.mBytesPerPacket};
        if (start < 0 || start > info.st_size) {
            // No audio data at all: an empty file, or a header whose frames
            // lie nowhere in it.
            return st->duration > 0 && st->duration != AV_NOPTS_VALUE ? kPlatformBadFileData : kPlatformNoErr;
        }
        UInt64 packets = UInt64(info.st_size - start) / format.mBytesPerPacket;
        if (st->duration > 0 && st->duration != AV_NOPTS_VALUE && format.mFramesPerPacket > 0) {
            const SInt64 frames = av_rescale_q(st->duration, st->time_base, AVRational{1, int(format.mSampleRate)});
            packets = std::min<UInt64>(packets, UInt64(frames) / format.mFramesPerPacket);
        }
        packets_.packetCount = packets;
        CloseDemuxer();
        return kPlatformNoErr;
    }

    // Fixed-size packets from containers that cut the data into blocks of
    // their own: the blocks form one byte stream, read forward.
    OSStatus ReadFixedFromPackets(SInt64 first, UInt32* ioCount, void* out, UInt32* outBytes)
    {
        const UInt64 packetBytes = format.mBytesPerPacket;
        const UInt64 want = UInt64(*ioCount) * packetBytes;
        *ioCount = 0;
        if (outBytes)
            *outBytes = 0;
        // An index whose byte offset does not fit lies past any end.
        if (UInt64(first) > (UINT64_MAX - want) / packetBytes)
            return kPlatformNoErr;
        const UInt64 from = UInt64(first) * packetBytes;
        if (from < streamPosition_) {
            if (OSStatus status = Rewind())
                return status;
            streamPosition_ = 0;
            pending_.clear();
            pendingOffset_ = 0;
        }
        UInt8* to = static_cast<UInt8*>(out);
        UInt64 copied = 0;
        while (copied < want) {
            if (pendingOffset_ == pending_.size()) {
                const UInt8* data;
                UInt32 size, frames;
                if (!NextPacket(&data, &size, &frames))
                    break;
                pending_.assign(data, data + size);
                pendingOffset_ = 0;
            }
            const UInt64 available = pending_.size() - pendingOffset_;
            if (streamPosition_ < from) {
                const UInt64 skip = std::min(available, from - streamPosition_);
                pendingOffset_ += skip;
                streamPosition_ += skip;
                continue;
            }
            const UInt64 take = std::min(available, want - copied);
            std::memcpy(to + copied, pending_.data() + pendingOffset_, take);
            pendingOffset_ += take;
            streamPosition_ += take;
            copied += take;
        }
        // Whole packets only; a partial one at the end of the file is dropped.
        const UInt64 count = copied / packetBytes;
        *ioCount = UInt32(count);
        if (outBytes)
            *outBytes = UInt32(count * packetBytes);
        return kPlatformNoErr;
    }

    int fd_;
    FdAvio* io_ = nullptr;
    AVFormatContext* context_ = nullptr;
    const AVInputFormat* inputFormat_ = nullptr;
    AVPacket* packet_ = nullptr;
    int stream_ = -1;
    bool adts_ = false;
    bool flac_ = false;
    std::vector<UInt8> cookie_;
    UInt32 bound_ = 0;
    struct WalkedPages {
        bool ok = false;
        OggPageWalk pages;
    };
    std::future<WalkedPages> pageWalk_;
    bool pagesWalked_ = false;
    OggPageWalk pages_;
    SInt64 opusEnd_ = 0;
    FoundPacketTable table_;

    // Packets of varying size: the packet the demuxer yields next, and the
    // sizes of all packets seen so far, grown as reading proceeds.
    SInt64 next_ = 0;
    bool atEnd_ = false;
    std::vector<UInt32> indexSizes_;

    // Fixed-size packets read from the file directly.
    bool contiguous_ = false;
    ContiguousPackets packets_;

    // Fixed-size packets read through the demuxer.
    UInt64 streamPosition_ = 0;
    std::vector<UInt8> pending_;
    size_t pendingOffset_ = 0;
};

}  // namespace

OSStatus FfmpegReaderOpen(int fd, std::unique_ptr<AudioFileObject>* out)
{
    FfmpegSetUp();
    auto reader = std::make_unique<FfmpegReader>(fd);
    if (OSStatus status = reader->Open()) {
        reader->ReleaseFd();
        return status;
    }
    *out = std::move(reader);
    return kPlatformNoErr;
}
