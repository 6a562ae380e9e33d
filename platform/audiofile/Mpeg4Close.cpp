/*
 * Turns a fragmented recording into a plain MPEG-4 file without moving its audio. Planning reads
 * the movie header at the front, gathers each fragment's sample sizes, durations and offsets into
 * Samples, and builds a complete movie header from them in memory. The fragment headers come from
 * the caller, who kept them while recording, or from a scan of the file. Closing then appends the
 * new header disguised as free space, reveals it, syncs, and relabels everything from the old
 * header on as media data. That order matters: the old header stays valid until the new one is on
 * disk.
 */
#include "audiofile/Mpeg4Close.h"

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

#include "audiofile/FileAccess.h"
#include "audiofile/Mpeg4Boxes.h"
#include "bytes/ByteOrder.h"

namespace {

void RemoveChildren(Mpeg4Box& box, std::initializer_list<UInt32> types)
{
    auto& c = box.children;
    c.erase(
        std::remove_if(c.begin(), c.end(),
                       [&](const Mpeg4Box& b) { return std::find(types.begin(), types.end(), b.type) != types.end(); }),
        c.end());
}

// Appends big-endian fields to a box body.
struct Fields {
    std::vector<UInt8> bytes;
    void Put32(UInt32 v)
    {
        UInt8 field[4];
        PutBigEndian32(field, v);
        bytes.insert(bytes.end(), field, field + 4);
    }
    void Put64(UInt64 v)
    {
        UInt8 field[8];
        PutBigEndian64(field, v);
        bytes.insert(bytes.end(), field, field + 8);
    }
    // The narrow form drops the upper half, so callers first choose wide with Fits32.
    void PutTime(UInt64 v, bool wide) { wide ? Put64(v) : Put32(UInt32(v)); }
    // Many at once, as the sample size table holds one for each packet.
    void Put32s(const std::vector<UInt32>& values)
    {
        const size_t at = bytes.size();
        bytes.resize(at + 4 * values.size());
        for (size_t i = 0; i < values.size(); ++i)
            PutBigEndian32(bytes.data() + at + 4 * i, values[i]);
    }
};

bool Fits32(UInt64 v) { return v <= 0xFFFFFFFFu; }

// mvhd, tkhd and mdhd start alike: version, flags, creation and change
// times, middleSize bytes (a timescale, or a track ID and a reserved word),
// a duration; the rest follows unchanged. Version 1 widens the times and
// the duration to 64 bits, and is kept or chosen where they need it.
bool SetDuration(Mpeg4Box* box, size_t middleSize, const UInt8* newMiddle, UInt64 duration)
{
    const std::vector<UInt8>& in = box->body;
    if (in.empty() || in[0] > 1)
        return false;
    const bool wideIn = in[0] == 1;
    const size_t time = wideIn ? 8 : 4;
    // The bytes up to and including the duration: for mvhd 4 + 3 * 4 + 4 = 20 in version 0 and 4 +
    // 3 * 8 + 4 = 32 in version 1.
    const size_t fixed = 4 + 3 * time + middleSize;
    if (in.size() < fixed)
        return false;
    auto timeAt = [&](size_t at) { return wideIn ? GetBigEndian64(&in[at]) : GetBigEndian32(&in[at]); };
    const UInt64 created = timeAt(4), changed = timeAt(4 + time);
    // A version 1 box stays wide even when the new duration is small, since its times may need the
    // 64 bits.
    const bool wide = wideIn || !Fits32(duration);
    Fields out;
    // The version is the top byte; the 24 flag bits below it are kept.
    out.Put32((wide ? 1u : 0u) << 24 | (GetBigEndian32(&in[0]) & 0xFFFFFF));
    out.PutTime(created, wide);
    out.PutTime(changed, wide);
    // May point into the old body, which is why that body is replaced only after everything has
    // been copied out of it.
    const UInt8* middle = newMiddle ? newMiddle : &in[4 + 2 * time];
    out.bytes.insert(out.bytes.end(), middle, middle + middleSize);
    out.PutTime(duration, wide);
    out.bytes.insert(out.bytes.end(), in.begin() + long(fixed), in.end());
    box->body = std::move(out.bytes);
    return true;
}

// The samples of the track, as the fragment headers list them.
struct Samples {
    // Neighbouring samples of equal duration, counted together as the time-to-sample table wants
    // them.
    struct DurationRun {
        UInt32 count;
        UInt32 duration;
    };
    // Samples that lie one after another in the file from offset on; each track run that is not
    // empty becomes one.
    struct Chunk {
        UInt64 offset;
        UInt32 samples;
    };
    std::vector<UInt32> sizes;
    std::vector<DurationRun> durations;
    std::vector<Chunk> chunks;
    // The sum of all durations in the media's timescale, priming included.
    UInt64 mediaDuration = 0;

