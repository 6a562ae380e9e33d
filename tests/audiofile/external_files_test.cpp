// Files made by the ffmpeg and sox command-line tools, in every type we
// read: the data format, the packets (sizes and bytes as the container
// holds them), the bound, the length, and random access.
#include "AudioFileTestSupport.h"

namespace {

// Each row is one file that a command-line tool makes and one test reads back. Expand turns the
// row's command into a runnable one, OutputPath finds in it the name of the file it writes, and
// ReadWholeFile supplies the format, cookie, bound and packets. These are checked against the row
// and against what ffprobe reports for the same file. The packets from that first pass then serve
// as the reference when the file is opened again and read out of order, so a wrong first pass
// makes the later checks meaningless.
struct ExternalRow {
    const char* name;
    const char* command;  // %s: the output path
    const char* needsEncoder;
    UInt32 formatID;
    double rate;
    UInt32 channels;
    UInt32 framesPerPacket;  // 0: varies
    UInt32 bytesPerPacket;   // 0: varies
    UInt32 adtsHeader;       // bytes ffprobe counts in front of each packet that we strip
    UInt32 pcmFlags;         // linear PCM: the exact format flags
};

#define SINE "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=%R:duration=0.6 "
void PrintTo(const ExternalRow& row, std::ostream* os) { *os << row.name; }

// Byte counts cover all channels: stereo 24-bit PCM is 2 * 3 = 6 bytes a packet. In the PCM flags,
// 0x8 is packed, 0x4 signed integer, 0x2 big-endian and 0x1 float, so little-endian integers give
// 0xC, big-endian ones 0xE, floats 0x9 and unsigned bytes 0x8.
const ExternalRow kRows[] = {
    {"wav_s16", SINE "-ac 2 -c:a pcm_s16le %s.wav", nullptr, kAudioFormatLinearPCM, 44100, 2, 1, 4, 0, 0xC},
    {"wav_u8", SINE "-c:a pcm_u8 %s.wav", nullptr, kAudioFormatLinearPCM, 8000, 1, 1, 1, 0, 0x8},
    {"wav_s24", SINE "-ac 2 -c:a pcm_s24le %s.wav", nullptr, kAudioFormatLinearPCM, 48000, 2, 1, 6, 0, 0xC},
    {"wav_f32", SINE "-c:a pcm_f32le %s.wav", nullptr, kAudioFormatLinearPCM, 44100, 1, 1, 4, 0, 0x9},
    {"wav_ulaw", SINE "-c:a pcm_mulaw %s.wav", nullptr, kAudioFormatULaw, 8000, 1, 1, 1, 0, 0x0},
    {"wav_alaw", SINE "-ac 2 -c:a pcm_alaw %s.wav", nullptr, kAudioFormatALaw, 8000, 2, 1, 2, 0, 0x0},
    {"aiff_s16", SINE "-ac 2 -c:a pcm_s16be %s.aiff", nullptr, kAudioFormatLinearPCM, 44100, 2, 1, 4, 0, 0xE},
    {"aiff_s24", SINE "-c:a pcm_s24be %s.aiff", nullptr, kAudioFormatLinearPCM, 48000, 1, 1, 3, 0, 0xE},
    {"aifc_ima4", SINE "-ac 2 -c:a adpcm_ima_qt -f aiff %s.aifc", nullptr, kAudioFormatIMA4, 44100, 2, 64, 68, 0, 0x0},
    {"au_s16", SINE "-c:a pcm_s16be %s.au", nullptr, kAudioFormatLinearPCM, 22050, 1, 1, 2, 0, 0xE},
    {"au_ulaw", SINE "-c:a pcm_mulaw %s.au", nullptr, kAudioFormatULaw, 8000, 1, 1, 1, 0, 0x0},
    {"m4a_aac", SINE "-ac 2 -c:a aac -b:a 96k %s.m4a", "aac", kAudioFormatMPEG4AAC, 44100, 2, 1024, 0, 0, 0x0},
    {"mp4_aac", SINE "-c:a aac %s.mp4", "aac", kAudioFormatMPEG4AAC, 48000, 1, 1024, 0, 0, 0x0},
    {"m4a_alac", SINE "-ac 2 -c:a alac %s.m4a", "alac", kAudioFormatALAC, 44100, 2, 4096, 0, 0, 0x0},
    {"adts_aac", SINE "-ac 2 -c:a aac -f adts %s.aac", "aac", kAudioFormatMPEG4AAC, 44100, 2, 1024, 0, 7, 0x0},
    {"flac", SINE "-ac 2 -c:a flac %s.flac", "flac", kAudioFormatFLAC, 44100, 2, 4608, 0, 0, 0x0},
    {"mp3", SINE "-ac 2 -c:a libmp3lame -b:a 128k %s.mp3", "libmp3lame", kAudioFormatMPEGLayer3, 44100, 2, 1152, 0, 0,
     0x0},
    {"ogg_vorbis", SINE "-ac 2 -c:a libvorbis %s.ogg", "libvorbis", kAudioFormatVorbis, 44100, 2, 0, 0, 0, 0x0},
    {"ogg_opus", SINE "-ac 2 -c:a libopus %s.opus", "libopus", kAudioFormatOpus, 48000, 2, 960, 0, 0, 0x0},
    {"caf_s16", SINE "-ac 2 -c:a pcm_s16le %s.caf", nullptr, kAudioFormatLinearPCM, 44100, 2, 1, 4, 0, 0xC},
    {"mov_pcm", SINE "-ac 2 -c:a pcm_s16le %s.mov", nullptr, kAudioFormatLinearPCM, 8000, 2, 1, 4, 0, 0xC},
    {"mkv_pcm", SINE "-c:a pcm_s24le %s.mka", nullptr, kAudioFormatLinearPCM, 44100, 1, 1, 3, 0, 0xC},
    {"mkv_flac", SINE "-c:a flac %s.mka", "flac", kAudioFormatFLAC, 44100, 1, 4608, 0, 0, 0x0},
    {"sox_wav", "sox -n -r %R -c 2 -b 16 %s.wav synth 0.6 sine 440", nullptr, kAudioFormatLinearPCM, 44100, 2, 1, 4, 0,
     0xC},
    {"sox_aiff", "sox -n -r %R -c 1 -b 16 %s.aiff synth 0.6 sine 440", nullptr, kAudioFormatLinearPCM, 16000, 1, 1, 2,
     0, 0xE},
    {"sox_aifc", "sox -n -r %R -c 2 -b 16 -t aifc %s.aifc synth 0.6 sine 440", nullptr, kAudioFormatLinearPCM, 44100, 2,
     1, 4, 0, 0xE},
    {"sox_au_alaw", "sox -n -r %R -c 1 -e a-law %s.au synth 0.6 sine 440", nullptr, kAudioFormatALaw, 8000, 1, 1, 1, 0,
     0x0},
    {"sox_flac", "sox -n -r %R -c 2 -b 16 %s.flac synth 0.6 sine 440", nullptr, kAudioFormatFLAC, 44100, 2, 0, 0, 0,
     0x0},
};
#undef SINE

// Both searches start again at the front after each replacement, so the path must contain neither
// placeholder or the loop would not end.
std::string Expand(std::string text, const std::string& path, double rate)
{
    for (size_t at; (at = text.find("%s")) != std::string::npos;)
        text.replace(at, 2, path);
    // The rate is written as a whole number, since std::to_string on a double would give
    // "44100.000000".
    for (size_t at; (at = text.find("%R")) != std::string::npos;)
        text.replace(at, 2, std::to_string(int(rate)));
    return text;
}

// The extension stands only in the command, so the path is recovered from there. With base
// /d/made, "sox -n /d/made.wav synth 0.6" gives /d/made.wav. The base must occur in the command
// and hold no blank.
std::string OutputPath(const std::string& command, const std::string& base)
{
    // The file is what follows the base path up to the next blank.
    const size_t at = command.find(base);
    const size_t end = command.find(' ', at);
    // In the ffmpeg rows the path comes last and no blank follows, so the rest of the string is
    // taken.
    return command.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

class ExternalFile : public ::testing::TestWithParam<ExternalRow> {};

TEST_P(ExternalFile, ReadsWithTheRightFormatAndPackets)
{
    const ExternalRow& row = GetParam();
    // A null encoder means the row runs without asking ffmpeg, as the sox rows do.
    if (row.needsEncoder && !FfmpegHasEncoder(row.needsEncoder))
        GTEST_SKIP() << "no " << row.needsEncoder;
    TemporaryDirectory dir;
    const std::string command = Expand(row.command, dir.file("made"), row.rate);
    const std::string path = OutputPath(command, dir.file("made"));
    ASSERT_TRUE(RunCommand(command)) << command;

    const PacketsRead read = ReadWholeFile(path, 5);
    ASSERT_EQ(read.status, 0) << FourCCText(UInt32(read.status));
    // Compared as text so that a failure prints readable codes instead of two integers.
    EXPECT_EQ(FourCCText(read.format.mFormatID), FourCCText(row.formatID));
    EXPECT_EQ(read.format.mSampleRate, row.rate);
    EXPECT_EQ(read.format.mChannelsPerFrame, row.channels);
    // Zero in the row skips this check, while a zero for bytes per packet is still compared below:
    // a format with varying packets must report 0.
    if (row.framesPerPacket) {
        EXPECT_EQ(read.format.mFramesPerPacket, row.framesPerPacket);
    }
    EXPECT_EQ(read.format.mBytesPerPacket, row.bytesPerPacket);
    if (row.pcmFlags) {
        EXPECT_EQ(read.format.mFormatFlags, row.pcmFlags);
        // Linear PCM has one frame in each packet, so the two sizes are the same.
        EXPECT_EQ(read.format.mBytesPerFrame, row.bytesPerPacket);
    }
    // The random access part computes total - 1, which would wrap around for an empty list.
    ASSERT_GT(read.packets.size(), 0u);

    if (row.bytesPerPacket) {
        // Fixed-size packets: as many as the stream has frames (or blocks).
        const std::string frames = ProbeStream(path, "duration_ts");
        // ffprobe may know no duration, and std::stoull would throw on such text. With 64 frames a
        // packet, 100 packets must match a duration of 6400.
        if (!frames.empty() && frames != "N/A") {
            EXPECT_EQ(read.packets.size() * row.framesPerPacket, std::stoull(frames));
        }
        EXPECT_EQ(read.upperBound, row.bytesPerPacket);
    } else {
        // Packets of varying size are the container's own, one for one.
        const std::vector<UInt32> sizes = ProbePacketSizes(path);
        // Fatal, because the loop uses one index for both lists.
        ASSERT_EQ(read.packets.size(), sizes.size());
        UInt32 largest = 0;
        for (size_t i = 0; i < sizes.size(); ++i) {
            // For the ADTS row a packet we return as 200 bytes must be 207 in ffprobe's count.
            EXPECT_EQ(read.packets[i].size() + row.adtsHeader, sizes[i]) << "packet " << i;
            largest = std::max<UInt32>(largest, UInt32(read.packets[i].size()));
        }
        // The bound may exceed the largest packet but never fall below it, as readers size their
        // buffers by it.
        EXPECT_GE(read.upperBound, largest);
        if (read.format.mFramesPerPacket == 0) {
            // Each packet says how many frames it holds.
            UInt64 frames = 0;
            for (UInt32 f : read.variableFrames)
                frames += f;
            const std::string expected = ProbeStream(path, "duration_ts");
            EXPECT_NEAR(double(frames), std::stod(expected), 2048.0);
        }
        // MP3 is the one format of varying packets here that may come without a cookie.
        EXPECT_FALSE(read.cookie.empty() && row.formatID != kAudioFormatMPEGLayer3) << "a cookie for the decoder";
    }

    // Packets read one at a time, backwards, are the same packets.
    Url url(path);
    AudioFileID file = nullptr;
    ASSERT_EQ(AudioFileOpenURL(url, kAudioFileReadPermission, 0, &file), 0);
    // The length the headers give, within an encoder's priming and padding.
    Float64 duration = -1;
    UInt32 size = sizeof(duration);
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyEstimatedDuration, &size, &duration), 0);
    // Accepts 0.53 to 0.67 seconds.
    EXPECT_NEAR(duration, 0.6, 0.07);

