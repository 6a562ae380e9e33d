#include "audiofile/Mpeg4Close.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include "audiofile/BigEndian.h"
#include "audiofile/FileAccess.h"

namespace {

enum : UInt32 {
    kMovie = MakeFourCC("moov"),
    kMovieHeader = MakeFourCC("mvhd"),
    kMovieExtends = MakeFourCC("mvex"),
    kTrack = MakeFourCC("trak"),
    kTrackHeader = MakeFourCC("tkhd"),
    kEdits = MakeFourCC("edts"),
    kEditList = MakeFourCC("elst"),
    kMedia = MakeFourCC("mdia"),
    kMediaHeader = MakeFourCC("mdhd"),
    kMediaInformation = MakeFourCC("minf"),
    kSampleTable = MakeFourCC("stbl"),
    kTimeToSample = MakeFourCC("stts"),
    kSampleToChunk = MakeFourCC("stsc"),
    kSampleSizes = MakeFourCC("stsz"),
    kCompactSampleSizes = MakeFourCC("stz2"),
    kChunkOffsets = MakeFourCC("stco"),
    kChunkOffsets64 = MakeFourCC("co64"),
    kSyncSamples = MakeFourCC("stss"),
    kCompositionOffsets = MakeFourCC("ctts"),
    kSampleToGroup = MakeFourCC("sbgp"),
    kMediaData = MakeFourCC("mdat"),
    kFreeSpace = MakeFourCC("free"),
};

constexpr UInt64 kLargestHeader = 1 << 24;
constexpr int kMaxDepth = 8;

struct Box {
    UInt32 type = 0;
    std::vector<UInt8> body;    // a leaf's contents
    std::vector<Box> children;  // a container's boxes
};

bool IsContainer(UInt32 type)
{
    return type == kMovie || type == kTrack || type == kEdits || type == kMedia || type == kMediaInformation ||
           type == kSampleTable;
}

// The box header at p, of which available bytes can be read, in a space
// of rest bytes: its type, where its contents start and its whole size
// (size 0 means up to the end of that space); false where it does not fit.
bool DecodeBoxHeader(const UInt8* p, UInt64 available, UInt64 rest, UInt32* type, UInt64* headerSize, UInt64* size)
{
    if (available < 8)
        return false;
    *size = GetBigEndian32(p);
    *type = GetBigEndian32(p + 4);
    *headerSize = 8;
    if (*size == 1) {
        if (available < 16)
            return false;
        *size = GetBigEndian64(p + 8);
        *headerSize = 16;
    } else if (*size == 0) {
        *size = rest;
    }
    return *size >= *headerSize && *size <= rest;
}

bool ParseBoxes(const UInt8* p, UInt64 size, int depth, std::vector<Box>* out)
{
    if (depth > kMaxDepth)
        return false;
    while (size > 0) {
        Box box;
        UInt64 headerSize, boxSize;
        if (!DecodeBoxHeader(p, size, size, &box.type, &headerSize, &boxSize))
            return false;
        const UInt8* contents = p + headerSize;
        const UInt64 contentSize = boxSize - headerSize;
        if (IsContainer(box.type)) {
            if (!ParseBoxes(contents, contentSize, depth + 1, &box.children))
                return false;
        } else {
            box.body.assign(contents, contents + contentSize);
        }
        out->push_back(std::move(box));
        p += boxSize;
        size -= boxSize;
    }
    return true;
}

void AppendBox(const Box& box, std::vector<UInt8>* out)
{
    const size_t start = out->size();
    out->resize(start + 8);
    PutBigEndian32(out->data() + start + 4, box.type);
    if (IsContainer(box.type)) {
        for (const Box& child : box.children)
            AppendBox(child, out);
    } else {
        out->insert(out->end(), box.body.begin(), box.body.end());
    }
    PutBigEndian32(out->data() + start, UInt32(out->size() - start));
}

Box* FindChild(Box& box, UInt32 type)
{
    for (Box& child : box.children)
        if (child.type == type)
            return &child;
    return nullptr;
}

void RemoveChildren(Box& box, std::initializer_list<UInt32> types)
{
    auto& c = box.children;
    c.erase(std::remove_if(c.begin(), c.end(),
                           [&](const Box& b) { return std::find(types.begin(), types.end(), b.type) != types.end(); }),
            c.end());
}

// Appends big-endian fields to a box body.
struct Fields {
    std::vector<UInt8> bytes;
    void Put32(UInt32 v)
    {
        bytes.resize(bytes.size() + 4);
        PutBigEndian32(bytes.data() + bytes.size() - 4, v);
    }
    void Put64(UInt64 v)
    {
        bytes.resize(bytes.size() + 8);
        PutBigEndian64(bytes.data() + bytes.size() - 8, v);
    }
    void PutTime(UInt64 v, bool wide) { wide ? Put64(v) : Put32(UInt32(v)); }
};

bool Fits32(UInt64 v) { return v <= 0xFFFFFFFFu; }

// mvhd, tkhd and mdhd start alike: version, flags, creation and change
// times, middleSize bytes (a timescale, or a track ID and a reserved word),
// a duration; the rest follows unchanged. Version 1 widens the times and
// the duration to 64 bits, and is kept or chosen where they need it.
bool SetDuration(Box* box, size_t middleSize, const UInt8* newMiddle, UInt64 duration)
{
    const std::vector<UInt8>& in = box->body;
    if (in.empty() || in[0] > 1)
        return false;
    const bool wideIn = in[0] == 1;
    const size_t time = wideIn ? 8 : 4;
    const size_t fixed = 4 + 3 * time + middleSize;
    if (in.size() < fixed)
        return false;
    auto timeAt = [&](size_t at) { return wideIn ? GetBigEndian64(&in[at]) : GetBigEndian32(&in[at]); };
    const UInt64 created = timeAt(4), changed = timeAt(4 + time);
    const bool wide = wideIn || !Fits32(duration);
    Fields out;
    out.Put32((wide ? 1u : 0u) << 24 | (GetBigEndian32(&in[0]) & 0xFFFFFF));
    out.PutTime(created, wide);
    out.PutTime(changed, wide);
    const UInt8* middle = newMiddle ? newMiddle : &in[4 + 2 * time];
    out.bytes.insert(out.bytes.end(), middle, middle + middleSize);
    out.PutTime(duration, wide);
    out.bytes.insert(out.bytes.end(), in.begin() + long(fixed), in.end());
    box->body = std::move(out.bytes);
    return true;
}

UInt32 MediaTimescale(const Box& mediaHeader)
{
    const std::vector<UInt8>& in = mediaHeader.body;
    const size_t at = in.empty() ? 0 : (in[0] == 1 ? 20 : 12);
    return at && in.size() >= at + 4 ? GetBigEndian32(&in[at]) : 0;
}

Box EditsBox(const Mpeg4Edit& edit)
{
    const bool wide = !Fits32(UInt64(edit.validFrames)) || edit.primingFrames > 0x7FFFFFFF;
    Fields list;
    list.Put32((wide ? 1u : 0u) << 24);
    list.Put32(1);
    list.PutTime(UInt64(edit.validFrames), wide);
    list.PutTime(UInt64(edit.primingFrames), wide);
    list.Put32(0x00010000);  // rate 1.0
    Box edits;
    edits.type = kEdits;
    edits.children.push_back(Box{kEditList, std::move(list.bytes), {}});
    return edits;
}

// The four tables that index the samples: their durations, their chunks
// (one per fragment), their sizes and where each chunk starts.
std::vector<Box> SampleTables(const Mpeg4SampleTable& table)
{
    Fields durations;
    durations.Put32(0);
    durations.Put32(UInt32(table.durations.size()));
    for (const auto& run : table.durations) {
        durations.Put32(run.count);
        durations.Put32(run.duration);
    }

    Fields chunking;
    UInt32 runs = 0;
    chunking.Put32(0);
    chunking.Put32(0);
    for (size_t i = 0; i < table.chunks.size(); ++i) {
        if (i > 0 && table.chunks[i].samples == table.chunks[i - 1].samples)
            continue;
        chunking.Put32(UInt32(i + 1));
        chunking.Put32(table.chunks[i].samples);
        chunking.Put32(1);  // the one sample description
        ++runs;
    }
    PutBigEndian32(chunking.bytes.data() + 4, runs);

    Fields sizes;
    sizes.Put32(0);
    sizes.Put32(0);  // sizes differ: each is listed
    sizes.Put32(UInt32(table.sizes.size()));
    for (UInt32 size : table.sizes)
        sizes.Put32(size);

    const bool wide = !table.chunks.empty() && !Fits32(table.chunks.back().offset);
    Fields offsets;
    offsets.Put32(0);
    offsets.Put32(UInt32(table.chunks.size()));
    for (const auto& chunk : table.chunks)
        offsets.PutTime(chunk.offset, wide);

    return {Box{kTimeToSample, std::move(durations.bytes), {}}, Box{kSampleToChunk, std::move(chunking.bytes), {}},
            Box{kSampleSizes, std::move(sizes.bytes), {}},
            Box{wide ? kChunkOffsets64 : kChunkOffsets, std::move(offsets.bytes), {}}};
}

// The fragmented header made whole: the movie lasts the edit, the track
// indexes every sample, and nothing announces fragments any more.
bool CompleteMovie(Box& movie, const Mpeg4SampleTable& table, const Mpeg4Edit& edit)
{
    RemoveChildren(movie, {kMovieExtends});
    Box* header = FindChild(movie, kMovieHeader);
    if (!header || std::count_if(movie.children.begin(), movie.children.end(),
                                 [](const Box& b) { return b.type == kTrack; }) != 1)
        return false;
    UInt8 timescale[4];
    PutBigEndian32(timescale, edit.sampleRate);
    if (!SetDuration(header, 4, timescale, UInt64(edit.validFrames)))
        return false;

    Box& track = *FindChild(movie, kTrack);
    Box* trackHeader = FindChild(track, kTrackHeader);
    Box* media = FindChild(track, kMedia);
    if (!trackHeader || !media || !SetDuration(trackHeader, 8, nullptr, UInt64(edit.validFrames)))
        return false;
    RemoveChildren(track, {kEdits});
    track.children.insert(track.children.begin() + (trackHeader - track.children.data()) + 1, EditsBox(edit));
    media = FindChild(track, kMedia);

    Box* mediaHeader = FindChild(*media, kMediaHeader);
    Box* information = FindChild(*media, kMediaInformation);
    Box* samples = information ? FindChild(*information, kSampleTable) : nullptr;
    if (!mediaHeader || !samples || MediaTimescale(*mediaHeader) != edit.sampleRate)
        return false;
    UInt64 mediaDuration = 0;
    for (const auto& run : table.durations)
        mediaDuration += UInt64(run.count) * run.duration;
    if (!SetDuration(mediaHeader, 4, nullptr, mediaDuration))
        return false;
    RemoveChildren(*samples, {kTimeToSample, kSampleToChunk, kSampleSizes, kCompactSampleSizes, kChunkOffsets,
                              kChunkOffsets64, kSyncSamples, kCompositionOffsets, kSampleToGroup});
    for (Box& t : SampleTables(table))
        samples->children.push_back(std::move(t));
    return true;
}

// The first movie header, found among the top-level boxes that come
// before the first fragment's data.
OSStatus FindFragmentedMovie(int fd, UInt64 before, UInt64* at, UInt64* size)
{
    UInt64 offset = 0;
    while (offset + 8 <= before) {
        UInt8 header[16];
        const ssize_t got = ReadUpToAt(fd, header, sizeof header, SInt64(offset));
        if (got < 0)
            return StatusFromErrno(errno);
        UInt32 type;
        UInt64 headerSize, boxSize;
        if (!DecodeBoxHeader(header, UInt64(got), before - offset, &type, &headerSize, &boxSize))
            return kPlatformBadFileData;
        if (type == kMovie) {
            *at = offset;
            *size = boxSize;
            return boxSize <= kLargestHeader ? kPlatformNoErr : kPlatformBadFileData;
        }
        offset += boxSize;
    }
    return kPlatformBadFileData;
}

// Each chunk is the whole contents of a media data box that ends where the
// next fragment starts, the last where the file ends.
OSStatus CheckChunks(int fd, const Mpeg4SampleTable& table, UInt64 end)
{
    UInt64 samples = 0, previousEnd = 0;
    for (const auto& chunk : table.chunks) {
        UInt8 header[8];
        if (chunk.offset < 8 || chunk.offset < previousEnd + 8 ||
            ReadUpToAt(fd, header, sizeof header, SInt64(chunk.offset - 8)) != ssize_t(sizeof header) ||
            GetBigEndian32(header + 4) != kMediaData || GetBigEndian32(header) != chunk.bytes + 8)
            return kPlatformBadFileData;
        UInt64 bytes = 0;
        for (UInt32 i = 0; i < chunk.samples && samples + i < table.sizes.size(); ++i)
            bytes += table.sizes[samples + i];
        if (bytes != chunk.bytes)
            return kPlatformBadFileData;
        samples += chunk.samples;
        previousEnd = chunk.offset + chunk.bytes;
    }
    UInt64 durations = 0;
    for (const auto& run : table.durations)
        durations += run.count;
    if (table.chunks.empty() || samples != table.sizes.size() || durations != samples || previousEnd != end ||
        table.samplesSinceChunk != 0)
        return kPlatformBadFileData;
    return kPlatformNoErr;
}

OSStatus Truncate(int fd, UInt64 size)
{
    return ftruncate(fd, off_t(size)) == 0 ? kPlatformNoErr : StatusFromErrno(errno);
}

}  // namespace