    // Durations 1024, 1024, 1024, 512 become the runs {3, 1024} and {1, 512}, and mediaDuration
    // grows to 3584. Sizes are kept one by one.
    void Add(UInt32 size, UInt32 duration)
    {
        sizes.push_back(size);
        if (!durations.empty() && durations.back().duration == duration)
            ++durations.back().count;
        else
            durations.push_back(DurationRun{1, duration});
        mediaDuration += duration;
    }
};

// What the movie header's track extends box gives a fragment that says less.
struct TrackDefaults {
    UInt32 trackId = 0;
    UInt32 duration = 0;
    UInt32 size = 0;
};

// Uses the first track extends box only; AddFragment refuses fragments that name another track.
// False when there is none or it is too short.
bool ReadTrackDefaults(Mpeg4Box& movie, TrackDefaults* defaults)
{
    Mpeg4Box* extends = FindMpeg4Child(movie, kMpeg4MovieExtends);
    Mpeg4Box* track = extends ? FindMpeg4Child(*extends, kMpeg4TrackExtends) : nullptr;
    if (!track)
        return false;
    Mpeg4FieldReader r{track->body};
    // Version and flags.
    r.Skip(4);
    defaults->trackId = r.Get32();
    // The default sample description index, not needed here as one description is assumed.
    r.Skip(4);
    defaults->duration = r.Get32();
    defaults->size = r.Get32();
    return r.ok;
}

// Track fragment header and track run flags.
enum : UInt32 {
    // The first four belong to the track fragment header and the others to the track run, so the
    // value 0x1 can appear twice with different meanings.
    kBaseDataOffsetPresent = 0x1,
    kDescriptionIndexPresent = 0x2,
    kDefaultDurationPresent = 0x8,
    kDefaultSizePresent = 0x10,
    kDataOffsetPresent = 0x1,
    kFirstSampleFlagsPresent = 0x4,
    kSampleDurationPresent = 0x100,
    kSampleSizePresent = 0x200,
    kSampleFlagsPresent = 0x400,
    kSampleCompositionOffsetPresent = 0x800,
};

// The first box of the given type among the boxes that fill contents.
bool FindBoxIn(const Mpeg4BoxView& parent, UInt32 type, Mpeg4BoxView* found)
{
    // found is overwritten by each box tried, so it means something only when the result is true.
    const UInt8* p = parent.contents;
    UInt64 rest = parent.size;
    while (rest > 0)
        if (!NextMpeg4Box(&p, &rest, found))
            return false;
        else if (found->type == type)
            return true;
    return false;
}

// Adds the runs of one fragment, which starts at fragmentAt, to samples;
// false where a run lies outside the file or names another track. The
// fragment is read where it lies: an hour holds thousands of them.
bool AddFragment(const Mpeg4BoxView& fragment, UInt64 fragmentAt, UInt64 end, const TrackDefaults& defaults,
                 Samples* samples)
{
    const UInt8* p = fragment.contents;
    UInt64 rest = fragment.size;
    while (rest > 0) {
        Mpeg4BoxView track;
        if (!NextMpeg4Box(&p, &rest, &track))
            return false;
        if (track.type != kMpeg4TrackFragment)
            continue;
        Mpeg4BoxView header;
        if (!FindBoxIn(track, kMpeg4TrackFragmentHeader, &header))
            return false;
        Mpeg4FieldReader h{header.contents, size_t(header.size)};
        // The fields below are read in the order the box stores them, each only if its flag is
        // set; skipping one wrongly would shift all that follow.
        const UInt32 flags = h.Get32() & 0xFFFFFF;
        if (h.Get32() != defaults.trackId)
            return false;
        // Data offsets count from here: a stated position in the file, or else the first byte of
        // the fragment's own box.
        const UInt64 base = flags & kBaseDataOffsetPresent ? h.Get64() : fragmentAt;
        if (flags & kDescriptionIndexPresent)
            h.Skip(4);
        // A value is looked for in the run's entry first, then in this header, then in the movie's
        // defaults.
        const UInt32 duration = flags & kDefaultDurationPresent ? h.Get32() : defaults.duration;
        const UInt32 size = flags & kDefaultSizePresent ? h.Get32() : defaults.size;
        if (!h.ok)
            return false;

        // A run that states no offset starts where the samples of the one before it ended, and the
        // first such run starts at base.
        UInt64 next = base;
        const UInt8* q = track.contents;
        UInt64 left = track.size;
        while (left > 0) {
            Mpeg4BoxView run;
            if (!NextMpeg4Box(&q, &left, &run))
                return false;
            if (run.type != kMpeg4TrackRun)
                continue;
            Mpeg4FieldReader r{run.contents, size_t(run.size)};
            const UInt32 runFlags = r.Get32() & 0xFFFFFF;
            const UInt32 count = r.Get32();
            // The offset is signed. With base 1000, 108 gives 1108 and -200 gives 800, as unsigned
            // addition wraps to the right sum. A sum below zero becomes huge and fails the check
            // against end.
            const UInt64 offset = runFlags & kDataOffsetPresent ? base + UInt64(SInt64(SInt32(r.Get32()))) : next;
            if (runFlags & kFirstSampleFlagsPresent)
                r.Skip(4);
            // An hour holds some 150,000 entries: read them in place.
            const bool hasDuration = runFlags & kSampleDurationPresent;
            const bool hasSize = runFlags & kSampleSizePresent;
            // The bytes in one entry: 8 when it holds a duration and a size. It is 0 when
            // everything comes from the defaults, and entry then stays in place.
            const size_t stride =
                4 * (size_t(hasDuration) + size_t(hasSize) + size_t(bool(runFlags & kSampleFlagsPresent)) +
                     size_t(bool(runFlags & kSampleCompositionOffsetPresent)));
            // r.ok comes first, as it guarantees that r.at is not past r.size. The product is
            // taken in 64 bits, where a 32-bit count times at most 16 cannot overflow.
            if (!r.ok || offset > end || UInt64(count) * stride > r.size - r.at)
                return false;
            const UInt8* entry = r.data + r.at;
            // Every sample holds a byte at least, and all of them lie in the file.
            UInt64 bytes = 0;
            // The size check also bounds this loop when entries take no bytes: each sample uses up
            // at least one byte of the file, so a huge count soon fails.
            for (UInt32 i = 0; i < count; ++i, entry += stride) {
                const UInt32 sampleDuration = hasDuration ? GetBigEndian32(entry) : duration;
                const UInt32 sampleSize = hasSize ? GetBigEndian32(entry + (hasDuration ? 4 : 0)) : size;
                // bytes never exceeds end - offset, so the subtraction cannot wrap.
                if (sampleSize == 0 || sampleSize > end - offset - bytes)
                    return false;
                samples->Add(sampleSize, sampleDuration);
                bytes += sampleSize;
            }
            // An empty run would make a chunk without samples, so it is left out.
            if (count > 0)
                samples->chunks.push_back(Samples::Chunk{offset, count});
            next = offset + bytes;
        }
    }
    return true;
}

// Where the fragmented header's edit starts in the media: the priming.
SInt64 EditStart(Mpeg4Box& track)
{
    // No edit list, an empty one or one too short gives 0, and so does a start of -1, which marks
    // an empty edit. Only the first entry is read.
    Mpeg4Box* edits = FindMpeg4Child(track, kMpeg4Edits);
    Mpeg4Box* list = edits ? FindMpeg4Child(*edits, kMpeg4EditList) : nullptr;
    if (!list)
        return 0;
    Mpeg4FieldReader r{list->body};
    const bool wide = (r.Get32() >> 24) == 1;
    if (r.Get32() == 0)
        return 0;
    // The edit's length, which CompleteMovie works out anew.
    r.Skip(wide ? 8 : 4);
    const SInt64 start = wide ? SInt64(r.Get64()) : SInt64(SInt32(r.Get32()));
    return r.ok && start > 0 ? start : 0;
}

Mpeg4Box EditsBox(UInt64 validFrames, UInt64 primingFrames)
{
    // The start is a signed field, so 32 bits hold it only up to 0x7FFFFFFF, while the length may
    // use all 32.
    const bool wide = !Fits32(validFrames) || primingFrames > 0x7FFFFFFF;
    Fields list;
    list.Put32((wide ? 1u : 0u) << 24);
    // A single edit: it plays validFrames from primingFrames on, which skips the priming.
    list.Put32(1);
    list.PutTime(validFrames, wide);
    list.PutTime(primingFrames, wide);
    list.Put32(0x00010000);  // rate 1.0
    Mpeg4Box edits;
    edits.type = kMpeg4Edits;
    edits.children.push_back(Mpeg4Box{kMpeg4EditList, std::move(list.bytes), {}});
    return edits;
}

// The four tables that index the samples: their durations, their chunks
// (one per run), their sizes and where each chunk starts.
std::vector<Mpeg4Box> SampleTables(const Samples& samples)
{
    Fields durations;
    durations.Put32(0);
    durations.Put32(UInt32(samples.durations.size()));
    for (const auto& run : samples.durations) {
        durations.Put32(run.count);
        durations.Put32(run.duration);
    }

    Fields chunking;
    UInt32 runs = 0;
    chunking.Put32(0);
    // A place for the entry count, which is known only after the loop.
    chunking.Put32(0);
    for (size_t i = 0; i < samples.chunks.size(); ++i) {
        // An entry holds until the next one, so only a change in the number of samples is written.
        // Chunks of 10, 10, 10 and 4 samples give two entries: from chunk 1 on 10 samples, from
        // chunk 4 on 4. Chunks count from 1.
        if (i > 0 && samples.chunks[i].samples == samples.chunks[i - 1].samples)
            continue;
        chunking.Put32(UInt32(i + 1));
        chunking.Put32(samples.chunks[i].samples);
        chunking.Put32(1);  // the one sample description
        ++runs;
    }
    PutBigEndian32(chunking.bytes.data() + 4, runs);

    Fields sizes;
    sizes.Put32(0);
    sizes.Put32(0);  // no common size: each is listed
    sizes.Put32(UInt32(samples.sizes.size()));
    sizes.Put32s(samples.sizes);

    // The table has one width for all entries, so a single offset past 4 GB makes every entry 64
    // bits wide.
    const bool wide = std::any_of(samples.chunks.begin(), samples.chunks.end(),
                                  [](const Samples::Chunk& c) { return !Fits32(c.offset); });
    Fields offsets;
    offsets.Put32(0);
    offsets.Put32(UInt32(samples.chunks.size()));
    for (const auto& chunk : samples.chunks)
        offsets.PutTime(chunk.offset, wide);

    return {Mpeg4Box{kMpeg4TimeToSample, std::move(durations.bytes), {}},
            Mpeg4Box{kMpeg4SampleToChunk, std::move(chunking.bytes), {}},
            Mpeg4Box{kMpeg4SampleSizes, std::move(sizes.bytes), {}},
            Mpeg4Box{wide ? kMpeg4ChunkOffsets64 : kMpeg4ChunkOffsets, std::move(offsets.bytes), {}}};
}

// The fragmented header made whole: the movie lasts as long as the sound
// after the priming, in the track's own timescale; the track indexes every
// sample; and nothing announces fragments any more.
bool CompleteMovie(Mpeg4Box& movie, const Samples& samples)
{
    // These pointers lead into the child vectors. Changing a vector may move its boxes, so the
    // code works from the inside out: durations, then the sample table, then the track's children,
    // and the movie's own last.
    Mpeg4Box* header = FindMpeg4Child(movie, kMpeg4MovieHeader);
    Mpeg4Box* track = FindMpeg4Child(movie, kMpeg4Track);
    Mpeg4Box* trackHeader = track ? FindMpeg4Child(*track, kMpeg4TrackHeader) : nullptr;
    Mpeg4Box* media = track ? FindMpeg4Child(*track, kMpeg4Media) : nullptr;
    Mpeg4Box* mediaHeader = media ? FindMpeg4Child(*media, kMpeg4MediaHeader) : nullptr;
    Mpeg4Box* information = media ? FindMpeg4Child(*media, kMpeg4MediaInformation) : nullptr;
    Mpeg4Box* table = information ? FindMpeg4Child(*information, kMpeg4SampleTable) : nullptr;
    if (!header || !trackHeader || !mediaHeader || !table)
        return false;
    const UInt32 timescale = Mpeg4Timescale(*mediaHeader);
    // Read now, as the old edit list is removed further down.
    const SInt64 priming = EditStart(*track);
    // Priming as long as the media would leave nothing to play.
    if (timescale == 0 || SInt64(samples.mediaDuration) <= priming)
        return false;
    const UInt64 valid = samples.mediaDuration - UInt64(priming);

    UInt8 movieTimescale[4];
    // The movie takes the media's timescale, so that one number serves the movie, the track and
    // the edit, which all count in movie time. With 49 packets of 1024 frames and 2112 of priming,
    // the media lasts 50176 and these last 48064.
    PutBigEndian32(movieTimescale, timescale);
    if (!SetDuration(header, 4, movieTimescale, valid) || !SetDuration(trackHeader, 8, nullptr, valid) ||
        !SetDuration(mediaHeader, 4, nullptr, samples.mediaDuration))
        return false;

    // The old tables must go first, or the box would hold two of a kind and a reader might take
    // the old one.
    RemoveChildren(*table, {kMpeg4TimeToSample, kMpeg4SampleToChunk, kMpeg4SampleSizes, kMpeg4CompactSampleSizes,
                            kMpeg4ChunkOffsets, kMpeg4ChunkOffsets64, kMpeg4SyncSamples, kMpeg4CompositionOffsets,
                            kMpeg4SampleToGroup});
    for (Mpeg4Box& t : SampleTables(samples))
        table->children.push_back(std::move(t));
    RemoveChildren(*track, {kMpeg4Edits});
    // Looked up again, as removing the edits may have moved the boxes that trackHeader pointed to.
    // It is known to exist, so the position after it is valid.
    auto afterHeader = std::find_if(track->children.begin(), track->children.end(),
                                    [](const Mpeg4Box& b) { return b.type == kMpeg4TrackHeader; });
    track->children.insert(afterHeader + 1, EditsBox(valid, UInt64(priming)));
    RemoveChildren(movie, {kMpeg4MovieExtends});
    return true;
}

// Reads the file in windows of some fragments each: an hour of recording
// is thousands of small fragment headers, each followed by its audio.
struct BoxWindow {
    // The least that is read at once; a larger want makes the buffer grow.
    static constexpr UInt64 kBytes = 1 << 16;
    int fd;
    UInt64 start = 0;
    UInt64 filled = 0;  // of bytes, from start on
    std::vector<UInt8> bytes;

