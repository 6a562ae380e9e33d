// caf_seed_copy <in> <out.caf>: copies the packets, format and magic cookie
// of any readable file into a CAF file through our own writer. Gives the
// fuzzers CAF inputs of formats that command-line tools do not put in CAF.
#include <cstdio>
#include <cstring>
#include <vector>

#include "AudioFile.h"

namespace {

// The caller owns the returned reference and releases it, as main does for both paths.
CFURLRef URLFor(const char* path)
{
    return CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path),
                                                   CFIndex(strlen(path)), false);
}

// Returns true on success, so calls chain with && and || and the chain stops at the first failure,
// which is the one reported.
bool Check(OSStatus status, const char* what)
{
    if (status != kPlatformNoErr)
        fprintf(stderr, "caf_seed_copy: %s failed (%d)\n", what, int(status));
    return status == kPlatformNoErr;
}

// Reads the format, bound and cookie before creating the output, so an input that lacks them does
// not cost an existing output file its contents. The input stays open for main to close.
bool Copy(AudioFileID in, CFURLRef outURL)
{
    AudioStreamBasicDescription format;
    UInt32 size = sizeof format;
    UInt32 bound = 0;
    UInt32 boundSize = sizeof bound;
    UInt32 cookieSize = 0;
    if (!Check(AudioFileGetProperty(in, kAudioFilePropertyDataFormat, &size, &format), "dfmt") ||
        !Check(AudioFileGetProperty(in, kAudioFilePropertyPacketSizeUpperBound, &boundSize, &bound), "pkub") ||
        !Check(AudioFileGetPropertyInfo(in, kAudioFilePropertyMagicCookieData, &cookieSize, nullptr), "mgic size"))
        return false;
    std::vector<UInt8> cookie(cookieSize);
    AudioFileID out = nullptr;
    if (!Check(AudioFileGetProperty(in, kAudioFilePropertyMagicCookieData, &cookieSize, cookie.data()), "mgic") ||
        !Check(AudioFileCreateWithURL(outURL, kAudioFileCAFType, &format, kAudioFileFlags_EraseFile, &out), "create"))
        return false;

    bool ok =
        cookieSize == 0 ||
        Check(AudioFileSetProperty(out, kAudioFilePropertyMagicCookieData, cookieSize, cookie.data()), "set mgic");
    const UInt32 perRead = 64;
    // Room for a full read of the largest packets: a bound of 1000 gives 64000 bytes. A bound of 0
    // counts as 1 so that the buffer is never empty.
    std::vector<UInt8> buffer(size_t(perRead) * (bound > 0 ? bound : 1));
    std::vector<AudioStreamPacketDescription> descriptions(perRead);
    const bool variable = format.mBytesPerPacket == 0 || format.mFramesPerPacket == 0;
    for (SInt64 packet = 0; ok;) {
        // count goes in as the room available and comes back as the packets read, so it is reset
        // each round. With full reads, 150 packets arrive as 64, 64 and 22, and the next read
        // returns 0 and ends the loop.
        UInt32 count = perRead, bytes = 0;
        ok = Check(AudioFileReadPackets(in, false, &bytes, descriptions.data(), packet, &count, buffer.data()), "read");
        if (!ok || count == 0)
            break;
        UInt32 written = count;
        ok = Check(AudioFileWritePackets(out, false, bytes, variable ? descriptions.data() : nullptr, packet, &written,
                                         buffer.data()),
                   "write");
        packet += count;
    }
    // Check stands left of && so that the output is closed even after a failed copy; a failed
    // close also makes the result false.
    return Check(AudioFileClose(out), "close") && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: caf_seed_copy <in> <out.caf>\n");
        return 2;
    }
    CFURLRef inURL = URLFor(argv[1]);
    CFURLRef outURL = URLFor(argv[2]);
    AudioFileID in = nullptr;
    bool ok = inURL && outURL && Check(AudioFileOpenURL(inURL, kAudioFileReadPermission, 0, &in), "open");
    if (ok) {
        ok = Copy(in, outURL);
        // The same order as in Copy: the input is closed whether or not the copy worked.
        ok = Check(AudioFileClose(in), "close input") && ok;
    }
    CFRelease(inURL);
    CFRelease(outURL);
    return ok ? 0 : 1;
}
