// Creating files: what is refused, with which status, and what is left on
// disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "AudioFileTestSupport.h"

namespace {

// Interleaved stereo at 44100 Hz, so a frame is 2 channels of 2 bytes, 4 in all. The byte order is
// a parameter because it decides which containers accept the format: WAVE is refused big-endian,
// AIFF and NeXT little-endian.
AudioStreamBasicDescription Pcm16(bool bigEndian)
{
    return PackedPcmFormat(44100, 2, 16,
                           kAudioFormatFlagIsSignedInteger | (bigEndian ? UInt32(kAudioFormatFlagIsBigEndian) : 0u));
}

// The byte sizes stay 0 because AAC packets vary in length. The 1024 frames per packet are
// required: RefusedFormats clears them and expects a refusal.
AudioStreamBasicDescription Aac()
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = 44100;
    f.mFormatID = kAudioFormatMPEG4AAC;
    f.mFramesPerPacket = 1024;
    f.mChannelsPerFrame = 2;
    return f;
}

// Returns the status of the create call alone. A close that fails is recorded as a test failure
// but does not change the result, so callers compare only what creation said.
OSStatus Create(const std::string& path, UInt32 type, const AudioStreamBasicDescription& format, UInt32 flags,
                bool close = true)
{
    Url url(path);
    AudioFileID file = nullptr;
    OSStatus status = AudioFileCreateWithURL(url, type, &format, flags, &file);
    if (status == 0 && close) {
        EXPECT_EQ(AudioFileClose(file), 0);
    }
    return status;
}

bool Exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// The altered descriptions differ from an acceptable one in a single respect, so a refusal can be
// traced to that one cause.
TEST(AudioFileCreate, RefusedFormats)
{
    TemporaryDirectory dir;
    AudioStreamBasicDescription zeroChannels = Pcm16(false);
    zeroChannels.mChannelsPerFrame = 0;
    AudioStreamBasicDescription badBytesPerFrame = Pcm16(false);
    badBytesPerFrame.mBytesPerFrame = 3;
    AudioStreamBasicDescription noRate = Pcm16(false);
    noRate.mSampleRate = 0;
    AudioStreamBasicDescription nanRate = Pcm16(false);
    // NaN compares false with every number, so a check such as "rate <= 0" catches the zero rate
    // above but lets this one through.
    nanRate.mSampleRate = std::nan("");
    AudioStreamBasicDescription nonInterleaved = Pcm16(false);
    nonInterleaved.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
    AudioStreamBasicDescription twelveBits = PackedPcmFormat(44100, 2, 12, kAudioFormatFlagIsSignedInteger);
    // Without the signed flag the samples count as unsigned. WAVE keeps 16-bit samples signed and
    // 8-bit samples unsigned, so this format and the next are each the wrong way round.
    AudioStreamBasicDescription unsignedWave = PackedPcmFormat(44100, 2, 16, 0);
    AudioStreamBasicDescription signed8Wave = PackedPcmFormat(44100, 1, 8, kAudioFormatFlagIsSignedInteger);
    // Big-endian on purpose: AIFF's byte order is met, which leaves the float samples as the
    // reason for refusal.
    AudioStreamBasicDescription floatAiff =
        PackedPcmFormat(44100, 1, 32, kAudioFormatFlagIsFloat | kAudioFormatFlagIsBigEndian);
    AudioStreamBasicDescription aacNoFrames = Aac();
    aacNoFrames.mFramesPerPacket = 0;
    // A WAVE header stores the rate as a whole number, so 44100.5 could only be written by
    // changing it.
    AudioStreamBasicDescription fractionalWave = Pcm16(false);
    fractionalWave.mSampleRate = 44100.5;
    // u-law takes one byte per sample, so a mono frame is 1 byte and the 2 given here contradict
    // the format.
    AudioStreamBasicDescription badUlaw{};
    badUlaw.mSampleRate = 8000;
    badUlaw.mFormatID = kAudioFormatULaw;
    badUlaw.mChannelsPerFrame = 1;
    badUlaw.mFramesPerPacket = 1;
    badUlaw.mBytesPerPacket = 2;
    badUlaw.mBytesPerFrame = 2;

    struct Row {
        const char* what;
        UInt32 type;
        AudioStreamBasicDescription format;
        OSStatus status;
    } rows[] = {
        {"unknown type", MakeFourCC("zzzz"), Pcm16(false), kPlatformUnsupportedFileType},
        {"read-only type", kAudioFileMP3Type, Pcm16(false), kPlatformUnsupportedFileType},
        {"aac into WAVE", kAudioFileWAVEType, Aac(), kPlatformUnsupportedDataFormat},
        {"pcm into m4a", kAudioFileM4AType, Pcm16(false), kPlatformUnsupportedDataFormat},
        {"AIFF little-endian", kAudioFileAIFFType, Pcm16(false), kPlatformUnsupportedDataFormat},
        {"WAVE big-endian", kAudioFileWAVEType, Pcm16(true), kPlatformUnsupportedDataFormat},
        {"NeXT little-endian", kAudioFileNextType, Pcm16(false), kPlatformUnsupportedDataFormat},
        {"0 channels", kAudioFileWAVEType, zeroChannels, kPlatformUnsupportedDataFormat},
        {"bytes per frame wrong", kAudioFileWAVEType, badBytesPerFrame, kPlatformUnsupportedDataFormat},
        {"no rate", kAudioFileCAFType, noRate, kPlatformUnsupportedDataFormat},
        {"NaN rate", kAudioFileCAFType, nanRate, kPlatformUnsupportedDataFormat},
        {"non-interleaved", kAudioFileCAFType, nonInterleaved, kPlatformUnsupportedDataFormat},
        {"12 bits", kAudioFileWAVEType, twelveBits, kPlatformUnsupportedDataFormat},
        {"unsigned 16 bits in WAVE", kAudioFileWAVEType, unsignedWave, kPlatformUnsupportedDataFormat},
        {"signed 8 bits in WAVE", kAudioFileWAVEType, signed8Wave, kPlatformUnsupportedDataFormat},
        {"float in AIFF", kAudioFileAIFFType, floatAiff, kPlatformUnsupportedDataFormat},
        {"aac without frames per packet", kAudioFileM4AType, aacNoFrames, kPlatformUnsupportedDataFormat},
        {"fractional rate in WAVE", kAudioFileWAVEType, fractionalWave, kPlatformUnsupportedDataFormat},
        {"ulaw of two bytes", kAudioFileWAVEType, badUlaw, kPlatformUnsupportedDataFormat},
    };
    // The rows share one path, which works only while none of them creates it. The erase flag
    // keeps a leftover file from turning the expected status into "file exists".
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = dir.file("refused");
        EXPECT_EQ(Create(path, row.type, row.format, kAudioFileFlags_EraseFile), row.status);
        EXPECT_FALSE(Exists(path)) << "nothing is created for a refused format";
    }
}