void Mpeg4SampleTable::AddSample(UInt32 size, UInt32 frames)
{
    sizes.push_back(size);
    if (!durations.empty() && durations.back().duration == frames)
        ++durations.back().count;
    else
        durations.push_back(DurationRun{1, frames});
    bytesSinceChunk += size;
    ++samplesSinceChunk;
}

void Mpeg4SampleTable::EndChunk(UInt64 endOffset)
{
    if (samplesSinceChunk == 0)
        return;
    chunks.push_back(Chunk{endOffset - bytesSinceChunk, bytesSinceChunk, samplesSinceChunk});
    bytesSinceChunk = 0;
    samplesSinceChunk = 0;
}

OSStatus Mpeg4PlanClose(int fd, const Mpeg4SampleTable& table, const Mpeg4Edit& edit, UInt64 end,
                        Mpeg4ClosePlan* plan)
{
    if (edit.sampleRate == 0 || edit.primingFrames < 0 || edit.validFrames <= 0)
        return kPlatformParamErr;
    if (OSStatus status = CheckChunks(fd, table, end))
        return status;
    UInt64 movieSize = 0;
    if (OSStatus status = FindFragmentedMovie(fd, table.chunks.front().offset, &plan->fragmentedMovieAt, &movieSize))
        return status;
    std::vector<UInt8> bytes(movieSize);
    if (ReadUpToAt(fd, bytes.data(), bytes.size(), SInt64(plan->fragmentedMovieAt)) != ssize_t(bytes.size()))
        return kPlatformBadFileData;
    std::vector<Box> top;
    if (!ParseBoxes(bytes.data(), bytes.size(), 0, &top) || top.size() != 1 || top[0].type != kMovie ||
        !CompleteMovie(top[0], table, edit))
        return kPlatformBadFileData;
    plan->movie.clear();
    AppendBox(top[0], &plan->movie);
    plan->end = end;
    return kPlatformNoErr;
}

