#include "ffmpeg/FfmpegWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "audiofile/FileAccess.h"
#include "audiofile/Mpeg4Close.h"
#include "audioformat/CodecBackEnd.h"
#include "audioformat/CodecTable.h"
#include "audioformat/FlacStreamInfo.h"
#include "audioformat/MagicCookie.h"
#include "audioformat/SilentPacket.h"
#include "bytes/ByteOrder.h"
#include "ffmpeg/FdAvio.h"
#include "ffmpeg/FfmpegFileTypeTable.h"
#include "ffmpeg/FfmpegLibrary.h"
#include "ffmpeg/FormatMapping.h"

namespace {

// MPEG-4 files are written as fragments, one per WritePackets call, after a
// movie header that lists no samples: a file that is never closed still
// holds every fragment written. The edit list (encoder priming) goes into
// the movie header, which is written with the first fragment. A clean
// close then makes the file an ordinary movie in place (Mpeg4CloseInPlace),
// where there is room for its index; without room it stays fragmented and
// whole.
bool IsFragmentedType(AudioFileTypeID fileType)
{
    return fileType == kAudioFileM4AType || fileType == kAudioFileMPEG4Type;
}

AVDictionary* MuxerOptions(AudioFileTypeID fileType)
{
    AVDictionary* options = nullptr;
    if (IsFragmentedType(fileType)) {
        av_dict_set(&options, "movflags", "frag_custom+empty_moov+delay_moov+default_base_moof+skip_trailer", 0);
        av_dict_set(&options, "use_editlist", "1", 0);
    }
    // No ID3 tag: the Xing frame, which states the length, starts the file.
    if (fileType == kAudioFileMP3Type)
        av_dict_set(&options, "id3v2_version", "0", 0);
    return options;
}

bool IsOggType(AudioFileTypeID fileType)
{
    return fileType == kAudioFileOggOpusType || fileType == kAudioFileOggVorbisType;
}

// The fields of an MP3 Xing frame, from its "Xing" or "Info" tag: frames,
// bytes, and in the LAME tag the encoder delay and padding (12 bits each).
constexpr off_t kXingFramesAt = 8;
constexpr off_t kXingBytesAt = 12;
constexpr off_t kXingDelayAt = 141;
// What MP3 decoders delay the sound by, which the LAME tag leaves out of the
// encoder delay and padding it states.
constexpr SInt32 kMp3DecoderDelay = 529;

// Where a FLAC file's STREAMINFO holds the total number of samples.
constexpr off_t kFlacTotalSamplesOffset = off_t(kFlacStreamInfoInFile + kFlacTotalSamplesAt);

class FfmpegWriter : public AudioFileObject {
public:
    FfmpegWriter(int fd, AudioFileTypeID fileType, const AudioStreamBasicDescription& f)
        : fd_(fd),
          fileType_(fileType)
    {
        format = f;
        writable = true;
        channelLabels = CodecChannelLabels(f.mChannelsPerFrame);
    }

    ~FfmpegWriter() override
    {
        Free();
        if (fd_ >= 0)
            close(fd_);
    }

    void ReleaseFd() { fd_ = -1; }

    OSStatus Prepare()
    {
        packet_ = av_packet_alloc();
        held_ = av_packet_alloc();
        if (!packet_ || !held_)
            return kPlatformOutOfMemory;
        io_ = FdAvioOpen(fd_, true);
        if (!io_)
            return kPlatformOutOfMemory;
        // MPEG-4 files index their samples at close, where the fragments lie.
        if (io_->inOrder && IsMpeg4())
            return kPlatformNeedsSeeking;
        const FfmpegFileTypeEntry* type = FfmpegFileTypeFor(fileType_);
        if (!type || avformat_alloc_output_context2(&context_, nullptr, type->muxer, nullptr) < 0 || !context_)
            return kPlatformUnsupportedFileType;
        context_->pb = io_->context;
        context_->flags |= AVFMT_FLAG_CUSTOM_IO;
        // WritePackets flushes once at its end: the packets of a call go to
        // the file in one write rather than one write each.
        context_->flush_packets = 0;
        stream_ = avformat_new_stream(context_, nullptr);
        if (!stream_)
            return kPlatformOutOfMemory;
        stream_->time_base = AVRational{1, int(format.mSampleRate)};
        return CodecParametersFromFormat(format, nullptr, 0, stream_->codecpar);
    }

