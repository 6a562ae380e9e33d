/*
 * Converts between the bytes of MPEG-4 boxes and a tree that can be edited. DecodeMpeg4BoxHeader
 * holds the size rules, and both the recursive parser and NextMpeg4Box, which walks boxes in place
 * without copying, rest on it. ReadMpeg4Box loads one box from a file and parses it;
 * AppendMpeg4Box writes a tree back. Mpeg4FieldReader reads the fields inside a body and remembers
 * any overrun.
 */
#include "audiofile/Mpeg4Boxes.h"

#include <memory>

#include "audiofile/FileAccess.h"
#include "bytes/ByteOrder.h"

namespace {

// Bounds the recursion, so that deeply nested input fails instead of exhausting the stack.
constexpr int kMaxDepth = 8;

bool IsContainer(UInt32 type)
{
    // Parser and writer both ask here, so they agree on whether a box keeps its contents in
    // children or in body. A type added here no longer has a body.
    return type == kMpeg4Movie || type == kMpeg4MovieExtends || type == kMpeg4Track || type == kMpeg4Edits ||
           type == kMpeg4Media || type == kMpeg4MediaInformation || type == kMpeg4SampleTable ||
           type == kMpeg4MovieFragment || type == kMpeg4TrackFragment;
}

bool ParseBoxes(const UInt8* p, UInt64 size, int depth, std::vector<Mpeg4Box>* out)
{
    if (depth > kMaxDepth)
        return false;
    // Each box takes at least its 8-byte header, so the loop ends; 1 to 7 bytes left over make the
    // parse fail.
    while (size > 0) {
        Mpeg4Box box;
        UInt64 headerSize, boxSize;
        if (!DecodeMpeg4BoxHeader(p, size, size, &box.type, &headerSize, &boxSize))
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

}  // namespace

bool DecodeMpeg4BoxHeader(const UInt8* p, UInt64 available, UInt64 rest, UInt32* type, UInt64* headerSize, UInt64* size)
{
    if (available < 8)
        return false;
    *size = GetBigEndian32(p);
    *type = GetBigEndian32(p + 4);
    *headerSize = 8;
    // A size of 1 says that the real one follows the type as 64 bits, which makes the header 16
    // bytes long.
    if (*size == 1) {
        if (available < 16)
            return false;
        *size = GetBigEndian64(p + 8);
        *headerSize = 16;
    } else if (*size == 0) {
        *size = rest;
    }
    // Callers subtract headerSize from size and size from rest; this check keeps both from
    // wrapping.
    return *size >= *headerSize && *size <= rest;
}

bool ParseMpeg4Boxes(const UInt8* p, UInt64 size, std::vector<Mpeg4Box>* out) { return ParseBoxes(p, size, 0, out); }

OSStatus ReadMpeg4Box(int fd, UInt64 offset, UInt64 size, Mpeg4Box* box)
{
    if (size > kMpeg4LargestHeader)
        return kPlatformBadFileData;
    // Filled by the read: an hour's header is most of a megabyte.
    std::unique_ptr<UInt8[]> bytes(new UInt8[size]);
    if (ReadUpToAt(fd, bytes.get(), size, SInt64(offset)) != ssize_t(size))
        return kPlatformBadFileData;
    std::vector<Mpeg4Box> boxes;
    // The size given must cover exactly one box: a second one, or none, is refused.
    if (!ParseMpeg4Boxes(bytes.get(), size, &boxes) || boxes.size() != 1)
        return kPlatformBadFileData;
    *box = std::move(boxes[0]);
    return kPlatformNoErr;
}

void AppendMpeg4Box(const Mpeg4Box& box, std::vector<UInt8>* out)
{
    const size_t start = out->size();
    // Room for the size and type. The size is filled in last, when the contents are known: a leaf
    // with a 4-byte body gets 12.
    out->resize(start + 8);
    PutBigEndian32(out->data() + start + 4, box.type);
    if (IsContainer(box.type)) {
        for (const Mpeg4Box& child : box.children)
            AppendMpeg4Box(child, out);
    } else {
        out->insert(out->end(), box.body.begin(), box.body.end());
    }
    PutBigEndian32(out->data() + start, UInt32(out->size() - start));
}

Mpeg4Box* FindMpeg4Child(Mpeg4Box& box, UInt32 type)
{
    for (Mpeg4Box& child : box.children)
        if (child.type == type)
            return &child;
    return nullptr;
}

const Mpeg4Box* FindMpeg4Child(const Mpeg4Box& box, UInt32 type)
{
    return FindMpeg4Child(const_cast<Mpeg4Box&>(box), type);
}

UInt32 Mpeg4Timescale(const Mpeg4Box& header)
{
    const std::vector<UInt8>& in = header.body;
    // Version and flags take 4 bytes, then come two times of 4 bytes each, or of 8 in version 1:
    // the timescale is at 12 or 20. An empty body gives 0, which stands for none.
    const size_t at = in.empty() ? 0 : (in[0] == 1 ? 20 : 12);
    return at && in.size() >= at + 4 ? GetBigEndian32(&in[at]) : 0;
}

bool NextMpeg4Box(const UInt8** p, UInt64* rest, Mpeg4BoxView* box)
{
    UInt64 headerSize, size;
    if (!DecodeMpeg4BoxHeader(*p, *rest, *rest, &box->type, &headerSize, &size))
        return false;
    box->contents = *p + headerSize;
    box->size = size - headerSize;
    *p += size;
    *rest -= size;
    return true;
}

bool Mpeg4FieldReader::Has(size_t n)
{
    // Compared as size - n because at + n could overflow. A failure sticks, so a caller can read
    // several fields, each 0 after the failure, and test ok once at the end.
    ok = ok && n <= size && at <= size - n;
    return ok;
}

UInt32 Mpeg4FieldReader::Get32()
{
    if (!Has(4))
        return 0;
    at += 4;
    return GetBigEndian32(data + at - 4);
}

UInt64 Mpeg4FieldReader::Get64()
{
    if (!Has(8))
        return 0;
    at += 8;
    return GetBigEndian64(data + at - 8);
}

void Mpeg4FieldReader::Skip(size_t n)
{
    if (Has(n))
        at += n;
}