OSStatus Mpeg4WriteHiddenMovie(int fd, const Mpeg4ClosePlan& plan)
{
    std::vector<UInt8> hidden = plan.movie;
    PutBigEndian32(hidden.data() + 4, kFreeSpace);
    return WriteAllAt(fd, hidden.data(), hidden.size(), off_t(plan.end));
}

OSStatus Mpeg4RevealMovie(int fd, const Mpeg4ClosePlan& plan)
{
    return WriteAllAt(fd, plan.movie.data() + 4, 4, off_t(plan.end + 4));
}

OSStatus Mpeg4RetireFragments(int fd, const Mpeg4ClosePlan& plan)
{
    const UInt64 span = plan.end - plan.fragmentedMovieAt;
    UInt8 header[16];
    size_t size = 8;
    if (Fits32(span)) {
        PutBigEndian32(header, UInt32(span));
    } else {
        PutBigEndian32(header, 1);
        PutBigEndian64(header + 8, span);
        size = 16;
    }
    PutBigEndian32(header + 4, kMediaData);
    return WriteAllAt(fd, header, size, off_t(plan.fragmentedMovieAt));
}

OSStatus Mpeg4CloseInPlace(int fd, const Mpeg4SampleTable& table, const Mpeg4Edit& edit, UInt64 end)
{
    Mpeg4ClosePlan plan;
    if (OSStatus status = Mpeg4PlanClose(fd, table, edit, end, &plan))
        return status;
    OSStatus status = Mpeg4WriteHiddenMovie(fd, plan);
    if (!status)
        status = Mpeg4RevealMovie(fd, plan);
    // The new header reaches the disk before anything points at it.
    if (!status && fdatasync(fd) != 0)
        status = StatusFromErrno(errno);
    if (!status)
        status = Mpeg4RetireFragments(fd, plan);
    if (status)
        Truncate(fd, end);
    return status;
}
