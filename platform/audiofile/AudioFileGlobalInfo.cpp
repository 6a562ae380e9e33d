// Global information about the writable file types, answered from the
// file type table.
#include <cstring>
#include <strings.h>

#include "AudioFile.h"
#include "audiofile/FileTypeTable.h"

namespace {

// What a query answers: either a list of fixed-size items (copied whole, as
// many as fit) or one new core object about objectType handed to the caller.
struct GlobalAnswer {
    // The items' bytes back to back, so size() counts bytes, not items: two four-byte type codes
    // make it 8.
    std::vector<UInt8> items;
    // Answer sets this on every successful path, even when the list stays empty, because
    // AudioFileGetGlobalInfo divides by it.
    UInt32 itemSize = 0;
    // Non-null marks an object answer; items is then empty and itemSize alone gives the size.
    const FileTypeInfo* objectType = nullptr;
};

// Copies the raw bytes of value, so T must be trivially copyable. One answer takes one T: a second
// type would overwrite itemSize and leave items of mixed sizes.
template <typename T>
void Append(GlobalAnswer& answer, const T& value)
{
    const UInt8* bytes = reinterpret_cast<const UInt8*>(&value);
    answer.items.insert(answer.items.end(), bytes, bytes + sizeof(T));
    answer.itemSize = sizeof(T);
}

// Turns the caller's specifier into a table entry. *outType is written only on success, and a type
// that is known but not writable gets the same status as an unknown one.
OSStatus SpecifiedFileType(UInt32 specifierSize, const void* specifier, const FileTypeInfo** outType)
{
    if (specifierSize != sizeof(AudioFileTypeID))
        return kPlatformBadPropertySize;
    if (!specifier)
        return kPlatformParamErr;
    AudioFileTypeID code;
    // Copied rather than dereferenced because the untyped pointer need not be aligned for the
    // code.
    std::memcpy(&code, specifier, sizeof(code));
    const FileTypeInfo* type = FindFileType(code);
    if (!type || !IsWritableFileType(*type))
        return kPlatformUnknownSpecifier;
    *outType = type;
    return kPlatformNoErr;
}

bool ExtensionMatches(CFStringRef extension, const char* listed)
{
    // Extensions longer than this are listed by no type.
    char text[64];
    // The terminator takes one of the 64 bytes, so a string of 64 or more UTF-8 bytes fails to
    // convert and counts as no match.
    if (!CFStringGetCString(extension, text, sizeof(text), kCFStringEncodingUTF8))
        return false;
    return strcasecmp(text, listed) == 0;
}

// Works out the answer to a query without touching the caller's buffer.
// Object answers (name, extensions) are only sized here; makeObject creates
// them when the caller asks for the value itself.
OSStatus Answer(AudioFilePropertyID property, UInt32 specifierSize, const void* specifier, GlobalAnswer& answer)
{
    switch (property) {
    case kAudioFileGlobalInfo_WritableTypes:
        if (specifierSize != 0)
            return kPlatformBadPropertySize;
        answer.itemSize = sizeof(AudioFileTypeID);
        for (const FileTypeInfo* type : WritableFileTypes())
            Append(answer, type->fileType);
        return kPlatformNoErr;

    case kAudioFileGlobalInfo_AvailableFormatIDs: {
        const FileTypeInfo* type = nullptr;
        if (OSStatus status = SpecifiedFileType(specifierSize, specifier, &type))
            return status;
        answer.itemSize = sizeof(AudioFormatID);
        for (const FileDataFormat* format : WritableDataFormats(*type))
            Append(answer, format->formatID);
        return kPlatformNoErr;
    }

    case kAudioFileGlobalInfo_FileTypeName:
    case kAudioFileGlobalInfo_ExtensionsForType: {
        const FileTypeInfo* type = nullptr;
        if (OSStatus status = SpecifiedFileType(specifierSize, specifier, &type))
            return status;
        answer.itemSize = sizeof(CFTypeRef);
        answer.objectType = type;
        return kPlatformNoErr;
    }

    case kAudioFileGlobalInfo_TypesForExtension: {
        if (specifierSize != sizeof(CFStringRef))
            return kPlatformBadPropertySize;
        if (!specifier)
            return kPlatformParamErr;
        CFStringRef extension;
        std::memcpy(&extension, specifier, sizeof(extension));
        if (!extension)
            return kPlatformParamErr;
        answer.itemSize = sizeof(AudioFileTypeID);
        for (const FileTypeInfo& type : AllFileTypes())
            for (const char* listed : type.extensions)
                if (ExtensionMatches(extension, listed)) {
                    // The break below also runs for a type that cannot be written, since another
                    // of its extensions could not change that; it keeps a type from being listed
                    // twice, too.
                    if (IsWritableFileType(type))
                        Append(answer, type.fileType);
                    break;
                }
        return kPlatformNoErr;
    }

    case kAudioFileGlobalInfo_AvailableStreamDescriptionsForFormat: {
        if (specifierSize != sizeof(AudioFileTypeAndFormatID))
            return kPlatformBadPropertySize;
        if (!specifier)
            return kPlatformParamErr;
        AudioFileTypeAndFormatID pair;
        std::memcpy(&pair, specifier, sizeof(pair));
        const FileTypeInfo* type = nullptr;
        // The type inside the pair passes the same checks as a plain type specifier; handing over
        // the field's own size satisfies the size test.
        if (OSStatus status = SpecifiedFileType(sizeof(pair.mFileType), &pair.mFileType, &type))
            return status;
        answer.itemSize = sizeof(AudioStreamBasicDescription);
        const FileDataFormat* format = WritableDataFormat(*type, pair.mFormatID);
        // A format not found among the type's writable ones is an error here, not an empty list.
        if (!format)
            return kPlatformUnsupportedDataFormat;
        for (const AudioStreamBasicDescription& variant : format->variants)
            Append(answer, variant);
        return kPlatformNoErr;
    }

    default: return kPlatformUnknownProperty;
    }
}

CFTypeRef MakeObject(AudioFilePropertyID property, const FileTypeInfo& type)
{
    if (property == kAudioFileGlobalInfo_FileTypeName)
        return CFStringCreateWithCString(kCFAllocatorDefault, type.name, kCFStringEncodingUTF8);

    std::vector<const void*> strings;
    for (const char* extension : type.extensions) {
        CFStringRef string = CFStringCreateWithCString(kCFAllocatorDefault, extension, kCFStringEncodingUTF8);
        if (string)
            strings.push_back(string);
    }
    CFArrayRef array = CFArrayCreate(kCFAllocatorDefault, strings.data(), CFIndex(strings.size()));
    for (const void* string : strings)
        CFRelease(string);
    return array;
}

}  // namespace

