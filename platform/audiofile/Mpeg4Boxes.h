// The boxes of an MPEG-4 file: their types, a parser that turns a header
// box read whole into a tree, and the big-endian field reader their bodies
// need.
#pragma once

#include <vector>

#include "AudioTypes.h"
#include "PlatformStatus.h"

enum : UInt32 {
    kMpeg4Movie = MakeFourCC("moov"),
    kMpeg4MovieHeader = MakeFourCC("mvhd"),
    kMpeg4MovieExtends = MakeFourCC("mvex"),
    kMpeg4TrackExtends = MakeFourCC("trex"),
    kMpeg4MovieFragment = MakeFourCC("moof"),
    kMpeg4TrackFragment = MakeFourCC("traf"),
    kMpeg4TrackFragmentHeader = MakeFourCC("tfhd"),
    kMpeg4TrackRun = MakeFourCC("trun"),
    kMpeg4Track = MakeFourCC("trak"),
    kMpeg4TrackHeader = MakeFourCC("tkhd"),
    kMpeg4Edits = MakeFourCC("edts"),
    kMpeg4EditList = MakeFourCC("elst"),
    kMpeg4Media = MakeFourCC("mdia"),
    kMpeg4MediaHeader = MakeFourCC("mdhd"),
    kMpeg4Handler = MakeFourCC("hdlr"),
    kMpeg4MediaInformation = MakeFourCC("minf"),
    kMpeg4SampleTable = MakeFourCC("stbl"),
    kMpeg4SampleDescriptions = MakeFourCC("stsd"),
    kMpeg4TimeToSample = MakeFourCC("stts"),
    kMpeg4SampleToChunk = MakeFourCC("stsc"),
    kMpeg4SampleSizes = MakeFourCC("stsz"),
    kMpeg4CompactSampleSizes = MakeFourCC("stz2"),
    kMpeg4ChunkOffsets = MakeFourCC("stco"),
    kMpeg4ChunkOffsets64 = MakeFourCC("co64"),
    kMpeg4SyncSamples = MakeFourCC("stss"),
    kMpeg4CompositionOffsets = MakeFourCC("ctts"),
    kMpeg4SampleToGroup = MakeFourCC("sbgp"),
    kMpeg4MediaData = MakeFourCC("mdat"),
    kMpeg4FreeSpace = MakeFourCC("free"),
};

// The largest header box read whole: an hour's index is well under 1 MB.
constexpr UInt64 kMpeg4LargestHeader = 1 << 24;

struct Mpeg4Box {
    UInt32 type = 0;
    std::vector<UInt8> body;         // a leaf's contents
    std::vector<Mpeg4Box> children;  // a container's boxes
};

// The box header at p, of which available bytes can be read, in a space
// of rest bytes: its type, where its contents start and its whole size
// (size 0 means up to the end of that space); false where it does not fit.
bool DecodeMpeg4BoxHeader(const UInt8* p, UInt64 available, UInt64 rest, UInt32* type, UInt64* headerSize,
                          UInt64* size);

// The boxes that fill size bytes at p, containers parsed into children;
// false where one does not fit.
bool ParseMpeg4Boxes(const UInt8* p, UInt64 size, std::vector<Mpeg4Box>* out);

// Reads the box of size bytes at offset whole and parses it.
OSStatus ReadMpeg4Box(int fd, UInt64 offset, UInt64 size, Mpeg4Box* box);

// The box written out again, its size recomputed.
void AppendMpeg4Box(const Mpeg4Box& box, std::vector<UInt8>* out);

Mpeg4Box* FindMpeg4Child(Mpeg4Box& box, UInt32 type);
const Mpeg4Box* FindMpeg4Child(const Mpeg4Box& box, UInt32 type);

// The timescale an 'mdhd' (or 'mvhd') body states; 0 when it is too short.
UInt32 Mpeg4Timescale(const Mpeg4Box& header);

// A box where it lies in memory: its type and its contents.
struct Mpeg4BoxView {
    UInt32 type = 0;
    const UInt8* contents = nullptr;
    UInt64 size = 0;
};

// The box at *p among *rest bytes, which both then move past it; false
// where it does not fit.
bool NextMpeg4Box(const UInt8** p, UInt64* rest, Mpeg4BoxView* box);

// Reads big-endian fields from a box body; ok turns false once past its end.
struct Mpeg4FieldReader {
    explicit Mpeg4FieldReader(const std::vector<UInt8>& body)
        : data(body.data()),
          size(body.size())
    {
    }
    Mpeg4FieldReader(const UInt8* bytes, size_t count)
        : data(bytes),
          size(count)
    {
    }

    const UInt8* data;
    size_t size;
    size_t at = 0;
    bool ok = true;

    bool Has(size_t n);
    UInt32 Get32();
    UInt64 Get64();
    void Skip(size_t n);
};
