#include "audiofile/Mpeg4Reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "audiofile/FileAccess.h"
#include "audiofile/Mpeg4Boxes.h"
#include "audioformat/MagicCookie.h"
#include "bytes/ByteOrder.h"

namespace {

constexpr UInt32 kAacFrames = 1024;
constexpr UInt32 kAacLowComplexity = 2;
constexpr UInt32 kFileType = MakeFourCC("ftyp");
constexpr UInt32 kSoundHandler = MakeFourCC("soun");
constexpr UInt32 kAacSampleEntry = MakeFourCC("mp4a");
constexpr UInt32 kEsDescriptorBox = MakeFourCC("esds");
constexpr UInt32 kUnitRate = 0x00010000;
// A packet larger than this is damage, as the general reader holds.
constexpr UInt32 kLargestPacket = 4u << 20;

struct Chunk {
    UInt64 offset = 0;
    UInt64 firstSample = 0;
};

// The sample size table as the file holds it, kept as read: one common
// size, or a big-endian entry for each packet after the box's 12 bytes of
// header. An hour holds some 150,000.
struct SampleSizes {
    UInt32 common = 0;
    UInt64 count = 0;
    std::vector<UInt8> body;

    UInt64 size() const { return count; }
    bool empty() const { return count == 0; }
    UInt32 operator[](UInt64 i) const { return common ? common : GetBigEndian32(body.data() + 12 + 4 * i); }
};

// What the movie header says, checked; the reader is built from it.
struct Track {
    AudioStreamBasicDescription format{};
    std::vector<UInt8> config;  // the AudioSpecificConfig
    std::vector<UInt8> cookie;
    SampleSizes sizes;
    std::vector<Chunk> chunks;
    UInt64 mediaFrames = 0;  // what the time-to-sample table adds up to
    UInt64 mediaDuration = 0;
    bool hasEdit = false;
    UInt64 editStart = 0;
    UInt64 editFrames = 0;
};

const Mpeg4Box* FindPath(const Mpeg4Box& from, std::initializer_list<UInt32> path)
{
    const Mpeg4Box* box = &from;
    for (UInt32 type : path)
        if (!(box = FindMpeg4Child(*box, type)))
            return nullptr;
    return box;
}

Mpeg4Box* FindPath(Mpeg4Box& from, std::initializer_list<UInt32> path)
{
    return const_cast<Mpeg4Box*>(FindPath(static_cast<const Mpeg4Box&>(from), path));
}

// A low-complexity config of 2 bytes, or of 5 bytes with the sync
// extension that says no SBR follows (what FFmpeg's encoder writes).
// Everything else, explicit rates and SBR or parametric stereo among it,
// is left to the general reader.
bool PlainLowComplexityConfig(const std::vector<UInt8>& config, AacStreamConfig* stream)
{
    if (AacStreamFromConfig(config.data(), config.size(), stream) != kPlatformNoErr || config.size() < 2)
        return false;
    const UInt32 rateIndex = UInt32(config[0] & 0x07) << 1 | UInt32(config[1]) >> 7;
    const bool plainCore = (config[1] & 0x03) == 0;  // no core coder, no extension
    if (stream->objectType != kAacLowComplexity || stream->explicitSbr || stream->frameLength != kAacFrames ||
        rateIndex == 15 || !plainCore)
        return false;
    if (config.size() == 2)
        return true;
    if (config.size() != 5)
        return false;
    // The 17 bits after the first 16: a sync word of 0x2B7, object type 5
    // (SBR) and a flag of 0.
    const UInt32 bits = (UInt32(config[2]) << 16 | UInt32(config[3]) << 8 | config[4]) >> 7;
    return (bits >> 6) == 0x2B7 && ((bits >> 1) & 0x1F) == 5 && (bits & 1) == 0;
}

// The one sample entry: 'mp4a' of version 0 with its 'esds' and nothing else.
bool ReadSampleEntry(const Mpeg4Box& descriptions, Track* track)
{
    const std::vector<UInt8>& b = descriptions.body;
    if (b.size() < 8 + 36 || GetBigEndian32(&b[4]) != 1)
        return false;
    const UInt64 entrySize = GetBigEndian32(&b[8]);
    if (GetBigEndian32(&b[12]) != kAacSampleEntry || entrySize != b.size() - 8)
        return false;
    const size_t fields = 16;  // after the entry's header
    if (GetBigEndian16(&b[fields + 8]) != 0)
        return false;  // version 1 and 2 sound entries carry more fields
    std::vector<Mpeg4Box> children;
    const size_t childrenAt = fields + 28;
    if (!ParseMpeg4Boxes(&b[childrenAt], b.size() - childrenAt, &children) || children.size() != 1 ||
        children[0].type != kEsDescriptorBox)
        return false;
    return AacConfigFromEsDescriptor(children[0].body.data(), children[0].body.size(), &track->config) ==
           kPlatformNoErr;
}

// Every packet but the last lasts one AAC frame; the last may be shorter.
bool ReadTimeToSample(const Mpeg4Box& box, UInt64 samples, Track* track)
{
    Mpeg4FieldReader r{box.body};
    r.Skip(4);
    const UInt32 entries = r.Get32();
    UInt64 counted = 0, frames = 0;
    for (UInt32 i = 0; i < entries && r.ok; ++i) {
        const UInt32 count = r.Get32(), delta = r.Get32();
        const bool last = i + 1 == entries;
        if (delta != kAacFrames && !(last && count == 1 && delta > 0 && delta < kAacFrames))
            return false;
        counted += count;
        frames += UInt64(count) * delta;
    }
    track->mediaFrames = frames;
    return r.ok && counted == samples;
}

// Each packet must fit in the file, which bounds what a table of one
// common size can claim.
bool ReadSampleSizes(Mpeg4Box& box, UInt64 fileSize, Track* track)
{
    Mpeg4FieldReader r{box.body};
    r.Skip(4);
    const UInt32 common = r.Get32(), count = r.Get32();
    if (!r.ok || (common == 0 && !r.Has(size_t(count) * 4)) || (common != 0 && count > fileSize / common))
        return false;
    track->sizes.common = common;
    track->sizes.count = count;
    track->sizes.body = std::move(box.body);
    return true;
}

// Chunk offsets, and from the sample-to-chunk runs the first sample of each.
bool ReadChunks(const Mpeg4Box& offsets, const Mpeg4Box& runs, UInt64 fileSize, Track* track)
{
    Mpeg4FieldReader o{offsets.body};
    o.Skip(4);
    const UInt32 count = o.Get32();
    const bool wide = offsets.type == kMpeg4ChunkOffsets64;
    if (!o.ok || !o.Has(size_t(count) * (wide ? 8 : 4)))
        return false;
    track->chunks.resize(count);
    for (Chunk& chunk : track->chunks) {
        chunk.offset = wide ? o.Get64() : o.Get32();
        if (chunk.offset > fileSize)
            return false;
    }

    Mpeg4FieldReader r{runs.body};
    r.Skip(4);
    const UInt32 entries = r.Get32();
    UInt64 sample = 0;
    UInt32 chunk = 0;  // the next chunk to number, from 0
    UInt32 perChunk = 0;
    for (UInt32 i = 0; i <= entries && r.ok; ++i) {
        // Each run lasts up to the next one's first chunk; the last to the end.
        const UInt32 until = i < entries ? r.Get32() - 1 : count;
        if (i < entries && (until < chunk || until > count))
            return false;
        for (; chunk < until; ++chunk) {
            track->chunks[chunk].firstSample = sample;
            sample += perChunk;
        }
        if (i < entries) {
            perChunk = r.Get32();
            r.Skip(4);  // the sample description, of which there is one
        }
    }
    // More room in the chunks than samples is harmless; fewer is not.
    return r.ok && sample >= track->sizes.size() && (count == 0 || track->chunks[0].firstSample == 0);
}

// At most one edit, at the normal rate, that starts inside the media.
bool ReadEdit(const Mpeg4Box& trak, UInt32 movieTimescale, UInt32 mediaTimescale, Track* track)
{
    const Mpeg4Box* list = FindPath(trak, {kMpeg4Edits, kMpeg4EditList});
    if (!list)
        return !FindMpeg4Child(trak, kMpeg4Edits);
    Mpeg4FieldReader r{list->body};
    const UInt32 version = r.Get32() >> 24;
    const UInt32 entries = r.Get32();
    if (!r.ok || version > 1 || entries > 1)
        return false;
    if (entries == 0)
        return true;
    const UInt64 duration = version ? r.Get64() : r.Get32();
    const SInt64 start = version ? SInt64(r.Get64()) : SInt32(r.Get32());
    if (!r.ok || r.Get32() != kUnitRate || start < 0 || movieTimescale == 0)
        return false;
    track->hasEdit = true;
    track->editStart = UInt64(start);
    // In the media's timescale, rounded to the nearest frame.
    const unsigned __int128 frames =
        (static_cast<unsigned __int128>(duration) * mediaTimescale + movieTimescale / 2) / movieTimescale;
    if (frames > 0x7FFFFFFFFFFFFFFF)
        return false;
    track->editFrames = UInt64(frames);
    return true;
}

bool ReadTrack(Mpeg4Box& movie, UInt64 fileSize, Track* track)
{
    if (FindMpeg4Child(movie, kMpeg4MovieExtends) ||
        std::count_if(movie.children.begin(), movie.children.end(),
                      [](const Mpeg4Box& b) { return b.type == kMpeg4Track; }) != 1)
        return false;
    const Mpeg4Box* movieHeader = FindMpeg4Child(movie, kMpeg4MovieHeader);
    Mpeg4Box* trak = FindMpeg4Child(movie, kMpeg4Track);
    const Mpeg4Box* mediaHeader = FindPath(*trak, {kMpeg4Media, kMpeg4MediaHeader});
    const Mpeg4Box* handler = FindPath(*trak, {kMpeg4Media, kMpeg4Handler});
    Mpeg4Box* table = FindPath(*trak, {kMpeg4Media, kMpeg4MediaInformation, kMpeg4SampleTable});
    if (!movieHeader || !mediaHeader || !handler || !table || handler->body.size() < 12 ||
        GetBigEndian32(&handler->body[8]) != kSoundHandler)
        return false;
    const Mpeg4Box* descriptions = FindMpeg4Child(*table, kMpeg4SampleDescriptions);
    const Mpeg4Box* times = FindMpeg4Child(*table, kMpeg4TimeToSample);
    Mpeg4Box* sizes = FindMpeg4Child(*table, kMpeg4SampleSizes);
    const Mpeg4Box* runs = FindMpeg4Child(*table, kMpeg4SampleToChunk);
    const Mpeg4Box* offsets = FindMpeg4Child(*table, kMpeg4ChunkOffsets);
    if (!offsets)
        offsets = FindMpeg4Child(*table, kMpeg4ChunkOffsets64);
    if (!descriptions || !times || !sizes || !runs || !offsets)
        return false;

    const UInt32 rate = Mpeg4Timescale(*mediaHeader);
    AacStreamConfig stream;
    if (!ReadSampleEntry(*descriptions, track) || !PlainLowComplexityConfig(track->config, &stream) ||
        stream.rate != rate || stream.channels < 1 || stream.channels > 2 ||
        MagicCookieFromExtradata(kAudioFormatMPEG4AAC, track->config.data(), track->config.size(), &track->cookie))
        return false;
    const std::vector<UInt8>& mdhd = mediaHeader->body;
    track->mediaDuration = mdhd[0] == 1 ? (mdhd.size() >= 32 ? GetBigEndian64(&mdhd[24]) : 0)
                                        : (mdhd.size() >= 20 ? GetBigEndian32(&mdhd[16]) : 0);
    if (!ReadSampleSizes(*sizes, fileSize, track) || !ReadTimeToSample(*times, track->sizes.size(), track) ||
        !ReadChunks(*offsets, *runs, fileSize, track) || !ReadEdit(*trak, Mpeg4Timescale(*movieHeader), rate, track))
        return false;
    if (!track->hasEdit && track->mediaDuration > track->mediaFrames)
        return false;

    AudioStreamBasicDescription& f = track->format;
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatMPEG4AAC;
    f.mFramesPerPacket = kAacFrames;
    f.mChannelsPerFrame = stream.channels;
    return true;
}

// The one movie header of a file with no fragments, read whole.
bool ReadMovie(int fd, UInt64 fileSize, Mpeg4Box* movie)
{
    UInt8 start[8];
    if (ReadUpToAt(fd, start, sizeof start, 0) != ssize_t(sizeof start) || GetBigEndian32(start + 4) != kFileType)
        return false;
    bool found = false;
    for (UInt64 offset = 0; offset < fileSize;) {
        UInt8 header[16];
        const ssize_t got = ReadUpToAt(fd, header, sizeof header, SInt64(offset));
        UInt32 type;
        UInt64 headerSize, size;
        if (got < 0 || !DecodeMpeg4BoxHeader(header, UInt64(got), UINT64_MAX, &type, &headerSize, &size))
            return false;
        if (size > fileSize - offset) {
            // Media data cut off by the end of the file (a copy cut short)
            // play as far as they reach; any other box cut off is damage.
            if (type != kMpeg4MediaData)
                return false;
            break;
        }
        if (type == kMpeg4MovieFragment)
            return false;
        if (type == kMpeg4Movie) {
            if (found || ReadMpeg4Box(fd, offset, size, movie) != kPlatformNoErr)
                return false;
            found = true;
        }
        offset += size;
    }
    return found;
}

class Mpeg4Reader : public AudioFileObject {
public:
    Mpeg4Reader(int fd, UInt64 fileSize, Track track)
        : fd_(fd),
          fileSize_(fileSize),
          sizes_(std::move(track.sizes)),
          chunks_(std::move(track.chunks)),
          cookie_(std::move(track.cookie))
    {
        format = track.format;
        channelLabels = ConventionalChannelLabels(format.mChannelsPerFrame);
        for (UInt64 i = 0; i < sizes_.size(); ++i)
            bound_ = std::max(bound_, sizes_[i]);
        bound_ = std::clamp<UInt32>(bound_, 1, kLargestPacket);
        const UInt64 total = UInt64(sizes_.size()) * kAacFrames;
        // The edit's start is the priming; where it ends, or the last
        // packet's shorter length, leaves the remainder.
        const UInt64 skip = track.hasEdit ? track.editStart : 0;
        const UInt64 valid = track.hasEdit ? track.editFrames : track.mediaDuration;
        if (skip < total && valid > 0 && skip + valid <= total && (skip > 0 || skip + valid < total)) {
            table_.known = true;
            table_.primingFrames = UInt32(std::min<UInt64>(skip, 0x7FFFFFFF));
            table_.validFrames = SInt64(valid);
            table_.remainderFrames = UInt32(std::min<UInt64>(total - skip - valid, 0x7FFFFFFF));
        }
        duration_ = format.mSampleRate > 0 ? Float64(valid) / format.mSampleRate : 0;
    }

