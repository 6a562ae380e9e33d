// Files past 4 GiB written through the file services, not in real time:
// CAF holds them whole; WAVE either grows past its 32-bit sizes correctly
// or refuses the write that would wrap them, leaving what it holds intact.
// AU past 2 GiB, where readers take its data size as signed, says "unknown
// size" and reads to its end.

#include <gtest/gtest.h>

#include <cstring>
#include <sys/statvfs.h>

#include "AudioFixtures.h"
#include "AudioServices.h"
#include "ProcessRunner.h"
#include "TemporaryDirectory.h"

namespace {

const UInt64 kTargetBytes = (4ull << 30) + (48ull << 20);  // 4 GiB and a bit
const UInt32 kBytesPerPacket = 4;                          // 16-bit stereo
const UInt32 kPacketsPerWrite = 2u << 20;                  // 8 MiB

AudioStreamBasicDescription Stereo16(bool bigEndian)
{
    AudioStreamBasicDescription format{};
    format.mSampleRate = 44100;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    if (bigEndian)
        format.mFormatFlags |= kAudioFormatFlagIsBigEndian;
    format.mBytesPerPacket = format.mBytesPerFrame = kBytesPerPacket;
    format.mFramesPerPacket = 1;
    format.mChannelsPerFrame = 2;
    format.mBitsPerChannel = 16;
    return format;
}

// Packet p holds p's low 32 bits, so that any packet read back can be
// checked on its own, wherever it lies.
void FillPackets(std::vector<UInt32>& packets, UInt64 first)
{
    for (size_t i = 0; i < packets.size(); ++i)
        packets[i] = UInt32(first + i);
}

CFURLRef UrlFor(const std::string& path)
{
    return CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.data()),
                                                   CFIndex(path.size()), false);
}

struct Written {
    UInt64 packets = 0;
    OSStatus refusal = 0;  // the status of the write that was refused, if any
};

Written WriteLongFile(const std::string& path, AudioFileTypeID type, const AudioStreamBasicDescription& format,
                      UInt64 targetBytes = kTargetBytes)
{
    Written written;
    CFURLRef url = UrlFor(path);
    AudioFileID file = nullptr;
    const OSStatus created = AudioFileCreateWithURL(url, type, &format, kAudioFileFlags_EraseFile, &file);
    CFRelease(url);
    EXPECT_EQ(created, 0);
    if (created != 0)
        return written;
    std::vector<UInt32> packets(kPacketsPerWrite);
    while (written.packets * kBytesPerPacket < targetBytes) {
        FillPackets(packets, written.packets);
        UInt32 count = kPacketsPerWrite;
        const OSStatus status = AudioFileWritePackets(file, false, count * kBytesPerPacket, nullptr,
                                                      SInt64(written.packets), &count, packets.data());
        if (status != 0) {
            written.refusal = status;
            break;
        }
        EXPECT_EQ(count, kPacketsPerWrite);
        written.packets += count;
    }
    EXPECT_EQ(AudioFileClose(file), 0);
    return written;
}