// Calls the API directly, since the Create helper closes the file before it returns. The check has
// to fall between create and close to catch a file that only appears on closing.
TEST(AudioFileCreate, FileExistsOnDiskWhenCreateReturns)
{
    TemporaryDirectory dir;
    for (UInt32 type : {kAudioFileWAVEType, kAudioFileAIFFType, kAudioFileM4AType, kAudioFileCAFType}) {
        SCOPED_TRACE(FourCCText(type));
        const std::string path = dir.file("new." + FourCCText(type));
        Url url(path);
        AudioFileID file = nullptr;
        // Each container gets a format it accepts: AAC for M4A, big-endian PCM for AIFF,
        // little-endian PCM for WAVE and CAF.
        const AudioStreamBasicDescription format = type == kAudioFileM4AType    ? Aac()
                                                   : type == kAudioFileAIFFType ? Pcm16(true)
                                                                                : Pcm16(false);
        ASSERT_EQ(AudioFileCreateWithURL(url, type, &format, 0, &file), 0);
        EXPECT_TRUE(Exists(path));
        EXPECT_EQ(AudioFileClose(file), 0);
    }
}

TEST(AudioFileCreate, ExistingFilesAndPaths)
{
    TemporaryDirectory dir;
    const std::string existing = dir.file("existing.wav");
    {
        // The text is 158 bytes, well over the 44 of a bare header, so the sizes checked below
        // tell an untouched file from a truncated one.
        FILE* f = fopen(existing.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("previous contents that are longer than a header would be, by quite a few bytes; "
              "previous contents that are longer than a header would be, by quite a few bytes",
              f);
        fclose(f);
    }
    EXPECT_EQ(Create(existing, kAudioFileWAVEType, Pcm16(false), 0), kPlatformFileExists);
    struct stat info;
    ASSERT_EQ(stat(existing.c_str(), &info), 0);
    EXPECT_GT(info.st_size, 100) << "a refused create leaves the file alone";

    // Replacing truncates: what is left is our header alone.
    EXPECT_EQ(Create(existing, kAudioFileWAVEType, Pcm16(false), kAudioFileFlags_EraseFile), 0);
    ASSERT_EQ(stat(existing.c_str(), &info), 0);
    // 12 bytes of RIFF header, 24 of format chunk (8 + 16) and 8 of data chunk header make 44,
    // with no audio after them.
    EXPECT_EQ(info.st_size, 44);

    // A directory is refused for its kind with or without the erase flag. Without it the answer is
    // still "not a regular file" and not "file exists", so the kind takes precedence over
    // existence.
    const std::string folder = dir.file("folder.wav");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    EXPECT_EQ(Create(folder, kAudioFileWAVEType, Pcm16(false), kAudioFileFlags_EraseFile), kPlatformNotRegularFile);
    EXPECT_EQ(Create(folder, kAudioFileWAVEType, Pcm16(false), 0), kPlatformNotRegularFile);
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));

    // A plain open of a FIFO for writing waits until a reader appears. There is none here, so an
    // implementation that opened first and checked the kind later would hang this test.
    const std::string fifo = dir.file("fifo.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(Create(fifo, kAudioFileWAVEType, Pcm16(false), kAudioFileFlags_EraseFile), kPlatformNotRegularFile);
    EXPECT_EQ(Create("/dev/null", kAudioFileWAVEType, Pcm16(false), kAudioFileFlags_EraseFile),
              kPlatformNotRegularFile);

    // The parent directory does not exist, and creating a file does not create the folders on its
    // path.
    EXPECT_EQ(Create(dir.file("missing/x.wav"), kAudioFileWAVEType, Pcm16(false), kAudioFileFlags_EraseFile),
              kPlatformFileNotFound);

    AudioFileID file = nullptr;
    AudioStreamBasicDescription format = Pcm16(false);
    // Each of these four calls has one bad argument and is otherwise valid. The last passes a flag
    // bit that is not supported, which is an error and not something to ignore.
    EXPECT_EQ(AudioFileCreateWithURL(nullptr, kAudioFileWAVEType, &format, 1, &file), kPlatformParamErr);
    Url url(dir.file("x.wav"));
    EXPECT_EQ(AudioFileCreateWithURL(url, kAudioFileWAVEType, nullptr, 1, &file), kPlatformParamErr);
    EXPECT_EQ(AudioFileCreateWithURL(url, kAudioFileWAVEType, &format, 1, nullptr), kPlatformParamErr);
    EXPECT_EQ(AudioFileCreateWithURL(url, kAudioFileWAVEType, &format, 0x100, &file), kPlatformParamErr);
}

