// Files written to and read from descriptors: the streaming form of each
// type on a pipe, read back by ffprobe, sox and our reader; the types that
// cannot stream refused; a reader that goes away; a regular file behind
// the descriptor finished as a named one; and every readable type read
// from a pipe.
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <thread>

#include "AudioFileTestSupport.h"
#include "EncodedSignal.h"

namespace {

// The read end of a pipe, drained on a thread of its own.
class PipeDrain {
public:
    PipeDrain()
    {
        int ends[2];
        EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
        writeEnd_ = ends[1];
        thread_ = std::thread([this, readEnd = ends[0]] {
            char buffer[65536];
            ssize_t got;
            while ((got = read(readEnd, buffer, sizeof buffer)) > 0)
                bytes_.append(buffer, size_t(got));
            close(readEnd);
        });
    }
    ~PipeDrain() { Finish(); }
    int WriteEnd() const { return writeEnd_; }
    // Closes our write end and waits for every writer to have closed theirs.
    const std::string& Finish()
    {
        if (writeEnd_ >= 0)
            close(writeEnd_);
        writeEnd_ = -1;
        if (thread_.joinable())
            thread_.join();
        return bytes_;
    }

private:
    int writeEnd_ = -1;
    std::thread thread_;
    std::string bytes_;
};

// A pipe whose write end a thread of its own fills with bytes.
class PipeFeed {
public:
    explicit PipeFeed(std::string bytes)
        : bytes_(std::move(bytes))
    {
        int ends[2];
        EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
        readEnd_ = ends[0];
        thread_ = std::thread([this, writeEnd = ends[1]] {
            size_t done = 0;
            ssize_t n;
            while (done < bytes_.size() && (n = write(writeEnd, bytes_.data() + done, bytes_.size() - done)) > 0)
                done += size_t(n);
            close(writeEnd);
        });
    }
    ~PipeFeed()
    {
        close(readEnd_);
        thread_.join();
    }
    int ReadEnd() const { return readEnd_; }

private:
    std::string bytes_;
    int readEnd_ = -1;
    std::thread thread_;
};

std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void SaveBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A quarter of a second of the signal, as packets a recorder would write;
// linear PCM in the byte order that the type takes.
Encoded Signal(UInt32 formatID, double rate, UInt32 channels, AudioFileTypeID type = kAudioFileCAFType)
{
    Encoded enc;
    if (formatID != kAudioFormatLinearPCM) {
        EXPECT_EQ(EncodeSignal(formatID, rate, channels, 0, 0.25, &enc), 0);
        return enc;
    }
    const bool big = type == kAudioFileAIFFType || type == kAudioFileNextType;
    enc.format =
        PackedPcmFormat(rate, channels, 16,
                        kAudioFormatFlagIsSignedInteger | (big ? AudioFormatFlags(kAudioFormatFlagIsBigEndian) : 0));
    MakePcm(enc.format, UInt32(rate / 4), &enc.data, &enc.input);
    for (UInt32 at = 0; at < enc.data.size(); at += enc.format.mBytesPerPacket)
        enc.descriptions.push_back({SInt64(at), 0, enc.format.mBytesPerPacket});
    return enc;
}

struct StreamRow {
    AudioFileTypeID type;
    const char* extension;
    UInt32 formatID;
    double rate;
    UInt32 channels;
    const char* ffprobeCodec;
    bool soxReads;
};

void PrintTo(const StreamRow& row, std::ostream* os) { *os << FourCCText(row.type) << " " << FourCCText(row.formatID); }

const StreamRow kStreamRows[] = {
    {kAudioFileCAFType, "caf", kAudioFormatLinearPCM, 44100, 2, "pcm_s16le", false},
    {kAudioFileCAFType, "caf", kAudioFormatULaw, 8000, 1, "pcm_mulaw", false},
    {kAudioFileCAFType, "caf", kAudioFormatIMA4, 44100, 2, "adpcm_ima_qt", false},
    {kAudioFileWAVEType, "wav", kAudioFormatLinearPCM, 48000, 1, "pcm_s16le", true},
    {kAudioFileWAVEType, "wav", kAudioFormatALaw, 8000, 2, "pcm_alaw", true},
    {kAudioFileNextType, "au", kAudioFormatLinearPCM, 22050, 2, "pcm_s16be", true},
    {kAudioFileNextType, "au", kAudioFormatULaw, 8000, 1, "pcm_mulaw", true},
    {kAudioFileFLACType, "flac", kAudioFormatFLAC, 44100, 2, "flac", true},
    {kAudioFileAAC_ADTSType, "aac", kAudioFormatMPEG4AAC, 44100, 2, "aac", false},
    {kAudioFileOggOpusType, "opus", kAudioFormatOpus, 48000, 2, "opus", false},
};

class StreamedToPipe : public ::testing::TestWithParam<StreamRow> {};

TEST_P(StreamedToPipe, ReadsBackEverywhere)
{
    const StreamRow& row = GetParam();
    const Encoded enc = Signal(row.formatID, row.rate, row.channels, row.type);
    ASSERT_FALSE(enc.descriptions.empty());
    PipeDrain drain;
    AudioFileID file = nullptr;
    ASSERT_EQ(AudioFileCreateWithDescriptor(drain.WriteEnd(), row.type, &enc.format, &file), 0);
    WriteEncodedPackets(file, enc, 5000);
    ASSERT_EQ(AudioFileClose(file), 0);

    TemporaryDirectory dir;
    const std::string path = dir.file(std::string("piped.") + row.extension);
    SaveBytes(path, drain.Finish());
    EXPECT_EQ(ProbeStream(path, "codec_name"), row.ffprobeCodec);
    EXPECT_EQ(ProbeStream(path, "sample_rate"), std::to_string(int(row.rate)));
    EXPECT_EQ(ProbeStream(path, "channels"), std::to_string(row.channels));
    if (row.soxReads) {
        EXPECT_TRUE(RunCommand("sox '" + path + "' -n"));
    }

    // Our reader: the very packets.
    const PacketsRead read = ReadWholeFile(path, 6);
    ASSERT_EQ(read.status, 0) << FourCCText(UInt32(read.status));
    ASSERT_EQ(read.packets.size(), enc.descriptions.size());
    for (size_t i = 0; i < read.packets.size(); ++i)
        ASSERT_EQ(read.packets[i], enc.Packet(i)) << "packet " << i;
}

INSTANTIATE_TEST_SUITE_P(Types, StreamedToPipe, ::testing::ValuesIn(kStreamRows));

struct RefusedRow {
    AudioFileTypeID type;
    UInt32 formatID;
};

// Each of these goes back in its file: sizes without an "unknown" (AIFF),
// a packet table ahead of the data (CAF), the index at close (MPEG-4).
TEST(StreamedToPipe, TypesThatMustSeekAreRefused)
{
    const RefusedRow rows[] = {
        {kAudioFileAIFFType, kAudioFormatLinearPCM}, {kAudioFileAIFCType, kAudioFormatULaw},
        {kAudioFileCAFType, kAudioFormatMPEG4AAC},   {kAudioFileCAFType, kAudioFormatALAC},
        {kAudioFileM4AType, kAudioFormatMPEG4AAC},   {kAudioFileMPEG4Type, kAudioFormatMPEG4AAC},
    };
    for (const RefusedRow& row : rows) {
        const Encoded enc = Signal(row.formatID, 44100, 2, row.type);
        PipeDrain drain;
        AudioFileID file = nullptr;
        EXPECT_EQ(AudioFileCreateWithDescriptor(drain.WriteEnd(), row.type, &enc.format, &file), kPlatformNeedsSeeking)
            << FourCCText(row.type) << " " << FourCCText(row.formatID);
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(drain.Finish(), "") << FourCCText(row.type);
    }
}

// A reader that closes the pipe: the next write fails with 'pipe', and so
// does the header of a file created after it went.
TEST(StreamedToPipe, ReaderGoneFailsTheWrite)
{
    std::signal(SIGPIPE, SIG_IGN);
    const AudioFileTypeID types[] = {kAudioFileCAFType, kAudioFileWAVEType, kAudioFileFLACType, kAudioFileOggOpusType};
    for (const AudioFileTypeID type : types) {
        const UInt32 formatID = type == kAudioFileFLACType      ? kAudioFormatFLAC
                                : type == kAudioFileOggOpusType ? kAudioFormatOpus
                                                                : kAudioFormatLinearPCM;
        const Encoded enc = Signal(formatID, 48000, 2);
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        AudioFileID file = nullptr;
        ASSERT_EQ(AudioFileCreateWithDescriptor(ends[1], type, &enc.format, &file), 0) << FourCCText(type);
        close(ends[0]);
        const UInt32 packets = UInt32(enc.descriptions.size());
        UInt32 count = packets;
        const bool variable = enc.format.mBytesPerPacket == 0;
        EXPECT_EQ(AudioFileWritePackets(file, false, UInt32(enc.data.size()),
                                        variable ? enc.descriptions.data() : nullptr, 0, &count, enc.data.data()),
                  kPlatformReaderGone)
            << FourCCText(type);
        AudioFileClose(file);
        // Our own containers write their header at once.
        if (type == kAudioFileCAFType || type == kAudioFileWAVEType) {
            file = nullptr;
            EXPECT_EQ(AudioFileCreateWithDescriptor(ends[1], type, &enc.format, &file), kPlatformReaderGone)
                << FourCCText(type);
        }
        close(ends[1]);
    }
}

// A regular file behind the descriptor, opened for writing only as a shell
// redirect opens it, is finished as a named file is: M4A with its index,
// CAF with its packet table. Opened for appending it takes the streaming
// form, after what it held.
TEST(DescriptorFile, RegularFileIsFinishedInPlace)
{
    TemporaryDirectory dir;
    const Encoded aac = Signal(kAudioFormatMPEG4AAC, 44100, 2);
    for (const AudioFileTypeID type : {kAudioFileM4AType, kAudioFileCAFType}) {
        const std::string path = dir.file(type == kAudioFileM4AType ? "behind.m4a" : "behind.caf");
        SaveBytes(path, std::string(100000, 'x'));
        const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        AudioFileID file = nullptr;
        ASSERT_EQ(AudioFileCreateWithDescriptor(fd, type, &aac.format, &file), 0) << FourCCText(type);
        close(fd);
        WriteEncodedPackets(file, aac, 7);
        ASSERT_EQ(AudioFileClose(file), 0);
        const PacketsRead read = ReadWholeFile(path);
        ASSERT_EQ(read.status, 0) << FourCCText(type);
        EXPECT_EQ(read.packets.size(), aac.descriptions.size()) << FourCCText(type);
        AudioFilePacketTableInfo table{};
        ASSERT_EQ(ReadPacketTableInfo(path, &table), 0) << FourCCText(type);
        EXPECT_EQ(table.mPrimingFrames, SInt32(aac.primingFrames)) << FourCCText(type);
    }

    const std::string appended = dir.file("appended.wav");
    SaveBytes(appended, "");
    const int fd = open(appended.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const Encoded pcm = Signal(kAudioFormatLinearPCM, 44100, 1);
    AudioFileID file = nullptr;
    ASSERT_EQ(AudioFileCreateWithDescriptor(fd, kAudioFileWAVEType, &pcm.format, &file), 0);
    close(fd);
    WriteEncodedPackets(file, pcm, 3000);
    ASSERT_EQ(AudioFileClose(file), 0);
    const std::string bytes = FileBytes(appended);
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\xFF'));
    EXPECT_EQ(bytes.substr(40, 4), std::string(4, '\xFF'));
}

// Every readable type through a pipe reads as the same file does where it
// lies, those that keep their index after the data included.
TEST(DescriptorFile, EveryTypeReadsFromAPipe)
{
    TemporaryDirectory dir;
    struct Made {
        const char* name;
        std::string command;  // makes the file from a WAVE one; empty: ours
        AudioFileTypeID ours;
        UInt32 formatID;
    };
    const std::string wav = dir.file("source.wav");
    ASSERT_TRUE(RunCommand("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=0.3:sample_rate=44100 -ac 2 '" +
                           wav + "'"));
    const Made files[] = {
        {"source.wav", "", 0, 0},
        {"made.flac", "ffmpeg -v error -i SRC 'OUT'", 0, 0},
        {"made.ogg", "ffmpeg -v error -i SRC -c:a libvorbis 'OUT'", 0, 0},
        {"made.mp3", "ffmpeg -v error -i SRC -c:a libmp3lame 'OUT'", 0, 0},
        {"made.opus", "ffmpeg -v error -i SRC -c:a libopus 'OUT'", 0, 0},
        {"ours.caf", "", kAudioFileCAFType, kAudioFormatMPEG4AAC},
        {"ours.m4a", "", kAudioFileM4AType, kAudioFormatMPEG4AAC},
        {"ours.aiff", "", kAudioFileAIFFType, kAudioFormatLinearPCM},
    };
    for (const Made& made : files) {
        const std::string path = dir.file(made.name);
        if (made.ours) {
            const Encoded enc = Signal(made.formatID, 44100, 2, made.ours);
            AudioFileID file = nullptr;
            Url url(path);
            ASSERT_EQ(AudioFileCreateWithURL(url, made.ours, &enc.format, kAudioFileFlags_EraseFile, &file), 0);
            WriteEncodedPackets(file, enc, 9);
            ASSERT_EQ(AudioFileClose(file), 0);
        } else if (!made.command.empty()) {
            std::string command = made.command;
            command.replace(command.find("SRC"), 3, "'" + wav + "'");
            command.replace(command.find("OUT"), 3, path);
            if (!RunCommand(command))
                continue;  // this machine's ffmpeg lacks the encoder
        }
        const PacketsRead whole = ReadWholeFile(path);
        ASSERT_EQ(whole.status, 0) << made.name;
        PipeFeed feed(FileBytes(path));
        AudioFileID file = nullptr;
        ASSERT_EQ(AudioFileOpenWithDescriptor(feed.ReadEnd(), &file), 0) << made.name;
        const PacketsRead piped = ReadAndClose(file);
        ASSERT_EQ(piped.status, 0) << made.name;
        EXPECT_EQ(piped.format.mFormatID, whole.format.mFormatID) << made.name;
        EXPECT_EQ(piped.cookie, whole.cookie) << made.name;
        EXPECT_EQ(piped.packets, whole.packets) << made.name;
    }
}

// A stream still being written opens once its first packets are there and
// reads each packet as it arrives, to the end of the input.
TEST(DescriptorFile, StreamIsReadAsItArrives)
{
    for (const AudioFileTypeID type : {kAudioFileCAFType, kAudioFileWAVEType, kAudioFileNextType}) {
        const Encoded pcm = Signal(kAudioFormatLinearPCM, 32000, 1, type);
        const UInt32 packets = UInt32(pcm.descriptions.size());
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        AudioFileID writer = nullptr;
        ASSERT_EQ(AudioFileCreateWithDescriptor(ends[1], type, &pcm.format, &writer), 0);
        close(ends[1]);
        auto write = [&](UInt32 first, UInt32 count) {
            EXPECT_EQ(AudioFileWritePackets(writer, false, count * 2, nullptr, first, &count,
                                            pcm.data.data() + size_t(first) * 2),
                      0);
        };
        const UInt32 half = packets / 2;  // 8000 bytes: more than the open waits for
        write(0, half);

        AudioFileID reader = nullptr;
        ASSERT_EQ(AudioFileOpenWithDescriptor(ends[0], &reader), 0) << FourCCText(type);
        std::vector<UInt8> got(pcm.data.size());
        UInt32 count = half, bytes = 0;
        ASSERT_EQ(AudioFileReadPackets(reader, false, &bytes, nullptr, 0, &count, got.data()), 0);
        EXPECT_EQ(count, half) << FourCCText(type);

        write(half, packets - half);
        ASSERT_EQ(AudioFileClose(writer), 0);
        count = packets;
        ASSERT_EQ(AudioFileReadPackets(reader, false, &bytes, nullptr, half, &count, got.data() + size_t(half) * 2), 0);
        EXPECT_EQ(count, packets - half) << FourCCText(type);
        EXPECT_EQ(got, pcm.data) << FourCCText(type);
        count = 1;
        ASSERT_EQ(AudioFileReadPackets(reader, false, &bytes, nullptr, packets, &count, got.data()), 0);
        EXPECT_EQ(count, 0u) << FourCCText(type);
        EXPECT_EQ(AudioFileClose(reader), 0);
        close(ends[0]);
    }
}

TEST(DescriptorFile, EmptyOrNoAudioFromAPipeIsNotAFile)
{
    for (const char* bytes : {"", "plain text, no audio in it\n"}) {
        PipeFeed feed(bytes);
        AudioFileID file = nullptr;
        EXPECT_EQ(AudioFileOpenWithDescriptor(feed.ReadEnd(), &file), kPlatformNotAudioFile) << bytes;
    }
}

}  // namespace