    ~Mpeg4Reader() override
    {
        if (fd_ >= 0)
            close(fd_);
    }

    OSStatus ReadPackets(SInt64 first, UInt32* ioCount, void* out, UInt32* outBytes,
                         AudioStreamPacketDescription* descriptions) override
    {
        if (first < 0)
            return kPlatformInvalidPacket;
        const UInt32 wanted = *ioCount;
        *ioCount = 0;
        if (outBytes)
            *outBytes = 0;
        UInt8* to = static_cast<UInt8*>(out);
        UInt32 count = 0, bytes = 0;
        // Packets that lie back to back are read with one call; a run that
        // cannot be read whole (a file that shrank) is not handed out.
        UInt64 runStart = 0, runBytes = 0;
        UInt32 runFirst = 0, runOut = 0;
        auto readRun = [&]() {
            const bool whole =
                runBytes == 0 || ReadUpToAt(fd_, to + runOut, runBytes, SInt64(runStart)) == ssize_t(runBytes);
            if (!whole) {
                count = runFirst;
                bytes = runOut;
            }
            runBytes = 0;
            return whole;
        };
        for (UInt64 sample = UInt64(first); count < wanted && sample < sizes_.size(); ++sample) {
            const UInt64 at = OffsetOf(sample);
            const UInt32 size = sizes_[sample];
            if (at > fileSize_ || size > fileSize_ - at)
                break;  // an index that points past the end: the audio ends there
            if (runBytes > 0 && at != runStart + runBytes && !readRun())
                break;
            if (runBytes == 0) {
                runStart = at;
                runFirst = count;
                runOut = bytes;
            }
            if (descriptions) {
                descriptions[count].mStartOffset = bytes;
                descriptions[count].mDataByteSize = size;
                descriptions[count].mVariableFramesInPacket = 0;
            }
            runBytes += size;
            bytes += size;
            ++count;
        }
        readRun();
        *ioCount = count;
        if (outBytes)
            *outBytes = bytes;
        return kPlatformNoErr;
    }