    // The bytes at offset, up to want of them (fewer only at the end of the
    // file; *got says how many); null with errno set when reading fails.
    const UInt8* At(UInt64 offset, UInt64 want, UInt64* got)
    {
        // A request that crosses the window's end reloads from its own offset: with 65536 bytes
        // held from 0, 16 bytes at 65530 do not fit. The pointer returned is good only until the
        // next call.
        if (offset < start || offset + want > start + filled) {
            if (bytes.size() < std::max(want, kBytes))
                bytes.resize(std::max(want, kBytes));
            const ssize_t read = ReadUpToAt(fd, bytes.data(), bytes.size(), SInt64(offset));
            // Cleared before the check, as a failed read may have spoiled the buffer and its old
            // contents must not be served.
            filled = 0;
            if (read < 0)
                return nullptr;
            filled = UInt64(read);
            start = offset;
        }
        *got = std::min(want, start + filled - offset);
        return bytes.data() + (offset - start);
    }
};

OSStatus Truncate(int fd, UInt64 size)
{
    return ftruncate(fd, off_t(size)) == 0 ? kPlatformNoErr : StatusFromErrno(errno);
}

// The fragmented movie header, from the top-level boxes before it.
struct FragmentedMovie {
    Mpeg4Box movie;
    // Where the header's box starts in the file, and so where Mpeg4RetireFragments writes.
    UInt64 at = 0;
    UInt64 end = 0;  // fragments lie after it
    TrackDefaults defaults;
};

// The box header at offset, in the window.
OSStatus ReadBoxHeader(BoxWindow& window, UInt64 offset, UInt64 fileEnd, UInt32* type, UInt64* size)
{
    UInt64 got = 0, headerSize = 0;
    // A box header is at most 16 bytes long; close to the file's end fewer are asked for.
    const UInt8* header = window.At(offset, std::min<UInt64>(16, fileEnd - offset), &got);
    if (!header)
        return StatusFromErrno(errno);
    // A box that passes has at least 8 bytes and ends within the file, so the callers' loops move
    // forward and stop exactly at the end.
    if (!DecodeMpeg4BoxHeader(header, got, fileEnd - offset, type, &headerSize, size))
        return kPlatformBadFileData;
    return kPlatformNoErr;
}

// The file's end, and its fragmented movie header.
OSStatus ReadFragmentedMovie(BoxWindow& window, UInt64* end, FragmentedMovie* out)
{
    struct stat info;
    if (fstat(window.fd, &info) != 0)
        return StatusFromErrno(errno);
    const UInt64 fileEnd = *end = UInt64(info.st_size);
    for (UInt64 offset = 0; offset < fileEnd;) {
        UInt32 type = 0;
        UInt64 size = 0;
        if (OSStatus status = ReadBoxHeader(window, offset, fileEnd, &type, &size))
            return status;
        // A fragment cannot be understood before the movie header that gives its defaults.
        if (type == kMpeg4MovieFragment)
            return kPlatformBadFileData;
        if (type == kMpeg4Movie) {
            if (OSStatus status = ReadMpeg4Box(window.fd, offset, size, &out->movie))
                return status;
            if (!ReadTrackDefaults(out->movie, &out->defaults))
                return kPlatformBadFileData;
            out->at = offset;
            out->end = offset + size;
            return kPlatformNoErr;
        }
        offset += size;
    }
    return kPlatformBadFileData;
}

OSStatus FinishPlan(FragmentedMovie& fragmented, const Samples& samples, UInt64 fileEnd, Mpeg4ClosePlan* plan)
{
    Mpeg4Box& movie = fragmented.movie;
    // Audio must start after the old header, and there must be exactly one track, as CompleteMovie
    // fills in only the first. With no samples there is nothing to index.
    if (samples.chunks.empty() ||
        std::any_of(samples.chunks.begin(), samples.chunks.end(),
                    [&](const Samples::Chunk& c) { return c.offset < fragmented.end; }) ||
        std::count_if(movie.children.begin(), movie.children.end(),
                      [](const Mpeg4Box& b) { return b.type == kMpeg4Track; }) != 1 ||
        !CompleteMovie(movie, samples))
        return kPlatformBadFileData;
    // The plan is filled only once the movie is complete, so a failure leaves it as it was.
    plan->fragmentedMovieAt = fragmented.at;
    plan->movie.clear();
    AppendMpeg4Box(movie, &plan->movie);
    plan->end = fileEnd;
    return kPlatformNoErr;
}

}  // namespace