    OSStatus ReadPackets(SInt64, UInt32*, void*, UInt32*, AudioStreamPacketDescription*) override
    {
        // The muxer owns the layout of what it wrote; packets are read back
        // by opening the file once it is closed.
        return kPlatformUnimplemented;
    }

    OSStatus WritePackets(SInt64 first, UInt32* ioCount, const void* data, UInt32 bytes,
                          const AudioStreamPacketDescription* descriptions) override
    {
        if (closed_)
            return kPlatformParamErr;
        if (first != packetsWritten_)
            return kPlatformInvalidPacket;
        const UInt32 count = *ioCount;
        *ioCount = 0;
        if (count == 0)
            return kPlatformNoErr;
        if (!descriptions && format.mBytesPerPacket == 0)
            return kPlatformParamErr;
        if (OSStatus status = WriteHeaderOnce()) {
            unreadable_ = true;  // a header cut short (Vorbis's is over 4 KB) is no file
            return status;
        }

        const UInt8* bytesIn = static_cast<const UInt8*>(data);
        ends_.assign(1, whole_);
        UInt32 written = 0;
        OSStatus status = kPlatformNoErr;
        for (; written < count; ++written) {
            UInt64 offset = UInt64(written) * format.mBytesPerPacket;
            UInt32 size = format.mBytesPerPacket;
            UInt32 frames = format.mFramesPerPacket;
            if (descriptions) {
                const AudioStreamPacketDescription& d = descriptions[written];
                if (d.mStartOffset < 0) {
                    status = kPlatformParamErr;
                    break;
                }
                offset = UInt64(d.mStartOffset);
                size = d.mDataByteSize;
                if (d.mVariableFramesInPacket)
                    frames = d.mVariableFramesInPacket;
            }
            if (size == 0 || offset + size > bytes) {
                status = kPlatformParamErr;
                break;
            }
            if ((status = WriteOne(bytesIn + offset, size, frames)))
                break;
            ends_.push_back({avio_tell(context_->pb), framesWritten_});
        }
        // Ogg keeps a page until it is full, MPEG-4 a fragment until it is
        // cut: hand what we have to the file.
        if (IsOggType(fileType_) && written > 0)
            av_write_frame(context_, nullptr);
        if (IsFragmentedType(fileType_) && written > 0)
            CutFragment();
        OSStatus flushed = FdAvioFlush(io_);
        if (!status)
            status = flushed;
        const long long fragmentAt = io_->hiddenBoxAt;
        if (!status)
            status = FdAvioRevealBox(io_);
        if (!status && IsFragmentedType(fileType_) && written > 0 && io_->reached > fragmentAt) {
            KeepFragmentHeader(fragmentAt);
            StartWriteBack();
        }
        if (!status && fileType_ == kAudioFileFLACType && written > 0 && !io_->inOrder)
            status = WriteFlacLength();
        if (!status && written > 0)
            status = WriteXingLength();
        if (!status)
            whole_ = {avio_tell(context_->pb), framesWritten_};
        else if (!IsMpeg4() && !io_->inOrder)
            KeepWholePackets();
        *ioCount = written;
        return status;
    }

    bool HoldsNoReadableFile() override { return unreadable_; }

    UInt32 PacketSizeUpperBound() override { return format.mBytesPerPacket ? format.mBytesPerPacket : largest_; }

    std::vector<UInt8> MagicCookie() override { return cookie_; }

    OSStatus SetMagicCookie(const void* data, UInt32 size) override
    {
        if (size > 0 && !data)
            return kPlatformParamErr;
        const UInt8* bytes = static_cast<const UInt8*>(data);
        std::vector<UInt8> cookie(bytes, bytes + size);
        if (headerWritten_) {
            if (cookie == cookie_)
                return kPlatformNoErr;
            // FLAC rewrites its STREAMINFO at close from the stream's
            // parameters; the other headers are final once written.
            if (fileType_ != kAudioFileFLACType)
                return kPlatformPropertyNotWritable;
        }
        AVCodecParameters* check = avcodec_parameters_alloc();
        if (!check)
            return kPlatformOutOfMemory;
        OSStatus status = CodecParametersFromFormat(format, cookie.data(), UInt32(cookie.size()), check);
        if (!status && headerWritten_ && check->extradata_size != stream_->codecpar->extradata_size)
            status = kPlatformBadMagicCookie;
        if (!status && headerWritten_)
            status = SendNewStreamInfo(check->extradata, check->extradata_size);
        if (!status)
            cookie_ = std::move(cookie);
        avcodec_parameters_free(&check);
        return status;
    }