    OSStatus WritePackets(SInt64, UInt32*, const void*, UInt32, const AudioStreamPacketDescription*) override
    {
        return kPlatformFileNotWritable;
    }

    UInt32 PacketSizeUpperBound() override { return bound_; }
    Float64 EstimatedDuration() override { return duration_; }
    std::vector<UInt8> MagicCookie() override { return cookie_; }
    OSStatus SetMagicCookie(const void*, UInt32) override { return kPlatformFileNotWritable; }

    OSStatus PacketTableInfo(AudioFilePacketTableInfo* info) override { return table_.Report(info); }

    OSStatus Close() override
    {
        const int fd = fd_;
        fd_ = -1;
        return close(fd) == 0 ? kPlatformNoErr : StatusFromErrno(errno);
    }

private:
    // Where a packet starts: its chunk's offset and the sizes of the
    // packets before it in that chunk. Reading forward picks up where the
    // last packet left off.
    UInt64 OffsetOf(UInt64 sample)
    {
        if (sample != cursorSample_) {
            auto after = std::upper_bound(chunks_.begin(), chunks_.end(), sample,
                                          [](UInt64 s, const Chunk& c) { return s < c.firstSample; });
            const Chunk& chunk = *(after - 1);
            cursorChunk_ = size_t(after - chunks_.begin()) - 1;
            cursorOffset_ = chunk.offset;
            for (UInt64 s = chunk.firstSample; s < sample; ++s)
                cursorOffset_ += sizes_[s];
            cursorSample_ = sample;
        }
        while (cursorChunk_ + 1 < chunks_.size() && chunks_[cursorChunk_ + 1].firstSample <= sample) {
            ++cursorChunk_;
            cursorOffset_ = chunks_[cursorChunk_].offset;
        }
        const UInt64 at = cursorOffset_;
        cursorOffset_ += sizes_[sample];
        ++cursorSample_;
        return at;
    }

    int fd_;
    UInt64 fileSize_;
    SampleSizes sizes_;
    std::vector<Chunk> chunks_;
    std::vector<UInt8> cookie_;
    UInt32 bound_ = 0;
    Float64 duration_ = 0;
    FoundPacketTable table_;

    UInt64 cursorSample_ = UINT64_MAX;
    size_t cursorChunk_ = 0;
    UInt64 cursorOffset_ = 0;
};

}  // namespace

bool Mpeg4ReaderOpen(int fd, std::unique_ptr<AudioFileObject>* out)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return false;
    const UInt64 fileSize = UInt64(info.st_size);
    Mpeg4Box movie;
    Track track;
    if (!ReadMovie(fd, fileSize, &movie) || !ReadTrack(movie, fileSize, &track) || track.chunks.empty() ||
        track.sizes.empty())
        return false;
    *out = std::make_unique<Mpeg4Reader>(fd, fileSize, std::move(track));
    return true;
}