OSStatus Mpeg4KeepFragmentHeader(int fd, UInt64 at, UInt64 end, Mpeg4FragmentHeaders* kept)
{
    // Also keeps end - at from wrapping.
    if (at >= end)
        return kPlatformBadFileData;
    UInt8 header[16];
    const ssize_t got = ReadUpToAt(fd, header, sizeof header, SInt64(at));
    UInt32 type;
    UInt64 headerSize, size;
    if (got < 0)
        return StatusFromErrno(errno);
    if (!DecodeMpeg4BoxHeader(header, UInt64(got), end - at, &type, &headerSize, &size) ||
        type != kMpeg4MovieFragment || size > kMpeg4LargestHeader)
        return kPlatformBadFileData;
    // Remembered so that a failed read can be undone: boxes and offsets must stay in step, one
    // offset for each box.
    const size_t before = kept->boxes.size();
    kept->boxes.resize(before + size);
    const ssize_t read = ReadUpToAt(fd, kept->boxes.data() + before, size, SInt64(at));
    if (read != ssize_t(size)) {
        kept->boxes.resize(before);
        return read < 0 ? StatusFromErrno(errno) : kPlatformBadFileData;
    }
    kept->offsets.push_back(at);
    return kPlatformNoErr;
}

OSStatus Mpeg4PlanClose(int fd, const Mpeg4FragmentHeaders& fragments, Mpeg4ClosePlan* plan)
{
    UInt64 end = 0;
    BoxWindow window{fd, 0, 0, {}};
    FragmentedMovie fragmented;
    if (OSStatus status = ReadFragmentedMovie(window, &end, &fragmented))
        return status;
    Samples samples;
    const UInt8* p = fragments.boxes.data();
    UInt64 rest = fragments.boxes.size();
    // The boxes lie end to end in the order of their offsets, so one walk pairs them. The offset
    // is needed because a fragment without a base counts its data from its own place in the file.
    for (UInt64 at : fragments.offsets) {
        Mpeg4BoxView fragment;
        if (!NextMpeg4Box(&p, &rest, &fragment) || fragment.type != kMpeg4MovieFragment || at < fragmented.end ||
            !AddFragment(fragment, at, end, fragmented.defaults, &samples))
            return kPlatformBadFileData;
    }
    // More boxes than offsets: the two lists do not belong together.
    if (rest != 0)
        return kPlatformBadFileData;
    return FinishPlan(fragmented, samples, end, plan);
}