// The file's packet count and format, and packets read back at the end and
// around the 4 GiB mark.
void CheckLongFile(const std::string& path, const AudioStreamBasicDescription& format, UInt64 packets)
{
    CFURLRef url = UrlFor(path);
    AudioFileID file = nullptr;
    const OSStatus opened = AudioFileOpenURL(url, kAudioFileReadPermission, 0, &file);
    CFRelease(url);
    ASSERT_EQ(opened, 0);
    AudioStreamBasicDescription read{};
    UInt32 size = sizeof read;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &size, &read), 0);
    EXPECT_EQ(read.mSampleRate, format.mSampleRate);
    EXPECT_EQ(read.mFormatID, format.mFormatID);
    EXPECT_EQ(read.mBytesPerPacket, format.mBytesPerPacket);
    EXPECT_EQ(read.mChannelsPerFrame, format.mChannelsPerFrame);
    EXPECT_EQ(read.mBitsPerChannel, format.mBitsPerChannel);

    const UInt32 window = 4096;
    std::vector<UInt32> got(window + 1), expected(window);
    const UInt64 boundary = (4ull << 30) / kBytesPerPacket;
    for (UInt64 first : {packets - window, boundary - window / 2, UInt64(0)}) {
        if (first + window > packets)
            continue;
        UInt32 count = window, bytes = 0;
        ASSERT_EQ(AudioFileReadPackets(file, false, &bytes, nullptr, SInt64(first), &count, got.data()), 0);
        ASSERT_EQ(count, window) << "at packet " << first;
        EXPECT_EQ(bytes, window * kBytesPerPacket);
        FillPackets(expected, first);
        EXPECT_EQ(0, std::memcmp(got.data(), expected.data(), window * kBytesPerPacket)) << "at packet " << first;
    }
    // Nothing beyond the last packet.
    UInt32 count = 1, bytes = 0;
    EXPECT_EQ(AudioFileReadPackets(file, false, &bytes, nullptr, SInt64(packets), &count, got.data()), 0);
    EXPECT_EQ(count, 0u) << "the file holds more packets than were written";
    AudioFileClose(file);

    const ProbeResult probe = ProbeFile(path);
    ASSERT_TRUE(probe.ok) << "ffprobe cannot read " << path;
    EXPECT_NEAR(probe.duration, double(packets) / format.mSampleRate, 0.05);
}

class LongFile : public testing::Test {
protected:
    void SetUp() override
    {
        struct statvfs disk {};
        ASSERT_EQ(statvfs(directory.path().c_str(), &disk), 0);
        const UInt64 available = UInt64(disk.f_bavail) * disk.f_frsize;
        if (available < (12ull << 30))
            GTEST_SKIP() << "only " << (available >> 20) << " MiB free under " << directory.path()
                         << "; a file past 4 GiB needs more";
    }
    TemporaryDirectory directory;
};

TEST_F(LongFile, CafPast4GiBReadsBackWhole)
{
    const std::string path = directory.file("long.caf");
    const AudioStreamBasicDescription format = Stereo16(true);
    const Written written = WriteLongFile(path, kAudioFileCAFType, format);
    ASSERT_EQ(written.refusal, 0);
    ASSERT_GE(written.packets * kBytesPerPacket, kTargetBytes);
    CheckLongFile(path, format, written.packets);
}

TEST_F(LongFile, WaveNeverWrapsItsSizes)
{
    const std::string path = directory.file("long.wav");
    const AudioStreamBasicDescription format = Stereo16(false);
    const Written written = WriteLongFile(path, kAudioFileWAVEType, format);
    if (written.refusal != 0) {
        // Refused: only before the 32-bit sizes would have wrapped, and
        // everything before the refusal is still there.
        EXPECT_LT(written.packets * kBytesPerPacket, 4ull << 30);
        EXPECT_GT(written.packets * kBytesPerPacket, (4ull << 30) - 2 * kPacketsPerWrite * kBytesPerPacket);
        std::printf("WAVE refused the write past %llu bytes with status %d\n",
                    static_cast<unsigned long long>(written.packets) * kBytesPerPacket, int(written.refusal));
    } else {
        char head[4] = {};
        FILE* in = std::fopen(path.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        ASSERT_EQ(std::fread(head, 1, 4, in), 4u);
        std::fclose(in);
        EXPECT_EQ(std::string(head, 4), "RF64") << "a WAVE file past 4 GiB needs the 64-bit form";
    }
    CheckLongFile(path, format, written.packets);
}

TEST_F(LongFile, AuPast2GiBReadsToItsEnd)
{
    const std::string path = directory.file("long.au");
    const AudioStreamBasicDescription format = Stereo16(true);
    const Written written = WriteLongFile(path, kAudioFileNextType, format, (2ull << 30) + (48ull << 20));
    ASSERT_EQ(written.refusal, 0);
    CheckLongFile(path, format, written.packets);
}

}  // namespace