// Runs the whole query and reports only the size: three writable types give 3 * 4 = 12 bytes, an
// object answer gives the size of one reference. *outDataSize stays untouched on failure.
OSStatus AudioFileGetGlobalInfoSize(AudioFilePropertyID property, UInt32 specifierSize, void* specifier,
                                    UInt32* outDataSize)
{
    if (!outDataSize)
        return kPlatformParamErr;
    GlobalAnswer answer;
    if (OSStatus status = Answer(property, specifierSize, specifier, answer))
        return status;
    *outDataSize = answer.objectType ? answer.itemSize : UInt32(answer.items.size());
    return kPlatformNoErr;
}

OSStatus AudioFileGetGlobalInfo(AudioFilePropertyID property, UInt32 specifierSize, void* specifier, UInt32* ioDataSize,
                                void* outData)
{
    if (!ioDataSize)
        return kPlatformParamErr;
    GlobalAnswer answer;
    if (OSStatus status = Answer(property, specifierSize, specifier, answer))
        return status;

    if (answer.objectType) {
        // An object needs exactly one reference's room; a larger buffer is refused too, unlike for
        // lists. Both checks come before MakeObject, so no object is created that could not be
        // handed over.
        if (*ioDataSize != sizeof(CFTypeRef))
            return kPlatformBadPropertySize;
        if (!outData)
            return kPlatformParamErr;
        CFTypeRef object = MakeObject(property, *answer.objectType);
        if (!object)
            return kPlatformOutOfMemory;
        std::memcpy(outData, &object, sizeof(object));
        return kPlatformNoErr;
    }

    // A list: as many whole items as the buffer holds.
    const size_t fit = *ioDataSize / answer.itemSize * answer.itemSize;
    // With four-byte items and a 10-byte buffer, fit is 10 / 4 * 4 = 8; of 12 bytes available, 8
    // are copied and *ioDataSize becomes 8. A short buffer is therefore no error.
    const size_t copy = std::min(fit, answer.items.size());
    // outData may be null when nothing would be copied, for an empty list or a buffer smaller than
    // one item.
    if (copy > 0 && !outData)
        return kPlatformParamErr;
    if (copy > 0)
        std::memcpy(outData, answer.items.data(), copy);
    *ioDataSize = UInt32(copy);
    return kPlatformNoErr;
}