OSStatus Mpeg4PlanClose(int fd, Mpeg4ClosePlan* plan)
{
    UInt64 end = 0;
    BoxWindow window{fd, 0, 0, {}};
    FragmentedMovie fragmented;
    if (OSStatus status = ReadFragmentedMovie(window, &end, &fragmented))
        return status;
    Mpeg4FragmentHeaders fragments;
    // Starts after the movie header and steps from box to box. Only fragment headers are kept;
    // media data is passed over by its size.
    for (UInt64 offset = fragmented.end; offset < end;) {
        UInt32 type = 0;
        UInt64 size = 0;
        if (OSStatus status = ReadBoxHeader(window, offset, end, &type, &size))
            return status;
        if (type == kMpeg4MovieFragment) {
            if (OSStatus status = Mpeg4KeepFragmentHeader(fd, offset, end, &fragments))
                return status;
        }
        offset += size;
    }
    return Mpeg4PlanClose(fd, fragments, plan);
}

OSStatus Mpeg4WriteHiddenMovie(int fd, const Mpeg4ClosePlan& plan)
{
    std::vector<UInt8> hidden = plan.movie;
    // Bytes 4 to 7 hold the type. Readers skip free space, so a half-written header at the end of
    // the file does no harm.
    PutBigEndian32(hidden.data() + 4, kMpeg4FreeSpace);
    return WriteAllAt(fd, hidden.data(), hidden.size(), off_t(plan.end));
}