    // MPEG-4 keeps priming and remainder as its edit list and the last
    // sample's length. Ogg Opus keeps its priming as the header's pre-skip
    // (the encoder's cookie has it) and its remainder as the last page's
    // granule position, which ends before the last packet's padding. MP3
    // keeps both in the LAME tag of its Xing frame.
    OSStatus PacketTableInfo(AudioFilePacketTableInfo* info) override
    {
        if (!KeepsPacketTable())
            return kPlatformUnknownProperty;
        info->mNumberValidFrames = std::max<SInt64>(0, framesWritten_ - priming_ - remainder_);
        info->mPrimingFrames = SInt32(priming_);
        info->mRemainderFrames = SInt32(remainder_);
        return kPlatformNoErr;
    }
    OSStatus SetPacketTableInfo(const AudioFilePacketTableInfo& info) override
    {
        if (!KeepsPacketTable())
            return kPlatformUnknownProperty;
        // The first packet's time carries the priming: it cannot change later.
        if (IsMpeg4() && packetsWritten_ > 0 && info.mPrimingFrames != priming_)
            return kPlatformPropertyNotWritable;
        priming_ = info.mPrimingFrames;
        remainder_ = info.mRemainderFrames;
        return kPlatformNoErr;
    }

    OSStatus Close() override
    {
        OSStatus status = WriteHeaderOnce();
        if (!status && NeedsPacket() && fileType_ != kAudioFileAAC_ADTSType && packetsWritten_ == 0)
            status = WriteSilentPacket();
        if (!status)
            status = WriteHeld(true);
        const long long lastFragmentAt = avio_tell(context_->pb);
        if (!status && av_write_trailer(context_) < 0)
            status = io_->lastError ? StatusFromErrno(io_->lastError) : kPlatformIOError;
        closed_ = true;
        if (OSStatus flushed = FdAvioFlush(io_))
            status = status ? status : flushed;
        if (!status && IsMpeg4() && io_->reached > lastFragmentAt)
            KeepFragmentHeader(lastFragmentAt);
        const bool inOrder = io_->inOrder;
        if (status && !IsMpeg4() && !inOrder) {
            ends_.assign(1, whole_);
            KeepWholePackets();
        }
        // Without a final cookie the muxer writes back the first STREAMINFO,
        // which gives no length.
        if (!status && fileType_ == kAudioFileFLACType && framesWritten_ > 0 && !inOrder && FlacLengthIsUnknown())
            status = WriteFlacLength();
        Free();
        if (!status && IsMpeg4() && packetsWritten_ > 0)
            Mpeg4CloseInPlace(fd_, fragmentsKept_ ? &fragments_ : nullptr);
        const int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0 && !status)
            status = StatusFromErrno(errno);
        return status;
    }

private:
    bool IsMpeg4() const { return fileType_ == kAudioFileM4AType || fileType_ == kAudioFileMPEG4Type; }
    // Readers refuse these without an audio packet.
    bool NeedsPacket() const
    {
        return IsOggType(fileType_) || fileType_ == kAudioFileAAC_ADTSType || fileType_ == kAudioFileMP3Type;
    }
    bool KeepsPacketTable() const
    {
        return IsMpeg4() || fileType_ == kAudioFileOggOpusType || fileType_ == kAudioFileMP3Type;
    }

    // The packet held back until the next one or the close, which shortens
    // it by the remainder.
    OSStatus WriteHeld(bool last)
    {
        if (!holding_)
            return kPlatformNoErr;
        holding_ = false;
        if (last && remainder_ > 0 && format.mFramesPerPacket > UInt32(remainder_)) {
            // The last packet's sound ends before the remainder; an encoder
            // may have said so already.
            const SInt64 sound = av_rescale_q(format.mFramesPerPacket - UInt32(remainder_),
                                              AVRational{1, int(format.mSampleRate)}, stream_->time_base);
            held_->duration = std::max<SInt64>(1, std::min<SInt64>(held_->duration, sound));
        }
        if (last && fileType_ == kAudioFileMP3Type && remainder_ > 0 &&
            !SetSkipSamples(held_, packetsWritten_ == 1 ? priming_ : 0, remainder_))
            return kPlatformOutOfMemory;
        const int result = av_write_frame(context_, held_);
        av_packet_unref(held_);
        if (result < 0)
            return io_->lastError ? StatusFromErrno(io_->lastError) : kPlatformCodecFailed;
        return kPlatformNoErr;
    }