    // Each read below asks for two packets, so there is room for two of the largest size.
    std::vector<UInt8> buffer(read.upperBound * 2);
    AudioStreamPacketDescription descriptions[2];
    const size_t total = read.packets.size();
    // Starting at the last packet makes the reader find a position it has not reached by reading
    // on from the start. The remaining positions jump back, and the last one forward again.
    for (size_t k : {total - 1, total / 2, size_t(1), size_t(0), total / 3}) {
        UInt32 count = 2, bytes = 0;
        ASSERT_EQ(AudioFileReadPackets(file, false, &bytes, descriptions, SInt64(k), &count, buffer.data()), 0);
        // A read that runs into the end is shortened, not refused: at the last packet, total - k
        // is 1, so one packet comes back.
        ASSERT_EQ(count, std::min<size_t>(2, total - k)) << "at " << k;
        const size_t firstSize = read.packets[k].size();
        // The first packet asked for lies at the front of the buffer, so no offset is needed.
        EXPECT_EQ(std::memcmp(buffer.data(), read.packets[k].data(), firstSize), 0) << "packet " << k;
    }
    // Reading at or past the end succeeds with a count of 0. The two huge positions would overflow
    // 64 bits in careless arithmetic: INT64_MAX plus the 2 packets asked for, or 2^62 times a
    // packet size of 2 or more.
    for (SInt64 past : {SInt64(total), SInt64(total) + 1000, SInt64(1) << 62, SInt64(INT64_MAX)}) {
        UInt32 count = 2;
        ASSERT_EQ(AudioFileReadPackets(file, false, nullptr, descriptions, past, &count, buffer.data()), 0);
        EXPECT_EQ(count, 0u) << "nothing at " << past;
    }
    EXPECT_EQ(AudioFileClose(file), 0);
}

INSTANTIATE_TEST_SUITE_P(AudioFileMadeByTools, ExternalFile, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<ExternalRow>& test) {
                             // Test names must be unique and made of letters, digits and
                             // underscores, so a new row's name must be too.
                             return std::string(test.param.name);
                         });

}  // namespace
