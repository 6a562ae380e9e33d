// The packet size upper bound of long Ogg files: it holds for every packet,
// and opening the file and asking for it reads a small part of the file.
#include <fstream>
#include <iterator>

#include "AudioFileTestSupport.h"

namespace {

struct OggRow {
    const char* name;
    const char* encoder;
    const char* commands;  // %s: the output path; %t: a scratch path
    bool readsLittle;      // the page headers follow one another: no packet is read for the bound
};

void PrintTo(const OggRow& row, std::ostream* os) { *os << row.name; }

#define NOISE(seconds) "ffmpeg -v error -y -f lavfi -i anoisesrc=d=" #seconds ":c=pink:r=48000:a=0.3 "
const OggRow kRows[] = {
    {"opus_4min", "libopus", NOISE(240) "-c:a libopus -b:a 48k '%s'", true},
    {"vorbis_4min", "libvorbis", NOISE(240) "-ar 22050 -c:a libvorbis -q:a 0 '%s'", true},
    // A chained file whose second link has much larger packets than the first.
    {"opus_chained", "libopus",
     NOISE(120) "-c:a libopus -b:a 12k '%t.1.opus' && " NOISE(20) "-c:a libopus -b:a 256k '%t.2.opus' && "
                                                                  "cat '%t.1.opus' '%t.2.opus' > '%s'",
     true},
    // Bytes between two pages, which the demuxer skips: the bound comes from
    // reading every packet.
    {"opus_bytes_between_pages", "libopus",
     NOISE(60) "-c:a libopus -b:a 16k '%t.opus' && python3 -c \"import sys; d=open(sys.argv[1],'rb').read(); "
               "i=d.index(b'OggS', len(d)//2); open(sys.argv[2],'wb').write(d[:i]+b'junk'*9+d[i:])\" '%t.opus' '%s'",
     false},
};
#undef NOISE

std::string Expand(std::string text, const std::string& path, const std::string& scratch)
{
    for (size_t at; (at = text.find("%s")) != std::string::npos;)
        text.replace(at, 2, path);
    for (size_t at; (at = text.find("%t")) != std::string::npos;)
        text.replace(at, 2, scratch);
    return text;
}

// Bytes this process has read through read calls so far.
UInt64 BytesReadSoFar()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    UInt64 value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

UInt64 FileSize(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? UInt64(info.st_size) : 0;
}

class OggBound : public ::testing::TestWithParam<OggRow> {};

TEST_P(OggBound, HoldsForEveryPacketWithoutReadingThemAll)
{
    const OggRow& row = GetParam();
    if (!FfmpegHasEncoder(row.encoder))
        GTEST_SKIP() << "no " << row.encoder;
    TemporaryDirectory dir;
    const std::string path = dir.file("long.ogg");
    ASSERT_TRUE(RunCommand(Expand(row.commands, path, dir.file("part"))));
    const std::vector<UInt32> sizes = ProbePacketSizes(path);
    ASSERT_GT(sizes.size(), 1000u);

    const UInt64 before = BytesReadSoFar();
    AudioFileID file = nullptr;
    Url url(path);
    ASSERT_EQ(AudioFileOpenURL(url, kAudioFileReadPermission, 0, &file), 0);
    UInt32 bound = 0, size = sizeof bound;
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyPacketSizeUpperBound, &size, &bound), 0);
    const UInt64 read = BytesReadSoFar() - before;
    AudioFileClose(file);
    if (row.readsLittle) {
        EXPECT_LT(read, FileSize(path) / 4) << "bytes read to open and bound a file of " << FileSize(path);
    }

    EXPECT_EQ(bound, *std::max_element(sizes.begin(), sizes.end())) << "the largest packet";
    const PacketsRead all = ReadWholeFile(path, 9);
    ASSERT_EQ(all.status, 0) << FourCCText(UInt32(all.status));
    EXPECT_EQ(all.upperBound, bound);
    ASSERT_EQ(all.packets.size(), sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i)
        ASSERT_EQ(all.packets[i].size(), sizes[i]) << "packet " << i;
}

INSTANTIATE_TEST_SUITE_P(AudioFileOgg, OggBound, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<OggRow>& test) { return std::string(test.param.name); });

}  // namespace
