// The file types this build writes, as data: for each type its code, display
// name, extensions and the data formats it holds, each with the stream
// format variants the type accepts. Global information and file creation
// both answer from here.
#pragma once

#include <vector>

#include "AudioFile.h"

struct FileDataFormat {
    AudioFormatID formatID;
    // The variants as "sdid" reports them: rate, channels and the sizes
    // that follow from the channel count are 0.
    std::vector<AudioStreamBasicDescription> variants;
};

struct FileTypeInfo {
    AudioFileTypeID fileType;
    const char* name;
    std::vector<const char*> extensions;  // without the dot, in match order
    std::vector<FileDataFormat> dataFormats;
};

// Every type in table order, writable now or not.
const std::vector<FileTypeInfo>& AllFileTypes();

// The type's entry, or null when the table has no such type.
const FileTypeInfo* FindFileType(AudioFileTypeID fileType);

// True for linear PCM, and for a format the encoders of this build list.
bool CanEncodeFormat(AudioFormatID formatID);

// The type's data formats that can be written now, in table order.
std::vector<const FileDataFormat*> WritableDataFormats(const FileTypeInfo& type);

// The type's entry for a data format that can be written now; null when the
// type does not hold it or no encoder is at hand. Asks the encoders only for
// that format, so that linear PCM never needs the codec library.
const FileDataFormat* WritableDataFormat(const FileTypeInfo& type, AudioFormatID formatID);

// True when the type has at least one writable data format.
bool IsWritableFileType(const FileTypeInfo& type);

// The types that have at least one writable data format, in table order.
std::vector<const FileTypeInfo*> WritableFileTypes();

// Checks a complete stream format against what the type holds: the data
// format must be writable in it, a linear PCM variant must be one it
// accepts, and the record must be consistent (channels, sizes, rate).
// kPlatformUnsupportedFileType, kPlatformUnsupportedDataFormat or 0.
OSStatus CheckFormatForFileType(AudioFileTypeID fileType, const AudioStreamBasicDescription& format);
