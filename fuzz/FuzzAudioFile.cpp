/*
 * Passes fuzz bytes to the audio file calls through a file on disk, treating a refused input as an
 * ordinary result.
 */
#include "FuzzAudioFile.h"

#include <string>

#include "CFServices.h"
#include "FuzzInput.h"

AudioFileID OpenFuzzInput(const uint8_t* data, size_t size)
{
    static ScratchFile scratch;
    scratch.Write(data, size);
    const std::string& path = scratch.Path();
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.data()), CFIndex(path.size()), false);
    if (!url)
        FuzzFail("no URL for %s", path.c_str());
    AudioFileID file = nullptr;
    const OSStatus status = AudioFileOpenURL(url, kAudioFileReadPermission, 0, &file);
    CFRelease(url);
    if (status != kPlatformNoErr)
        return nullptr;
    // Returning null here would make a success without a file look like a refusal.
    if (!file)
        FuzzFail("AudioFileOpenURL succeeded without a file");
    return file;
}