    // A muxer whose header failed has been set up already and must not be
    // again (its first set-up would be lost): the failure stands.
    OSStatus WriteHeaderOnce()
    {
        if (headerWritten_ || headerFailure_)
            return headerFailure_;
        std::vector<UInt8> cookie = cookie_.empty() ? MagicCookieForFormat(format) : cookie_;
        const UInt32 cookieSize = UInt32(cookie.size());
        if (OSStatus status = CodecParametersFromFormat(format, cookie.data(), cookieSize, stream_->codecpar))
            return status;
        if (format.mFormatID != kAudioFormatLinearPCM && stream_->codecpar->extradata_size == 0 &&
            format.mFormatID != kAudioFormatULaw && format.mFormatID != kAudioFormatALaw &&
            format.mFormatID != kAudioFormatIMA4 && format.mFormatID != kAudioFormatMPEGLayer3)
            return kPlatformBadMagicCookie;
        AVDictionary* options = MuxerOptions(fileType_);
        const int result = avformat_write_header(context_, &options);
        av_dict_free(&options);
        if (result < 0)
            return headerFailure_ = io_->lastError ? StatusFromErrno(io_->lastError) : kPlatformUnsupportedDataFormat;
        headerWritten_ = true;
        headerEnd_ = avio_tell(context_->pb);
        whole_ = {headerEnd_, 0};
        if (fileType_ == kAudioFileMP3Type)
            return FindXingTag();
        return kPlatformNoErr;
    }

    // The muxer writes the Xing frame's fields at close only; they are kept
    // current here after every write, as FLAC's length is, so that a file
    // never closed states its length and where its sound starts.
    OSStatus FindXingTag()
    {
        // The muxer writes a Xing frame only where it can come back to it.
        if (!(context_->pb->seekable & AVIO_SEEKABLE_NORMAL))
            return kPlatformNoErr;
        if (OSStatus status = FdAvioFlush(io_))
            return status;
        std::vector<UInt8> frame(size_t(std::min<long long>(headerEnd_, 2048)));
        if (ReadUpToAt(fd_, frame.data(), frame.size(), 0) != ssize_t(frame.size()))
            return kPlatformIOError;
        for (size_t at = 4; at + kXingDelayAt + 3 <= frame.size(); ++at)
            if (std::memcmp(&frame[at], "Xing", 4) == 0 || std::memcmp(&frame[at], "Info", 4) == 0) {
                xingAt_ = off_t(at);
                break;
            }
        return kPlatformNoErr;
    }

    OSStatus WriteXingLength()
    {
        if (xingAt_ < 0)
            return kPlatformNoErr;
        const auto frames = UInt32(packetsWritten_ - (holding_ ? 1 : 0));
        const auto bytes = UInt32(avio_tell(context_->pb));
        UInt8 lengths[8];
        PutBigEndian32(lengths, frames);
        PutBigEndian32(lengths + 4, bytes);
        const auto delay = UInt32(std::clamp<SInt32>(priming_ - kMp3DecoderDelay, 0, 4095));
        const UInt8 delayField[3] = {UInt8(delay >> 4), UInt8(delay << 4), 0};
        static_assert(kXingBytesAt == kXingFramesAt + 4, "the two lengths are written together");
        if (OSStatus status = WriteAllAt(fd_, lengths, sizeof lengths, xingAt_ + kXingFramesAt))
            return status;
        return WriteAllAt(fd_, delayField, sizeof delayField, xingAt_ + kXingDelayAt);
    }