// The refusals of a user without permission. Root passes every
// permission check, so as root they run in a child that has become
// "nobody".
void CheckPermissionRefusals(const std::string& root)
{
    // Relies on the entries and modes that NoPermission prepares under root. The folder can be
    // searched but not written, so the path resolves and only adding the file is denied.
    const std::string locked = root + "/locked";
    EXPECT_EQ(Create(locked + "/x.wav", kAudioFileWAVEType, Pcm16(false), kAudioFileFlags_EraseFile),
              kPlatformPermissionDenied);
    const std::string readOnly = root + "/readonly.wav";
    // The erase flag is needed here: without it the existing file would be refused as already
    // existing, before permissions mattered.
    EXPECT_EQ(Create(readOnly, kAudioFileWAVEType, Pcm16(false), kAudioFileFlags_EraseFile), kPlatformPermissionDenied);
    const std::string unreadable = root + "/unreadable.wav";
    Url url(unreadable);
    AudioFileID file = nullptr;
    EXPECT_EQ(AudioFileOpenURL(url, kAudioFileReadPermission, 0, &file), kPlatformPermissionDenied);
}

TEST(AudioFileCreate, NoPermission)
{
    TemporaryDirectory dir;
    // The child that becomes another user still has to pass through this directory, so others need
    // search permission on it.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("locked").c_str(), 0555), 0);
    // The files are created while still writable and lose their permissions afterwards.
    ASSERT_EQ(Create(dir.file("readonly.wav"), kAudioFileWAVEType, Pcm16(false), 0), 0);
    ASSERT_EQ(chmod(dir.file("readonly.wav").c_str(), 0444), 0);
    ASSERT_EQ(Create(dir.file("unreadable.wav"), kAudioFileWAVEType, Pcm16(false), 0), 0);
    ASSERT_EQ(chmod(dir.file("unreadable.wav").c_str(), 0000), 0);
    if (geteuid() != 0) {
        CheckPermissionRefusals(dir.path());
        return;
    }
    // Giving up root cannot be undone in this process, so a child does it and the parent keeps the
    // rights it needs to go on.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user is no longer root, changing the group would be
        // refused.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        CheckPermissionRefusals(dir.path());
        // Failures recorded in the child are invisible to the parent, so the exit code carries
        // them. _exit also skips destructors, so the child does not clean up the directory the
        // parent still owns, and does not go on to run further tests.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code means something only after a normal exit; a child killed by a signal fails
    // here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the refusals as an unprivileged user (2: could not become nobody)";
}

