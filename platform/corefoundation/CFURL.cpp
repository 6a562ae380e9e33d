/*
 * Wraps a file path in a counted object and copies it back out as a zero-terminated string.
 */
#include <cstring>
#include <string>

#include "corefoundation/CFObject.h"

// A file URL is the path's bytes, kept as given: no percent-decoding, no
// normalisation, no resolution against the working directory.
struct CFURLObject {
    CFObject header;
    std::string path;
    bool isDirectory;
};
static_assert(std::is_standard_layout<CFURLObject>::value, "the header must sit at the start");

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* path, CFIndex length, Boolean isDirectory)
{
    if (path == nullptr || length <= 0)
        return nullptr;
    // The path is handed back as a C string, where an embedded zero would cut it short.
    if (std::memchr(path, 0, static_cast<size_t>(length)) != nullptr)
        return nullptr;
    CFURLObject* url = new CFURLObject{{{1}, CFObjectKind::URL, false},
                                       std::string(reinterpret_cast<const char*>(path), static_cast<size_t>(length)),
                                       isDirectory != 0};
    CFObjectCountCreated();
    return url;
}

void CFURLDestroy(CFObject* object)
{
    delete reinterpret_cast<CFURLObject*>(object);
    CFObjectCountDestroyed();
}

// The unnamed flag has no effect: a relative path comes back relative. On failure the buffer is
// left untouched.
Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8* buffer, CFIndex maxBufferLength)
{
    if (url == nullptr || buffer == nullptr || maxBufferLength <= 0)
        return false;
    // Equal sizes fail because of the terminator: "/tmp" has 4 bytes and needs a buffer of 5.
    if (static_cast<CFIndex>(url->path.size()) >= maxBufferLength)
        return false;
    std::memcpy(buffer, url->path.c_str(), url->path.size() + 1);
    return true;
}