    // The frames a decoder leaves out of a packet at its start and its end,
    // as the MP3 muxer reads them into the LAME tag: each counted with the
    // decoder's delay.
    static bool SetSkipSamples(AVPacket* packet, SInt32 start, SInt32 end)
    {
        size_t size = 0;
        UInt8* side = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
        if (!side || size < 10)
            side = av_packet_new_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, 10);
        if (!side)
            return false;
        std::memset(side, 0, 10);
        PutUnsigned(side, 4, false, UInt32(start));
        PutUnsigned(side + 4, 4, false, UInt32(end));
        return true;
    }

    // After a write that failed (a full disk, a size limit), the file ends
    // with the last packet (Ogg: page) that reached it whole. A file left
    // without its whole header, or Ogg and ADTS without a packet, is one
    // that readers refuse (HoldsNoReadableFile).
    void KeepWholePackets()
    {
        const bool needsPacket = NeedsPacket();
        WholeEnd keep{-1, 0};
        for (const WholeEnd& end : ends_)
            if (end.offset >= headerEnd_ && end.offset <= io_->reached && (end.offset > headerEnd_ || !needsPacket))
                keep = end;
        if (keep.offset < 0 || !headerWritten_) {
            unreadable_ = true;
            return;
        }
        if (ftruncate(fd_, keep.offset) != 0)
            return;
        if (fileType_ == kAudioFileFLACType && keep.frames != framesWritten_) {
            framesWritten_ = keep.frames;
            WriteFlacLength();
        }
    }

    // Readers refuse an Ogg or MP3 stream without a packet: an empty
    // recording gets one packet of silence that holds no frame of sound: Ogg
    // Opus's granule position ends at the pre-skip, Vorbis's first packet
    // decodes to nothing, MP3's LAME tag counts it all as delay and padding.
    OSStatus WriteSilentPacket()
    {
        SilentPacket silence;
        if (EncodeSilentPacket(format, &silence) ||
            silence.cookie != (cookie_.empty() ? MagicCookieForFormat(format) : cookie_))
            return kPlatformNoErr;
        // The MP3 reader finds its stream by two frames in a row; a first
        // frame borrows no bits from another, so it may come twice.
        const UInt32 copies = fileType_ == kAudioFileMP3Type ? 2 : 1;
        remainder_ = SInt32(silence.frames * copies - silence.priming);
        if (fileType_ == kAudioFileMP3Type)
            priming_ = SInt32(silence.priming);
        for (UInt32 i = 0; i < copies; ++i)
            if (OSStatus status = WriteOne(silence.bytes.data(), UInt32(silence.bytes.size()), silence.frames))
                return status;
        return kPlatformNoErr;
    }

    OSStatus WriteOne(const UInt8* data, UInt32 size, UInt32 frames)
    {
        av_packet_unref(packet_);
        if (av_new_packet(packet_, int(size)) < 0)
            return kPlatformOutOfMemory;
        std::memcpy(packet_->data, data, size);
        packet_->stream_index = stream_->index;
        const AVRational frameTime{1, int(format.mSampleRate)};
        // MPEG-4 starts its edit after the priming: the first packets come
        // before time 0.
        const SInt64 start = framesWritten_ - (IsMpeg4() ? priming_ : 0);
        packet_->pts = packet_->dts = av_rescale_q(start, frameTime, stream_->time_base);
        packet_->duration = av_rescale_q(frames, frameTime, stream_->time_base);
        packet_->flags |= AV_PKT_FLAG_KEY;
        if (fileType_ == kAudioFileMP3Type && packetsWritten_ == 0 && priming_ > 0 &&
            !SetSkipSamples(packet_, priming_, 0))
            return kPlatformOutOfMemory;
        if (KeepsPacketTable()) {
            if (OSStatus status = WriteHeld(false))
                return status;
            av_packet_move_ref(held_, packet_);
            holding_ = true;
        } else if (av_write_frame(context_, packet_) < 0) {
            return io_->lastError ? StatusFromErrno(io_->lastError) : kPlatformCodecFailed;
        }
        framesWritten_ += frames;
        ++packetsWritten_;
        largest_ = std::max(largest_, size);
        return kPlatformNoErr;
    }

    // The fragment of the packets written since the last cut goes to the
    // file as a 'free' box until all of it is there: a file never closed
    // ends with whole fragments. The first cut writes only the movie
    // header; the packets follow at the next.
    void CutFragment()
    {
        if (!fragmentCut_) {
            av_write_frame(context_, nullptr);
            fragmentCut_ = true;
        }
        io_->hiddenBoxAt = avio_tell(context_->pb);
        av_write_frame(context_, nullptr);
    }

    // Each fragment header is read back as it is written, while in memory,
    // so that the close need not read an hour's worth.
    void KeepFragmentHeader(long long at)
    {
        if (fragmentsKept_ && Mpeg4KeepFragmentHeader(fd_, UInt64(at), UInt64(io_->reached), &fragments_))
            fragmentsKept_ = false;  // the close reads them from the file
    }

    // The close syncs the file before it retires the fragments: written
    // back as the recording goes, the file leaves that sync little to do.
    void StartWriteBack()
    {
        constexpr long long kWriteBackBytes = 256 * 1024;
        if (io_->reached - writtenBack_ < kWriteBackBytes)
            return;
        sync_file_range(fd_, writtenBack_, io_->reached - writtenBack_, SYNC_FILE_RANGE_WRITE);
        writtenBack_ = io_->reached;
    }

    // The length in the STREAMINFO block, kept current with the frames
    // already in the file so that a file never closed states what it holds.
    // Close writes the whole block again, with the checksum.
    OSStatus WriteFlacLength()
    {
        UInt8 field[kFlacTotalSamplesBytes];
        if (ReadUpToAt(fd_, field, 1, kFlacTotalSamplesOffset) != 1)
            return kPlatformIOError;
        PutFlacTotalSamples(field, UInt64(framesWritten_));
        return WriteAllAt(fd_, field, sizeof field, kFlacTotalSamplesOffset);
    }

    bool FlacLengthIsUnknown()
    {
        UInt8 field[kFlacTotalSamplesBytes];
        if (ReadUpToAt(fd_, field, sizeof field, kFlacTotalSamplesOffset) != ssize_t(sizeof field))
            return false;
        return FlacTotalSamples(field) == 0;
    }

    // The FLAC muxer takes a final STREAMINFO (length, checksum) from an
    // empty packet's side data and writes it over the first at close.
    OSStatus SendNewStreamInfo(const UInt8* info, int size)
    {
        av_packet_unref(packet_);
        UInt8* side = av_packet_new_side_data(packet_, AV_PKT_DATA_NEW_EXTRADATA, size_t(size));
        if (!side)
            return kPlatformOutOfMemory;
        std::memcpy(side, info, size_t(size));
        packet_->stream_index = stream_->index;
        packet_->pts = packet_->dts =
            av_rescale_q(framesWritten_, AVRational{1, int(format.mSampleRate)}, stream_->time_base);
        if (av_write_frame(context_, packet_) < 0)
            return io_->lastError ? StatusFromErrno(io_->lastError) : kPlatformBadMagicCookie;
        return FdAvioFlush(io_);
    }

    void Free()
    {
        av_packet_free(&packet_);
        av_packet_free(&held_);
        if (context_)
            avformat_free_context(context_);
        context_ = nullptr;
        FdAvioClose(io_);
        io_ = nullptr;
    }

    // Where the file ends after a whole packet, and the frames up to there.
    struct WholeEnd {
        long long offset;
        SInt64 frames;
    };

    int fd_;
    AudioFileTypeID fileType_;
    FdAvio* io_ = nullptr;
    AVFormatContext* context_ = nullptr;
    AVStream* stream_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVPacket* held_ = nullptr;
    bool holding_ = false;
    SInt32 priming_ = 0;
    SInt32 remainder_ = 0;
    std::vector<UInt8> cookie_;
    bool headerWritten_ = false;
    OSStatus headerFailure_ = kPlatformNoErr;
    bool fragmentCut_ = false;
    bool closed_ = false;
    SInt64 packetsWritten_ = 0;
    SInt64 framesWritten_ = 0;
    UInt32 largest_ = 0;
    long long headerEnd_ = 0;
    off_t xingAt_ = -1;
    bool unreadable_ = false;
    WholeEnd whole_{0, 0};        // after the last successful write
    std::vector<WholeEnd> ends_;  // in the write under way
    Mpeg4FragmentHeaders fragments_;
    bool fragmentsKept_ = true;  // false: one could not be read back
    long long writtenBack_ = 0;
};

}  // namespace

bool IsMuxedFileType(AudioFileTypeID fileType) { return FfmpegFileTypeFor(fileType) != nullptr; }

OSStatus FfmpegWriterCreate(int fd, AudioFileTypeID fileType, const AudioStreamBasicDescription& format,
                            std::unique_ptr<AudioFileObject>* out)
{
    FfmpegSetUp();
    auto writer = std::make_unique<FfmpegWriter>(fd, fileType, format);
    if (OSStatus status = writer->Prepare()) {
        writer->ReleaseFd();
        return status;
    }
    *out = std::move(writer);
    return kPlatformNoErr;
}