OSStatus Mpeg4RevealMovie(int fd, const Mpeg4ClosePlan& plan)
{
    // Only the four type bytes change; size and contents are already in place from
    // Mpeg4WriteHiddenMovie.
    return WriteAllAt(fd, plan.movie.data() + 4, 4, off_t(plan.end + 4));
}

OSStatus Mpeg4RetireFragments(int fd, const Mpeg4ClosePlan& plan)
{
    // From the old movie header to the start of the new one. With the header at 32 and the end at
    // 1000000, one media data box of 999968 bytes covers it, the fragment headers and the audio.
    // No audio moves, so the chunk offsets hold.
    const UInt64 span = plan.end - plan.fragmentedMovieAt;
    UInt8 header[16];
    size_t size = 8;
    if (Fits32(span)) {
        PutBigEndian32(header, UInt32(span));
    } else {
        // A size past 32 bits needs the long header. Its 16 bytes overwrite the start of the old
        // movie header, which is given up here anyway.
        PutBigEndian32(header, 1);
        PutBigEndian64(header + 8, span);
        size = 16;
    }
    PutBigEndian32(header + 4, kMpeg4MediaData);
    return WriteAllAt(fd, header, size, off_t(plan.fragmentedMovieAt));
}

OSStatus Mpeg4CloseInPlace(int fd, const Mpeg4FragmentHeaders* fragments)
{
    Mpeg4ClosePlan plan;
    // Without kept headers the file is scanned for them. Nothing has been written yet, so a
    // failure here needs no undoing.
    if (OSStatus status = fragments ? Mpeg4PlanClose(fd, *fragments, &plan) : Mpeg4PlanClose(fd, &plan))
        return status;
    OSStatus status = Mpeg4WriteHiddenMovie(fd, plan);
    if (!status)
        status = Mpeg4RevealMovie(fd, plan);
    // The new header must reach the disk before the old one is overwritten; otherwise a power cut
    // could leave the file with neither.
    if (!status && fdatasync(fd) != 0)
        status = StatusFromErrno(errno);
    if (!status)
        status = Mpeg4RetireFragments(fd, plan);
    // Cuts off the appended movie. The result of the cut is ignored, so that the caller learns of
    // the first failure.
    if (status)
        Truncate(fd, plan.end);
    return status;
}