// One file stays open throughout. After the first write the next packet is 100, and the later
// cases depend on refused writes leaving that position alone.
TEST(AudioFileCreate, WritingRules)
{
    TemporaryDirectory dir;
    Url url(dir.file("rules.wav"));
    AudioFileID file = nullptr;
    AudioStreamBasicDescription format = Pcm16(false);
    ASSERT_EQ(AudioFileCreateWithURL(url, kAudioFileWAVEType, &format, 0, &file), 0);
    UInt8 data[400] = {};
    UInt32 count = 100;
    EXPECT_EQ(AudioFileWritePackets(file, false, sizeof(data), nullptr, 0, &count, data), 0);
    EXPECT_EQ(count, 100u);
    // The count is both input and output, so it is set again before each call and not trusted to
    // survive the last one.
    count = 10;
    EXPECT_EQ(AudioFileWritePackets(file, false, sizeof(data), nullptr, -1, &count, data), kPlatformInvalidPacket);
    count = 10;
    EXPECT_EQ(AudioFileWritePackets(file, false, sizeof(data), nullptr, 200, &count, data), kPlatformInvalidPacket)
        << "packets are written in order, without gaps";
    count = 10;
    // At 4 bytes per packet, 2^62 packets give an offset of 2^64, which is 0 in 64 bits. A check
    // on the byte offset alone would take this for packet 0.
    EXPECT_EQ(AudioFileWritePackets(file, false, sizeof(data), nullptr, SInt64(1) << 62, &count, data),
              kPlatformInvalidPacket)
        << "an index whose offset wraps around is not the start";
    count = 10;
    // 10 packets of 4 bytes need 40, so 39 is one short. The start of 100 is the correct next
    // packet, leaving the size as the only fault.
    EXPECT_EQ(AudioFileWritePackets(file, false, 39, nullptr, 100, &count, data), kPlatformParamErr)
        << "fewer bytes than the packets need";
    count = 10;
    EXPECT_EQ(AudioFileWritePackets(file, false, 40, nullptr, 100, &count, nullptr), kPlatformParamErr);
    EXPECT_EQ(AudioFileWritePackets(file, false, 40, nullptr, 100, nullptr, data), kPlatformParamErr);

    UInt32 size = 4;
    UInt32 bound = 0;
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyPacketSizeUpperBound, &size, &bound), 0);
    EXPECT_EQ(bound, 4u);
    // The description is 40 bytes: an 8-byte rate and eight 4-byte fields. One byte less is
    // refused, not filled in part.
    size = 39;
    AudioStreamBasicDescription read{};
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &size, &read), kPlatformBadPropertySize);
    size = 40;
    EXPECT_EQ(AudioFileGetProperty(file, MakeFourCC("zzzz"), &size, &read), kPlatformUnknownProperty);
    EXPECT_EQ(AudioFileGetPropertyInfo(file, MakeFourCC("zzzz"), &size, nullptr), kPlatformUnknownProperty);
    // The data format is fixed at creation, so even setting the identical value is refused.
    EXPECT_EQ(AudioFileSetProperty(file, kAudioFilePropertyDataFormat, 40, &format), kPlatformPropertyNotWritable);
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &size, &read), 0);
    // The structure has no padding, so comparing bytes covers every field, the reserved one
    // included.
    EXPECT_EQ(std::memcmp(&read, &format, sizeof(format)), 0);
    EXPECT_EQ(AudioFileClose(file), 0);
    EXPECT_EQ(AudioFileClose(nullptr), kPlatformParamErr);
}

}  // namespace
