// The writable audio file types with their names, extensions and data
// formats, learnt once from the audio file and audio format services; and the
// text form of four-character codes.
#pragma once

#include <cstddef>

#include "AudioFile.h"
#include "AudioFormat.h"
#include "AudioTypes.h"
#include "CAStreamBasicDescription.h"
#include "CFServices.h"

// Parses four units (a character, or "\x" and two hex digits) into outCode,
// first unit in the most significant byte; a text that ends after three units
// gets a blank as its fourth byte. Returns the characters consumed, or 0 for a
// malformed text, in which case outCode is left alone.
int StrToOSType(const char* inText, OSType& outCode);

// Writes code as text that StrToOSType reads back: bytes outside 0x20..0x7E
// and the backslash become "\x" and two lower-case hex digits. outBuffer holds
// at least kOSTypeTextBufferSize bytes; returns outBuffer.
char* OSTypeToStr(char* outBuffer, OSType inCode);

constexpr size_t kOSTypeTextBufferSize = 17;

class CAAudioFileFormats {
public:
    struct DataFormatEntry {
        DataFormatEntry() = default;
        ~DataFormatEntry() { delete[] mVariants; }
        DataFormatEntry(const DataFormatEntry&) = delete;
        DataFormatEntry& operator=(const DataFormatEntry&) = delete;

        UInt32 mFormatID = 0;
        int mNumVariants = 0;
        CAStreamBasicDescription* mVariants = nullptr;
        bool mReadable = false;
        bool mWritable = false;
        // Among the variants deeper than 8 bits there are both byte orders.
        bool mEitherEndianPCM = false;
    };

    struct FileFormatInfo {
        FileFormatInfo() = default;
        ~FileFormatInfo();
        FileFormatInfo(const FileFormatInfo&) = delete;
        FileFormatInfo& operator=(const FileFormatInfo&) = delete;
        // Moving hands over everything the record owns (sorting moves records).
        FileFormatInfo(FileFormatInfo&& other) noexcept;
        FileFormatInfo& operator=(FileFormatInfo&& other) noexcept;

        bool AnyWritableFormats() const;
        // Case-insensitive; false without an extension list.
        bool MatchExtension(CFStringRef inExtension) const;

        AudioFileTypeID mFileTypeID = 0;
        CFStringRef mFileTypeName = nullptr;
        CFArrayRef mExtensions = nullptr;
        int mNumDataFormats = 0;
        DataFormatEntry* mDataFormats = nullptr;
    };

    // The platform calls the table is built from. Tests substitute their own;
    // allocationFails, when set, is asked before each allocation of the build
    // and makes it throw std::bad_alloc by returning true.
    struct PlatformQueries {
        OSStatus (*getGlobalInfoSize)(AudioFilePropertyID property, UInt32 specifierSize, void* specifier,
                                      UInt32* outDataSize);
        OSStatus (*getGlobalInfo)(AudioFilePropertyID property, UInt32 specifierSize, void* specifier,
                                  UInt32* ioDataSize, void* outData);
        OSStatus (*getFormatPropertyInfo)(AudioFormatPropertyID property, UInt32 specifierSize, const void* specifier,
                                          UInt32* outPropertyDataSize);
        OSStatus (*getFormatProperty)(AudioFormatPropertyID property, UInt32 specifierSize, const void* specifier,
                                      UInt32* ioPropertyDataSize, void* outPropertyData);
        bool (*allocationFails)(size_t bytes);
    };

    // The audio file and audio format services themselves.
    static const PlatformQueries sPlatformQueries;

    // Builds the table from the platform; throws std::bad_alloc when an
    // allocation fails, having freed what it had built.
    CAAudioFileFormats();
    explicit CAAudioFileFormats(const PlatformQueries& inQueries);
    ~CAAudioFileFormats();
    CAAudioFileFormats(const CAAudioFileFormats&) = delete;
    CAAudioFileFormats& operator=(const CAAudioFileFormats&) = delete;

    // The process-wide registry, built from the platform on the first call,
    // which must return before any other thread calls. If the build throws,
    // nothing is kept and the next call starts afresh.
    static CAAudioFileFormats* Instance();
    // The same, built from inQueries if it does not exist yet.
    static CAAudioFileFormats* Instance(const PlatformQueries& inQueries);

    // The first type, in table order, that lists the name's extension (the
    // text after the last "." anywhere in it).
    bool InferFileFormatFromFilename(CFStringRef inFileName, AudioFileTypeID& outFileType) const;
    // UTF-8 name; false for null or text that is not UTF-8.
    bool InferFileFormatFromFilename(const char* inFileName, AudioFileTypeID& outFileType) const;
    // True when the format ID occurs exactly once in the whole table.
    bool InferFileFormatFromDataFormat(const AudioStreamBasicDescription& inFormat, AudioFileTypeID& outFileType) const;
    bool IsKnownDataFormat(UInt32 inDataFormat) const;
    FileFormatInfo* FindFileFormat(AudioFileTypeID inFileType) const;
    // From the first record of the type that holds exactly one data format:
    // its first variant (for linear PCM its first 16-bit one), or a record
    // with only the format ID set when it has no variants.
    bool InferDataFormatFromFileFormat(AudioFileTypeID inFileType, AudioStreamBasicDescription& outFormat) const;

    int mNumFileFormats = 0;
    FileFormatInfo* mFileFormats = nullptr;

    static CAAudioFileFormats* sInstance;

private:
    void Build(const PlatformQueries& inQueries);
};

// Orders two FileFormatInfo records by name: localized, case-insensitive,
// ascending; records without a name come after all named ones.
int CompareFileFormatNames(const void* inInfo1, const void* inInfo2);
