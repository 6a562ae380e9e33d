/*
 * Converts four-character codes to and from text, and builds a table of the audio file types the
 * platform can write, which lookups then search. Build gets the list of types, then each type's
 * name, extensions and format IDs, and for each ID its stream descriptions. It sorts the records
 * by name last, so lookups that take the first match depend on that order. Each record owns its CF
 * references and arrays. Instance keeps one shared table; the Infer lookups set their output
 * argument only when they return true.
 */
#include "CAAudioFileFormats.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

// ---- Four-character codes as text ----

static int HexDigitValue(char c)
{
    // Yields 0 to 15, so 'a' gives 10 and 'F' gives 15. Any other character, the terminator
    // included, gives -1, which callers detect with a test for less than zero.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Each of the four rounds takes one unit from the text and shifts it into the code. The text "abc"
// gives 0x61626320 and returns 3, because the terminator is not counted. Anything after the fourth
// unit is not looked at, so a caller that wants an exact match has to check that the text ends at
// the returned offset.
int StrToOSType(const char* inText, OSType& outCode)
{
    const char* p = inText;
    UInt32 code = 0;
    for (int position = 0; position < 4; ++position) {
        UInt8 byte;
        if (*p == '\\') {
            // The checks stop at the first failure, so a text that ends
            // inside the escape is never read past its terminator.
            if (p[1] != 'x')
                return 0;
            int high = HexDigitValue(p[2]);
            if (high < 0)
                return 0;
            int low = HexDigitValue(p[3]);
            if (low < 0)
                return 0;
            // The digits "4a" give 4 * 16 + 10 = 74, the code of 'J'.
            byte = UInt8(high * 16 + low);
            p += 4;
        } else if (*p == '\0') {
            // Only the fourth unit may be missing. p stays on the terminator, so nothing beyond it
            // is read: this is the last round.
            if (position != 3)
                return 0;
            byte = ' ';
        } else {
            byte = UInt8(*p);
            ++p;
        }
        // The byte must be unsigned here. A negative char would be sign-extended and set all the
        // higher bits, wiping out the characters already shifted in.
        code = (code << 8) | byte;
    }
    outCode = code;
    return int(p - inText);
}

// Works from the highest byte down. The longest result has all four bytes escaped, 4 * 4
// characters plus the terminator, which is the 17 of kOSTypeTextBufferSize. The code 0x57415600
// becomes "WAV\x00". The backslash is escaped too, as StrToOSType would otherwise take it for the
// start of an escape.
char* OSTypeToStr(char* outBuffer, OSType inCode)
{
    static const char kHexDigits[] = "0123456789abcdef";
    char* p = outBuffer;
    for (int shift = 24; shift >= 0; shift -= 8) {
        UInt8 byte = UInt8(inCode >> shift);
        // Fixed classification, whatever the process's locale says.
        if (byte >= 0x20 && byte <= 0x7E && byte != '\\') {
            *p++ = char(byte);
        } else {
            *p++ = '\\';
            *p++ = 'x';
            *p++ = kHexDigits[byte >> 4];
            *p++ = kHexDigits[byte & 0xF];
        }
    }
    *p = '\0';
    return outBuffer;
}

// ---- Records ----

CAAudioFileFormats::FileFormatInfo::~FileFormatInfo()
{
    delete[] mDataFormats;  // entries go from the last to the first
    // CFRelease must not be given null, and a default-constructed or moved-from record holds null
    // in both references.
    if (mFileTypeName != nullptr)
        CFRelease(mFileTypeName);
    if (mExtensions != nullptr)
        CFRelease(mExtensions);
}

// Takes the pointers without copying or retaining. The source must then be emptied, or both
// destructors would free the same arrays and release the same references. Its mFileTypeID stays as
// it was.
CAAudioFileFormats::FileFormatInfo::FileFormatInfo(FileFormatInfo&& other) noexcept
    : mFileTypeID(other.mFileTypeID),
      mFileTypeName(other.mFileTypeName),
      mExtensions(other.mExtensions),
      mNumDataFormats(other.mNumDataFormats),
      mDataFormats(other.mDataFormats)
{
    other.mFileTypeName = nullptr;
    other.mExtensions = nullptr;
    other.mNumDataFormats = 0;
    other.mDataFormats = nullptr;
}

// Swapping frees nothing at once: what this record held passes to other and goes when other is
// destroyed. Moving a record onto itself leaves it unchanged.
CAAudioFileFormats::FileFormatInfo& CAAudioFileFormats::FileFormatInfo::operator=(FileFormatInfo&& other) noexcept
{
    std::swap(mFileTypeID, other.mFileTypeID);
    std::swap(mFileTypeName, other.mFileTypeName);
    std::swap(mExtensions, other.mExtensions);
    std::swap(mNumDataFormats, other.mNumDataFormats);
    std::swap(mDataFormats, other.mDataFormats);
    return *this;
}

bool CAAudioFileFormats::FileFormatInfo::AnyWritableFormats() const
{
    // A record whose format query failed has a count of 0 and so reports false.
    for (int i = 0; i < mNumDataFormats; ++i)
        if (mDataFormats[i].mWritable)
            return true;
    return false;
}

bool CAAudioFileFormats::FileFormatInfo::MatchExtension(CFStringRef inExtension) const
{
    if (mExtensions == nullptr)
        return false;
    CFIndex count = CFArrayGetCount(mExtensions);
    for (CFIndex i = 0; i < count; ++i) {
        CFStringRef extension = static_cast<CFStringRef>(CFArrayGetValueAtIndex(mExtensions, i));
        // The whole extension has to agree: "WAV" matches "wav", but "wave" does not. The entry is
        // borrowed from the array and must not be released here.
        if (CFStringCompare(extension, inExtension, kCFCompareCaseInsensitive) == kCFCompareEqualTo)
            return true;
    }
    return false;
}

int CompareFileFormatNames(const void* inInfo1, const void* inInfo2)
{
    CFStringRef name1 = static_cast<const CAAudioFileFormats::FileFormatInfo*>(inInfo1)->mFileTypeName;
    CFStringRef name2 = static_cast<const CAAudioFileFormats::FileFormatInfo*>(inInfo2)->mFileTypeName;
    // With only the first name missing this gives 1 - 0 = 1, which puts that record last; with
    // both missing it gives 0. CFStringCompare is thus never called with null.
    if (name1 == nullptr || name2 == nullptr)
        return (name1 == nullptr) - (name2 == nullptr);
    CFComparisonResult order = CFStringCompare(name1, name2, kCFCompareLocalized | kCFCompareCaseInsensitive);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// ---- Building the table ----

const CAAudioFileFormats::PlatformQueries CAAudioFileFormats::sPlatformQueries = {
    AudioFileGetGlobalInfoSize, AudioFileGetGlobalInfo, AudioFormatGetPropertyInfo, AudioFormatGetProperty, nullptr};

// Both Instance overloads share this pointer, so whichever call comes first decides which queries
// the table is built from.
CAAudioFileFormats* CAAudioFileFormats::sInstance = nullptr;

// Value-initialised, so that entries a query leaves unwritten read as zero;
// none for a count of 0.
template <typename T>
static T* NewArray(const CAAudioFileFormats::PlatformQueries& inQueries, size_t inCount)
{
    if (inCount == 0)
        return nullptr;
    if (inQueries.allocationFails != nullptr && inQueries.allocationFails(inCount * sizeof(T)))
        throw std::bad_alloc();
    return new T[inCount]();
}

// Asks the size of an audio format list of 32-bit codes and reads it; false
// when either call fails.
static bool ReadFormatIDList(const CAAudioFileFormats::PlatformQueries& inQueries, AudioFormatPropertyID inProperty,
                             std::unique_ptr<UInt32[]>& outList, int& outCount)
{
    UInt32 size = 0;
    // outCount is not written on this path, so the caller has to set it beforehand, as Build does
    // with zeros.
    if (inQueries.getFormatPropertyInfo(inProperty, 0, nullptr, &size) != 0)
        return false;
    size_t count = size / sizeof(UInt32);
    outCount = 0;
    // An empty list needs no reading (and the service refuses a buffer
    // smaller than one entry).
    if (count == 0)
        return true;
    outList.reset(NewArray<UInt32>(inQueries, count));
    // The size is worked out again from whole entries. A reported 10 bytes gives a count of 2 and
    // a size of 8, which is exactly the room in the buffer.
    size = UInt32(count * sizeof(UInt32));
    if (inQueries.getFormatProperty(inProperty, 0, nullptr, &size, outList.get()) != 0)
        return false;
    // The call replaces size with the bytes it delivered, which may be fewer than announced. The
    // minimum keeps the count within the allocated array whatever comes back.
    outCount = int(std::min<size_t>(count, size / sizeof(UInt32)));
    return true;
}

static bool ListHolds(const UInt32* inList, int inCount, UInt32 inValue)
{
    // An empty list, a null pointer with count 0, gives false.
    return std::find(inList, inList + inCount, inValue) != inList + inCount;
}

namespace {
// Borrowed views of the two codec lists, which Build reads once and passes down to all entries.
// The arrays belong to Build's unique_ptrs and must outlive the filling.
struct FormatIDLists {
    const UInt32* encodable;
    int numEncodable;
    const UInt32* decodable;
    int numDecodable;
};
}  // namespace

// The format ID and both flags are set before any query, so an early return still leaves a usable
// entry, only without variants. The variant count and pointer are set together at the end, so a
// count above 0 implies a valid array.
static void FillDataFormatEntry(const CAAudioFileFormats::PlatformQueries& inQueries, AudioFileTypeID inFileType,
                                AudioFormatID inFormatID, const FormatIDLists& inLists,
                                CAAudioFileFormats::DataFormatEntry& ioEntry)
{
    ioEntry.mFormatID = inFormatID;
    // Linear PCM counts as readable and writable whatever the codec lists say.
    bool linearPCM = inFormatID == kAudioFormatLinearPCM;
    ioEntry.mReadable = linearPCM || ListHolds(inLists.decodable, inLists.numDecodable, inFormatID);
    ioEntry.mWritable = linearPCM || ListHolds(inLists.encodable, inLists.numEncodable, inFormatID);

    // This query is keyed by the pair of file type and format ID, as the same data format can have
    // different variants in different file types.
    AudioFileTypeAndFormatID specifier = {inFileType, inFormatID};
    UInt32 size = 0;
    if (inQueries.getGlobalInfoSize(kAudioFileGlobalInfo_AvailableStreamDescriptionsForFormat, sizeof(specifier),
                                    &specifier, &size) != 0)
        return;
    size_t count = size / sizeof(AudioStreamBasicDescription);
    if (count == 0)
        return;
    std::unique_ptr<CAStreamBasicDescription[]> variants(NewArray<CAStreamBasicDescription>(inQueries, count));
    size = UInt32(count * sizeof(AudioStreamBasicDescription));
    if (inQueries.getGlobalInfo(kAudioFileGlobalInfo_AvailableStreamDescriptionsForFormat, sizeof(specifier),
                                &specifier, &size, variants.get()) != 0)
        return;
    count = std::min<size_t>(count, size / sizeof(AudioStreamBasicDescription));
    if (count == 0)
        return;

    bool sawBigEndian = false, sawOtherEndian = false;
    for (size_t i = 0; i < count; ++i) {
        // A sample of up to 8 bits fits in one byte and has no byte order, so its flag proves
        // nothing. Without this test an 8-bit variant lacking the big-endian flag, next to a
        // 16-bit big-endian one, would count as both orders.
        if (variants[i].mBitsPerChannel <= 8)
            continue;
        if (variants[i].mFormatFlags & kAudioFormatFlagIsBigEndian)
            sawBigEndian = true;
        else
            sawOtherEndian = true;
    }
    ioEntry.mEitherEndianPCM = sawBigEndian && sawOtherEndian;
    ioEntry.mNumVariants = int(count);
    // From here the entry owns the array and its destructor frees it; on the earlier returns the
    // unique_ptr did.
    ioEntry.mVariants = variants.release();
}

static void FillFileFormatInfo(const CAAudioFileFormats::PlatformQueries& inQueries, AudioFileTypeID inFileType,
                               const FormatIDLists& inLists, CAAudioFileFormats::FileFormatInfo& ioInfo)
{
    // Set before the queries, so FindFileFormat can find the type even if the rest of the record
    // stays empty.
    ioInfo.mFileTypeID = inFileType;

    // The name and extension list come back as references of our own, which
    // the record keeps.
    CFStringRef name = nullptr;
    UInt32 size = sizeof(name);
    inQueries.getGlobalInfo(kAudioFileGlobalInfo_FileTypeName, sizeof(inFileType), &inFileType, &size, &name);
    ioInfo.mFileTypeName = name;

    CFArrayRef extensions = nullptr;
    size = sizeof(extensions);
    // The reference is kept only on success; otherwise mExtensions stays null and MatchExtension
    // returns false for this type.
    if (inQueries.getGlobalInfo(kAudioFileGlobalInfo_ExtensionsForType, sizeof(inFileType), &inFileType, &size,
                                &extensions) == 0)
        ioInfo.mExtensions = extensions;

    // A return from here on leaves a record with its type, name and extensions but no data
    // formats.
    size = 0;
    if (inQueries.getGlobalInfoSize(kAudioFileGlobalInfo_AvailableFormatIDs, sizeof(inFileType), &inFileType, &size) !=
        0)
        return;
    size_t count = size / sizeof(UInt32);
    if (count == 0)
        return;
    std::unique_ptr<UInt32[]> formatIDs(NewArray<UInt32>(inQueries, count));
    size = UInt32(count * sizeof(UInt32));
    if (inQueries.getGlobalInfo(kAudioFileGlobalInfo_AvailableFormatIDs, sizeof(inFileType), &inFileType, &size,
                                formatIDs.get()) != 0)
        return;
    count = std::min<size_t>(count, size / sizeof(UInt32));

    // The record owns the array before its entries are filled. If an allocation for a later entry
    // throws, the constructor's cleanup of the table therefore reaches the entries already built.
    ioInfo.mDataFormats = NewArray<CAAudioFileFormats::DataFormatEntry>(inQueries, count);
    ioInfo.mNumDataFormats = int(count);
    for (size_t i = 0; i < count; ++i)
        FillDataFormatEntry(inQueries, inFileType, formatIDs[i], inLists, ioInfo.mDataFormats[i]);
}

void CAAudioFileFormats::Build(const PlatformQueries& inQueries)
{
    UInt32 size = 0;
    // A failure here leaves an empty table, not an exception. Only failed allocations throw.
    if (inQueries.getGlobalInfoSize(kAudioFileGlobalInfo_WritableTypes, 0, nullptr, &size) != 0)
        return;
    size_t count = size / sizeof(UInt32);
    // Stored in the member at once, so the constructor can free the records when something below
    // throws.
    mFileFormats = NewArray<FileFormatInfo>(inQueries, count);
    mNumFileFormats = int(count);

    // After a failure below the records stay as they are: unfilled, file type 0.
    std::unique_ptr<UInt32[]> fileTypes(NewArray<UInt32>(inQueries, count));
    size = UInt32(count * sizeof(UInt32));
    if (inQueries.getGlobalInfo(kAudioFileGlobalInfo_WritableTypes, 0, nullptr, &size, fileTypes.get()) != 0)
        return;

    std::unique_ptr<UInt32[]> encodable, decodable;
    FormatIDLists lists = {nullptr, 0, nullptr, 0};
    // Both codec lists are needed before the first record is filled, as the readable and writable
    // flags come from them. A failure of either gives up the filling for all types.
    if (!ReadFormatIDList(inQueries, kAudioFormatProperty_EncodeFormatIDs, encodable, lists.numEncodable))
        return;
    if (!ReadFormatIDList(inQueries, kAudioFormatProperty_DecodeFormatIDs, decodable, lists.numDecodable))
        return;
    lists.encodable = encodable.get();
    lists.decodable = decodable.get();

    for (size_t i = 0; i < count; ++i)
        FillFileFormatInfo(inQueries, fileTypes[i], lists, mFileFormats[i]);

    // This fixes the table order that first-match lookups see. std::sort moves records and is not
    // stable, so pointers to records must not be taken before this point, and records with equal
    // names may end up in either order.
    std::sort(mFileFormats, mFileFormats + count,
              [](const FileFormatInfo& a, const FileFormatInfo& b) { return CompareFileFormatNames(&a, &b) < 0; });
}

CAAudioFileFormats::CAAudioFileFormats()
    : CAAudioFileFormats(sPlatformQueries)
{
}

CAAudioFileFormats::CAAudioFileFormats(const PlatformQueries& inQueries)
{
    try {
        Build(inQueries);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the table has to
        // be freed here. This destroys each record, filled or not.
        delete[] mFileFormats;
        mFileFormats = nullptr;
        mNumFileFormats = 0;
        throw;
    }
}

CAAudioFileFormats::~CAAudioFileFormats() { delete[] mFileFormats; }

CAAudioFileFormats* CAAudioFileFormats::Instance() { return Instance(sPlatformQueries); }

CAAudioFileFormats* CAAudioFileFormats::Instance(const PlatformQueries& inQueries)
{
    // A throwing build frees the object and leaves sInstance null.
    if (sInstance == nullptr)
        sInstance = new CAAudioFileFormats(inQueries);
    return sInstance;
}

// ---- Lookups ----

bool CAAudioFileFormats::InferFileFormatFromFilename(CFStringRef inFileName, AudioFileTypeID& outFileType) const
{
    if (inFileName == nullptr)
        return false;
    CFStringRef dot = CFStringCreateWithCString(kCFAllocatorDefault, ".", kCFStringEncodingUTF8);
    if (dot == nullptr)
        return false;
    // Searching backwards finds the last dot: in "take.1.wav" it is at 6, so start is 7 and the
    // extension is the remaining 10 - 7 = 3 characters, "wav". A name that ends in a dot gives an
    // empty extension.
    CFRange found = CFStringFind(inFileName, dot, kCFCompareBackwards);
    CFRelease(dot);
    if (found.location == kCFNotFound)
        return false;

    CFIndex start = found.location + found.length;
    CFStringRef extension = CFStringCreateWithSubstring(kCFAllocatorDefault, inFileName,
                                                        CFRangeMake(start, CFStringGetLength(inFileName) - start));
    if (extension == nullptr)
        return false;
    bool matched = false;
    for (int i = 0; i < mNumFileFormats; ++i) {
        if (mFileFormats[i].MatchExtension(extension)) {
            outFileType = mFileFormats[i].mFileTypeID;
            matched = true;
            // Leaves the loop instead of returning, so that the extension is released below.
            break;
        }
    }
    CFRelease(extension);
    return matched;
}

bool CAAudioFileFormats::InferFileFormatFromFilename(const char* inFileName, AudioFileTypeID& outFileType) const
{
    if (inFileName == nullptr)
        return false;
    CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, inFileName, kCFStringEncodingUTF8);
    if (name == nullptr)
        return false;
    bool matched = InferFileFormatFromFilename(name, outFileType);
    CFRelease(name);
    return matched;
}

bool CAAudioFileFormats::InferFileFormatFromDataFormat(const AudioStreamBasicDescription& inFormat,
                                                       AudioFileTypeID& outFileType) const
{
    const FileFormatInfo* holder = nullptr;
    for (int i = 0; i < mNumFileFormats; ++i) {
        const FileFormatInfo& info = mFileFormats[i];
        for (int j = 0; j < info.mNumDataFormats; ++j) {
            if (info.mDataFormats[j].mFormatID != inFormat.mFormatID)
                continue;
            // A second occurrence makes the answer ambiguous, even inside the same file type's
            // record. A format ID that both of two file types can hold therefore gives false.
            if (holder != nullptr)
                return false;
            holder = &info;
        }
    }
    if (holder == nullptr)
        return false;
    outFileType = holder->mFileTypeID;
    return true;
}

bool CAAudioFileFormats::IsKnownDataFormat(UInt32 inDataFormat) const
{
    for (int i = 0; i < mNumFileFormats; ++i) {
        const FileFormatInfo& info = mFileFormats[i];
        for (int j = 0; j < info.mNumDataFormats; ++j)
            if (info.mDataFormats[j].mFormatID == inDataFormat)
                return true;
    }
    return false;
}

// The pointer leads into the table itself: it is valid as long as the table lives, and changes
// made through it show in later lookups.
CAAudioFileFormats::FileFormatInfo* CAAudioFileFormats::FindFileFormat(AudioFileTypeID inFileType) const
{
    for (int i = 0; i < mNumFileFormats; ++i)
        if (mFileFormats[i].mFileTypeID == inFileType)
            return &mFileFormats[i];
    return nullptr;
}

bool CAAudioFileFormats::InferDataFormatFromFileFormat(AudioFileTypeID inFileType,
                                                       AudioStreamBasicDescription& outFormat) const
{
    for (int i = 0; i < mNumFileFormats; ++i) {
        const FileFormatInfo& info = mFileFormats[i];
        // With several data formats there is no single answer. The search goes on, since nothing
        // in the table rules out a second record of the same type.
        if (info.mFileTypeID != inFileType || info.mNumDataFormats != 1)
            continue;

        const DataFormatEntry& entry = info.mDataFormats[0];
        outFormat = AudioStreamBasicDescription{};
        outFormat.mFormatID = entry.mFormatID;
        if (entry.mNumVariants > 0)
            outFormat = entry.mVariants[0];
        // The first variant stands unless a 16-bit one turns up. Depths of 8, 24 and 16 give the
        // third variant; 8 and 24 alone give the 8-bit one.
        if (entry.mNumVariants > 1 && entry.mFormatID == kAudioFormatLinearPCM) {
            for (int v = 0; v < entry.mNumVariants; ++v) {
                if (entry.mVariants[v].mBitsPerChannel == 16) {
                    outFormat = entry.mVariants[v];
                    break;
                }
            }
        }
        return true;
    }
    return false;
}
