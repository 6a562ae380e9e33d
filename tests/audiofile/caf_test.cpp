// CAF files written and read by our own code: round trips, files made by
// ffmpeg and sox, our files read by ffprobe and ffmpeg, recordings killed
// before close, late cookies, write failures and damaged input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "FfmpegReference.h"
#include "ProcessRunner.h"
#include "StreamFormat.h"
#include "TemporaryDirectory.h"
#include "audiofile/CafChunks.h"
#include "audiofile/CafFile.h"
#include "audiofile/CafPacketTable.h"
#include "audioformat/MagicCookie.h"
#include "audioformat/SilentPacket.h"

namespace {

typedef std::vector<UInt8> Bytes;

// ---------------------------------------------------------------- helpers

// Removed when the test program ends; the forked children leave by _exit.
const TemporaryDirectory& TestDir()
{
    static const TemporaryDirectory dir("caf_test");
    return dir;
}

// One directory serves the whole run, so the same name means the same file again; a test that
// reuses a name starts over only because CreateCaf truncates.
std::string TempPath(const std::string& name) { return TestDir().file(name); }

// Runs a shell command; its standard output, and its exit status in *status.
std::string Shell(const std::string& command, int* status = nullptr)
{
    // The status is -1 when the command did not exit by itself, so that it cannot be mistaken for
    // an exit with 0.
    const ProcessResult run = RunShell(command);
    if (status)
        *status = run.exited ? run.exitStatus : -1;
    return run.out;
}

// With -nostdin ffmpeg leaves the test program's input alone, and -y makes it overwrite output
// without asking. The space at the end lets callers append arguments directly.
const char* const kFfmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";

Bytes ReadFile(const std::string& path)
{
    // A file that cannot be opened gives the same empty result as an empty file, so callers that
    // depend on content have to check for it.
    Bytes bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

std::unique_ptr<AudioFileObject> CreateCaf(const std::string& path, const AudioStreamBasicDescription& format,
                                           OSStatus* status)
{
    // The descriptor is closed here only when CafCreate fails; after success it is left to the
    // file object. A failed open is reported as an I/O error without calling CafCreate.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    std::unique_ptr<AudioFileObject> file;
    *status = fd < 0 ? kPlatformIOError : CafCreate(fd, format, &file);
    if (*status != kPlatformNoErr && fd >= 0)
        close(fd);
    return file;
}

// Takes over fd in either case: the file object keeps it on success, and a failure closes it here.
// The caller must not close it again.
std::unique_ptr<AudioFileObject> OpenFd(int fd, OSStatus* status)
{
    std::unique_ptr<AudioFileObject> file;
    *status = CafOpen(fd, &file);
    if (*status != kPlatformNoErr)
        close(fd);
    return file;
}

std::unique_ptr<AudioFileObject> OpenCaf(const std::string& path, OSStatus* status)
{
    const int fd = open(path.c_str(), O_RDONLY);
    // Any reason for which open fails is reported as a missing file.
    if (fd < 0) {
        *status = kPlatformFileNotFound;
        return nullptr;
    }
    return OpenFd(fd, status);
}

// An in-memory file holding bytes, for the many damaged variants.
int MemoryFile(const Bytes& bytes)
{
    // The file has no name and disappears with its last descriptor. pwrite leaves the file
    // position at 0, and an empty vector skips the write and gives an empty file.
    const int fd = memfd_create("caf", 0);
    if (fd >= 0 && !bytes.empty() && pwrite(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

struct Packet {
    Bytes bytes;
    UInt32 frames = 0;  // 0 unless frames vary
    // Lets whole vectors of packets be compared with ==, as most tests do with the result of
    // ReadAll. Frames count too, so a right payload with a wrong frame count is unequal.
    bool operator==(const Packet& o) const { return bytes == o.bytes && frames == o.frames; }
};

// Reads every packet, checking on the way that no read writes past the
// bound the object promises or describes a packet outside what it wrote.
std::vector<Packet> ReadAll(AudioFileObject& file, UInt32 perRead = 37)
{
    std::vector<Packet> packets;
    const UInt32 bound = file.PacketSizeUpperBound();
    // perRead packets at the upper bound must fit, whatever their real sizes. The 64 bytes after
    // that belong to no packet and show a write that goes too far.
    const size_t capacity = size_t(bound) * perRead;
    const size_t guard = 64;
    Bytes buffer(capacity + guard);
    std::vector<AudioStreamPacketDescription> descriptions(perRead);
    for (SInt64 first = 0;;) {
        // Filled again before each read, so that damage is noticed in the read that caused it.
        std::fill(buffer.begin() + std::ptrdiff_t(capacity), buffer.end(), 0xA5);
        // Both are results as well: count comes back as the packets read, bytes as the bytes they
        // take.
        UInt32 count = perRead, bytes = 0;
        const OSStatus status = file.ReadPackets(first, &count, buffer.data(), &bytes, descriptions.data());
        EXPECT_EQ(status, kPlatformNoErr);
        // An error has already been recorded by the line above; success with no packets is the end
        // of the file.
        if (status != kPlatformNoErr || count == 0)
            break;
        EXPECT_LE(count, perRead);
        EXPECT_LE(bytes, capacity);
        for (size_t i = capacity; i < buffer.size(); ++i)
            if (buffer[i] != 0xA5) {
                ADD_FAILURE() << "ReadPackets wrote past count times the upper bound";
                return packets;
            }
        // Descriptions are needed if either the sizes or the frame counts vary. A format with
        // constant bytes but no fixed frame count therefore takes the described path as well.
        const bool variableSize = file.format.mBytesPerPacket == 0;
        const bool variableFrames = file.format.mFramesPerPacket == 0;
        UInt32 offset = 0;
        for (UInt32 i = 0; i < count; ++i) {
            Packet p;
            // Without descriptions the packets are taken back to back: offset holds the end of the
            // packet before.
            UInt32 start = offset, size = file.format.mBytesPerPacket;
            if (variableSize || variableFrames) {
                start = UInt32(descriptions[i].mStartOffset);
                size = descriptions[i].mDataByteSize;
                // Checked before the bytes are copied, so that a bad description becomes a test
                // failure and not a read outside the buffer. The sum is made in 64 bits, where
                // start plus size cannot wrap.
                if (descriptions[i].mStartOffset < 0 || UInt64(start) + size > bytes) {
                    ADD_FAILURE() << "description outside the bytes read";
                    return packets;
                }
                if (variableFrames)
                    p.frames = descriptions[i].mVariableFramesInPacket;
            }
            EXPECT_LE(size, bound);
            p.bytes.assign(buffer.begin() + start, buffer.begin() + start + size);
            offset = start + size;
            packets.push_back(std::move(p));
        }
        // Advances by what was read, not by what was asked for, so a short read loses nothing.
        first += count;
    }
    return packets;
}

Bytes Concatenate(const std::vector<Packet>& packets)
{
    Bytes all;
    for (const Packet& p : packets)
        all.insert(all.end(), p.bytes.begin(), p.bytes.end());
    return all;
}

Bytes RandomBytes(size_t n, unsigned seed)
{
    // The standard fixes the output of mt19937 for a given seed, so the same bytes come back in
    // each run and a failure can be repeated.
    std::mt19937 random(seed);
    Bytes bytes(n);
    for (UInt8& b : bytes)
        b = UInt8(random());
    return bytes;
}

// The chunks of a CAF file as an independent reader sees them.
struct Chunk {
    std::string type;
    // Where the four type characters begin. The 8-byte size follows at 4 and the body at 12.
    size_t headerOffset;
    // Signed, because a negative size is possible in the header; ListChunks stops there.
    SInt64 size;
};

UInt64 Get64(const Bytes& b, size_t at)
{
    UInt64 v = 0;
    // Big-endian, as CAF stores its numbers. Nothing is checked here, so at + 8 must not exceed
    // the size of b.
    for (size_t i = 0; i < 8; ++i)
        v = (v << 8) | b[at + i];
    return v;
}

void Put64(Bytes& b, size_t at, UInt64 v)
{
    // The shift runs from 56 down to 0, so the most significant byte lands first. The eight bytes
    // must exist already.
    for (size_t i = 0; i < 8; ++i)
        b[at + i] = UInt8(v >> (56 - 8 * i));
}

void Put32(Bytes& b, size_t at, UInt32 v)
{
    for (size_t i = 0; i < 4; ++i)
        b[at + i] = UInt8(v >> (24 - 8 * i));
}

std::vector<Chunk> ListChunks(const Bytes& file)
{
    std::vector<Chunk> chunks;
    // The chunks begin after the 8-byte file header: 4 characters, 2 bytes of version and 2 of
    // flags.
    size_t pos = 8;
    while (pos + 12 <= file.size()) {
        Chunk c{std::string(&file[pos], &file[pos] + 4), pos, SInt64(Get64(file, pos + 4))};
        chunks.push_back(c);
        // The chunk is listed before this test, so one with an unknown size or one cut short still
        // appears, as the last. The loop condition guarantees at least 12 bytes after pos, so the
        // subtraction cannot wrap.
        if (c.size < 0 || UInt64(c.size) > file.size() - pos - 12)
            break;
        pos += 12 + size_t(c.size);
    }
    return chunks;
}

std::string ChunkTypes(const Bytes& file)
{
    // Gives the types in file order with a space between, such as "desc free pakt data", for
    // comparison with an expected layout.
    std::string types;
    for (const Chunk& c : ListChunks(file))
        types += (types.empty() ? "" : " ") + c.type;
    return types;
}

const Chunk* FindChunk(const std::vector<Chunk>& chunks, const std::string& type)
{
    // The first match counts. The pointer goes into the vector passed in, so that vector must
    // outlive it.
    for (const Chunk& c : chunks)
        if (c.type == type)
            return &c;
    return nullptr;
}

std::map<std::string, std::string> Probe(const std::string& path)
{
    // ffprobe prints key=value lines here. A field it did not print reads as empty text when
    // looked up with [], so a failed probe shows as an unequal value.
    const std::string out = Shell("ffprobe -v error -count_packets -show_entries "
                                  "stream=codec_name,sample_rate,channels,duration_ts,nb_read_packets "
                                  "-of default=nw=1 '" +
                                  path + "'");
    std::map<std::string, std::string> fields;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

// ffmpeg's decoding of path into a raw stream of the named sample format.
Bytes FfmpegDecode(const std::string& path, const std::string& rawFormat)
{
    const std::string out = TempPath("decoded.raw");
    int status = 0;
    Shell(std::string(kFfmpeg) + "-i '" + path + "' -f " + rawFormat + " '" + out + "'", &status);
    EXPECT_EQ(status, 0) << "ffmpeg could not decode " << path;
    Bytes bytes = ReadFile(out);
    // The output has a fixed name, so it is removed after use; samples left behind could otherwise
    // be taken for the result of a later decode that failed.
    unlink(out.c_str());
    return bytes;
}

void ExpectSameFormat(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b)
{
    // The eight fields that describe the audio; mReserved is left out.
    EXPECT_EQ(a.mSampleRate, b.mSampleRate);
    EXPECT_EQ(a.mFormatID, b.mFormatID);
    EXPECT_EQ(a.mFormatFlags, b.mFormatFlags);
    EXPECT_EQ(a.mBytesPerPacket, b.mBytesPerPacket);
    EXPECT_EQ(a.mFramesPerPacket, b.mFramesPerPacket);
    EXPECT_EQ(a.mBytesPerFrame, b.mBytesPerFrame);
    EXPECT_EQ(a.mChannelsPerFrame, b.mChannelsPerFrame);
    EXPECT_EQ(a.mBitsPerChannel, b.mBitsPerChannel);
}

// ---------------------------------------------------------- linear PCM

constexpr UInt32 kFloat = kAudioFormatFlagIsFloat;
constexpr UInt32 kBig = kAudioFormatFlagIsBigEndian;
constexpr UInt32 kSigned = kAudioFormatFlagIsSignedInteger;
constexpr UInt32 kPacked = kAudioFormatFlagIsPacked;

struct PcmVariant {
    const char* name;  // also ffmpeg's raw format of the same samples
    UInt32 flags;
    UInt32 bits;
    const char* codec;  // as ffprobe names it
};

// Other tests pick rows by index, 1 for 16-bit little-endian and 4 for 24-bit big-endian, so new
// rows belong at the end.
const PcmVariant kPcmVariants[] = {
    {"s8", kSigned | kPacked, 8, "pcm_s8"},
    {"s16le", kSigned | kPacked, 16, "pcm_s16le"},
    {"s16be", kSigned | kPacked | kBig, 16, "pcm_s16be"},
    {"s24le", kSigned | kPacked, 24, "pcm_s24le"},
    {"s24be", kSigned | kPacked | kBig, 24, "pcm_s24be"},
    {"s32le", kSigned | kPacked, 32, "pcm_s32le"},
    {"s32be", kSigned | kPacked | kBig, 32, "pcm_s32be"},
    {"f32le", kFloat | kPacked, 32, "pcm_f32le"},
    {"f32be", kFloat | kPacked | kBig, 32, "pcm_f32be"},
    {"f64le", kFloat | kPacked, 64, "pcm_f64le"},
    {"f64be", kFloat | kPacked | kBig, 64, "pcm_f64be"},
};

// GoogleTest finds this by argument type and prints the name of a failing parameter instead of its
// raw bytes.
void PrintTo(const PcmVariant& v, std::ostream* os) { *os << v.name; }

AudioStreamBasicDescription PcmFormat(const PcmVariant& v, Float64 rate, UInt32 channels)
{
    return PackedPcmFormat(rate, channels, v.bits, v.flags);
}

// Writes packets to a new CAF file in calls of varying size; the packets.
Bytes WritePcm(AudioFileObject& file, SInt64 packets, unsigned seed)
{
    const UInt32 packetBytes = file.format.mBytesPerPacket;
    const Bytes data = RandomBytes(size_t(packets) * packetBytes, seed);
    // The first four calls have these sizes and later ones up to 4096. For 2500 packets that makes
    // 1, 7, 100, 1000 and then the remaining 1392, so writes begin at odd positions in the file.
    const UInt32 calls[] = {1, 7, 100, 1000};
    SInt64 done = 0;
    for (size_t i = 0; done < packets; ++i) {
        UInt32 count = UInt32(std::min<SInt64>(i < 4 ? calls[i] : 4096, packets - done));
        // WritePackets may change count, so the number asked for is kept apart to check it and to
        // compute the byte size.
        const UInt32 requested = count;
        EXPECT_EQ(file.WritePackets(done, &count, data.data() + done * packetBytes, requested * packetBytes, nullptr),
                  kPlatformNoErr);
        EXPECT_EQ(count, requested);
        done += requested;
    }
    return data;
}

typedef std::tuple<PcmVariant, Float64, UInt32> PcmCase;

// Eleven sample formats, three rates and three channel counts make 99 cases.
class CafPcmRoundTrip : public testing::TestWithParam<PcmCase> {};

TEST_P(CafPcmRoundTrip, WrittenPacketsReadBackBitExactAtAnyIndex)
{
    const PcmVariant& v = std::get<0>(GetParam());
    const AudioStreamBasicDescription format = PcmFormat(v, std::get<1>(GetParam()), std::get<2>(GetParam()));
    const std::string path = TempPath("roundtrip.caf");
    const SInt64 packets = 2500;
    const UInt32 packetBytes = format.mBytesPerPacket;

    OSStatus status;
    auto file = CreateCaf(path, format, &status);
    ASSERT_EQ(status, kPlatformNoErr);
    ExpectSameFormat(file->format, format);
    EXPECT_TRUE(file->writable);
    Bytes data = WritePcm(*file, packets, 11);
    // Constant-size packets may be written again in place.
    const Bytes again = RandomBytes(5 * packetBytes, 12);
    // Replaces packets 100 to 104, well inside what is already written. The copy into data below
    // makes the expected content follow, and the file must not grow from it.
    UInt32 count = 5;
    ASSERT_EQ(file->WritePackets(100, &count, again.data(), UInt32(again.size()), nullptr), kPlatformNoErr);
    std::copy(again.begin(), again.end(), data.begin() + 100 * packetBytes);
    EXPECT_EQ(file->PacketSizeUpperBound(), packetBytes);
    ASSERT_EQ(file->Close(), kPlatformNoErr);
    // The writer is gone before the file is opened again, so what follows is read from the
    // finished file.
    file.reset();

    auto read = OpenCaf(path, &status);
    ASSERT_EQ(status, kPlatformNoErr);
    ExpectSameFormat(read->format, format);
    EXPECT_FALSE(read->writable);
    EXPECT_EQ(read->PacketSizeUpperBound(), packetBytes);
    EXPECT_TRUE(read->MagicCookie().empty());
    EXPECT_EQ(Concatenate(ReadAll(*read)), data);

    // Exact packets from any index, and nothing at or past the end.
    const struct {
        // Of 2500 packets, asking for 10 from 2499 gives 1, and 600 from 2000 gives 500. Starting
        // at 2500 or far beyond is a success with no packets, not an error.
        SInt64 first;
        UInt32 count, expected;
    } reads[] = {{0, 1, 1},        {1, 3, 3},    {1249, 1000, 1000}, {2499, 10, 1},
                 {2000, 600, 500}, {2500, 4, 0}, {1 << 30, 4, 0}};
    for (const auto& r : reads) {
        Bytes buffer(size_t(r.count) * packetBytes);
        // The 99 is no possible leftover of a correct call: where nothing is read, bytes must have
        // been set to 0.
        UInt32 n = r.count, bytes = 99;
        ASSERT_EQ(read->ReadPackets(r.first, &n, buffer.data(), &bytes, nullptr), kPlatformNoErr);
        ASSERT_EQ(n, r.expected) << "first " << r.first;
        ASSERT_EQ(bytes, r.expected * packetBytes);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + bytes, data.begin() + r.first * packetBytes));
    }
    UInt32 n = 1;
    Bytes one(packetBytes);
    // An index below 0 is an error, unlike one past the end.
    EXPECT_EQ(read->ReadPackets(-1, &n, one.data(), nullptr, nullptr), kPlatformInvalidPacket);
    EXPECT_EQ(read->Close(), kPlatformNoErr);
}

INSTANTIATE_TEST_SUITE_P(Variants, CafPcmRoundTrip,
                         testing::Combine(testing::ValuesIn(kPcmVariants), testing::Values(8000.0, 44100.0, 96000.0),
                                          testing::Values(1u, 2u, 6u)),
                         [](const testing::TestParamInfo<PcmCase>& test) {
                             // GoogleTest allows letters, digits and underscores in these names,
                             // and they must be unique; this gives for instance s16le_44100_2ch.
                             return std::string(std::get<0>(test.param).name) + "_" +
                                    std::to_string(int(std::get<1>(test.param))) + "_" +
                                    std::to_string(std::get<2>(test.param)) + "ch";
                         });

class CafPcmForFfmpeg : public testing::TestWithParam<PcmCase> {};

TEST_P(CafPcmForFfmpeg, FfprobeReadsOurFileAndFfmpegDecodesItBitExact)
{
    const PcmVariant& v = std::get<0>(GetParam());
    const Float64 rate = std::get<1>(GetParam());
    const UInt32 channels = std::get<2>(GetParam());
    const AudioStreamBasicDescription format = PcmFormat(v, rate, channels);
    const std::string path = TempPath(std::string("ours_") + v.name + ".caf");
    const SInt64 packets = 3001;

    OSStatus status;
    auto file = CreateCaf(path, format, &status);
    ASSERT_EQ(status, kPlatformNoErr);
    Bytes data = WritePcm(*file, packets, 21);
    ASSERT_EQ(file->Close(), kPlatformNoErr);
    file.reset();

    // Random floats may be NaNs, which a decoder need not keep bit for bit.
    if (v.flags & kFloat) {
        // A NaN or an infinity has all exponent bits set. Clearing 0x40 in the most significant
        // byte clears one exponent bit, so a 32-bit 0x7FC00000 becomes 0x3FC00000, which is 1.5.
        // That byte comes first in big-endian samples and last in little-endian ones.
        const size_t word = v.bits / 8;
        const size_t top = (v.flags & kBig) ? 0 : word - 1;
        for (size_t i = 0; i < data.size(); i += word)
            data[i + top] &= 0xBF;
        // Creates the same path again, which truncates the first file, and writes the tamed
        // samples in a single call.
        auto rewrite = CreateCaf(path, format, &status);
        ASSERT_EQ(status, kPlatformNoErr);
        UInt32 count = UInt32(packets);
        ASSERT_EQ(rewrite->WritePackets(0, &count, data.data(), UInt32(data.size()), nullptr), kPlatformNoErr);
        ASSERT_EQ(rewrite->Close(), kPlatformNoErr);
    }

    auto probe = Probe(path);
    EXPECT_EQ(probe["codec_name"], v.codec);
    EXPECT_EQ(probe["sample_rate"], std::to_string(int(rate)));
    EXPECT_EQ(probe["channels"], std::to_string(channels));
    // PCM has one frame in each packet, so the duration in frames equals the number of packets
    // written.
    EXPECT_EQ(probe["duration_ts"], std::to_string(packets));
    EXPECT_TRUE(FfmpegDecode(path, v.name) == data) << "ffmpeg's decoding differs from the samples written";

    // sox reads the same samples back; it carries samples as 32-bit
    // integers, so floats come back only close to what was written.
    const std::string raw = TempPath("sox.raw");
    char options[128];
    // For s16be this gives "-e signed-integer -b 16 -B", so sox writes raw samples in the layout
    // of data and no conversion is needed to compare them.
    std::snprintf(options, sizeof options, "-e %s -b %u %s", (v.flags & kFloat) ? "floating-point" : "signed-integer",
                  unsigned(v.bits), (v.flags & kBig) ? "-B" : "-L");
    int rc = 0;
    // The -D option turns off dithering, whose added noise would spoil an exact comparison.
    Shell("sox -V1 -D '" + path + "' -t raw " + options + " '" + raw + "'", &rc);
    EXPECT_EQ(rc, 0);
    const Bytes soxSamples = ReadFile(raw);
    if (v.flags & kFloat)
        EXPECT_EQ(soxSamples.size(), data.size());
    else
        EXPECT_TRUE(soxSamples == data) << "sox's reading differs from the samples written";
    unlink(raw.c_str());
}

INSTANTIATE_TEST_SUITE_P(Variants, CafPcmForFfmpeg,
                         testing::Combine(testing::ValuesIn(kPcmVariants), testing::Values(44100.0, 8000.0),
                                          testing::Values(2u, 1u, 6u)),
                         [](const testing::TestParamInfo<PcmCase>& test) {
                             return std::string(std::get<0>(test.param).name) + "_" +
                                    std::to_string(int(std::get<1>(test.param))) + "_" +
                                    std::to_string(std::get<2>(test.param)) + "ch";
                         });

TEST(CafCreate, RefusesFormatsItCannotStore)
{
    // The numbers after the flags are bytes per packet, frames per packet, bytes per frame,
    // channels and bits. Each row is wrong in the way its name says, so that a refusal points to
    // one rule.
    const struct {
        const char* what;
        AudioStreamBasicDescription format;
    } cases[] = {
        {"unsigned 8-bit", StreamFormat(44100, kAudioFormatLinearPCM, kPacked, 2, 1, 2, 2, 8)},
        {"non-interleaved", StreamFormat(44100, kAudioFormatLinearPCM,
                                         kSigned | kPacked | kAudioFormatFlagIsNonInterleaved, 2, 1, 2, 2, 16)},
        {"24 bits in 32",
         StreamFormat(44100, kAudioFormatLinearPCM, kSigned | kAudioFormatFlagIsAlignedHigh, 8, 1, 8, 2, 24)},
        {"16-bit float", StreamFormat(44100, kAudioFormatLinearPCM, kFloat | kPacked, 4, 1, 4, 2, 16)},
        {"frames per packet 2", StreamFormat(44100, kAudioFormatLinearPCM, kSigned | kPacked, 8, 2, 4, 2, 16)},
        {"packet and frame sizes differ",
         StreamFormat(44100, kAudioFormatLinearPCM, kSigned | kPacked, 8, 1, 4, 2, 16)},
        {"no channels", StreamFormat(44100, kAudioFormatLinearPCM, kSigned | kPacked, 4, 1, 4, 0, 16)},
        {"no sample rate", StreamFormat(0, kAudioFormatLinearPCM, kSigned | kPacked, 4, 1, 4, 2, 16)},
        {"negative sample rate", StreamFormat(-8000, kAudioFormatMPEG4AAC, 0, 0, 1024, 0, 2, 0)},
        {"no format", StreamFormat(44100, 0, 0, 0, 1024, 0, 2, 0)},
        {"packets of 2 MiB", StreamFormat(44100, kAudioFormatIMA4, 0, 2u << 20, 64, 0, 2, 0)},
    };
    for (const auto& c : cases) {
        OSStatus status;
        // A refusal must give no object; CreateCaf then closes the descriptor itself.
        auto file = CreateCaf(TempPath("refused.caf"), c.format, &status);
        EXPECT_EQ(status, kPlatformUnsupportedDataFormat) << c.what;
        EXPECT_EQ(file, nullptr) << c.what;
    }
}

TEST(CafRecognize, KnowsTheFileHeader)
{
    // The 8 bytes that decide are the four characters, version 1 and zero flags. What follows is
    // not needed, so a length of 8 is enough and 7 is not.
    const UInt8 caf[] = {'c', 'a', 'f', 'f', 0, 1, 0, 0, 'd', 'e', 's', 'c'};
    const UInt8 version2[] = {'c', 'a', 'f', 'f', 0, 2, 0, 0};
    const UInt8 wave[] = {'R', 'I', 'F', 'F', 0, 1, 0, 0};
    EXPECT_TRUE(CafRecognize(caf, sizeof caf));
    EXPECT_TRUE(CafRecognize(caf, 8));
    EXPECT_FALSE(CafRecognize(caf, 7));
    EXPECT_FALSE(CafRecognize(version2, sizeof version2));
    EXPECT_FALSE(CafRecognize(wave, sizeof wave));
    EXPECT_FALSE(CafRecognize(nullptr, 0));
}

// ------------------------------------------------- variable-size packets

struct VariablePackets {
    std::vector<Packet> packets;
    Bytes data;  // the packets back to back
    // Offsets here count from the start of data as a whole; WriteVariable makes them relative to
    // each call.
    std::vector<AudioStreamPacketDescription> descriptions;
};

VariablePackets MakeVariablePackets(size_t count, bool variableFrames, unsigned seed)
{
    // One generator draws the sizes, the seeds for the content and the frame counts, so count,
    // variableFrames and seed together determine the result.
    std::mt19937 random(seed);
    VariablePackets v;
    // Packets 5, 22, 39 and so on have 20000 to 22999 bytes. A packet table entry holds 7 bits in
    // a byte, so two bytes reach 16383 and these need three; the others, at most 700 bytes long,
    // take one or two.
    for (size_t i = 0; i < count; ++i) {
        Packet p;
        // Mostly small packets, some needing three-byte sizes.
        const UInt32 size = UInt32((i % 17 == 5) ? 20000 + random() % 3000 : 1 + random() % 700);
        p.bytes = RandomBytes(size, unsigned(random()));
        // Never 0, since a format with varying frame counts refuses a packet without frames.
        if (variableFrames)
            p.frames = UInt32(1 + random() % 2000);
        // The start is the size of data before this packet is appended, so the order of this line
        // and the insert matters.
        AudioStreamPacketDescription d{SInt64(v.data.size()), p.frames, size};
        v.descriptions.push_back(d);
        v.data.insert(v.data.end(), p.bytes.begin(), p.bytes.end());
        v.packets.push_back(std::move(p));
    }
    return v;
}

// Writes packets in calls of a few packets each.
void WriteVariable(AudioFileObject& file, const VariablePackets& v, SInt64 from = 0, SInt64 to = -1)
{
    // The default of -1 stands for the end of the packets.
    if (to < 0)
        to = SInt64(v.packets.size());
    for (SInt64 first = from; first < to;) {
        // The call size depends on the position: 1 packet from index 0, 2 from 1, 4 from 3, 3 from
        // 7. Between 1 and 5 packets go into a call, fewer if the range ends first.
        const UInt32 n = UInt32(std::min<SInt64>(first % 5 + 1, to - first));
        // Descriptions relative to this call's buffer.
        std::vector<AudioStreamPacketDescription> d(v.descriptions.begin() + first, v.descriptions.begin() + first + n);
        // The buffer handed over begins at the first packet of this call, so its offset is taken
        // off all of them: offsets 700, 900 and 950 become 0, 200 and 250.
        const SInt64 base = d[0].mStartOffset;
        for (auto& x : d)
            x.mStartOffset -= base;
        // The end of the last packet is the size of the call's data, because the packets lie back
        // to back.
        const UInt32 bytes = UInt32(d.back().mStartOffset + d.back().mDataByteSize);
        UInt32 count = n;
        // ASSERT_EQ leaves a function with a plain return, so this helper has to return void.
        ASSERT_EQ(file.WritePackets(first, &count, v.data.data() + base, bytes, d.data()), kPlatformNoErr);
        ASSERT_EQ(count, n);
        first += n;
    }
}

TEST(CafVariablePackets, SizesAndFramesReadBackFromThePacketTable)
{
    // In the second row no frame count is fixed, so each packet states its own and the table has
    // to store both numbers. The six-channel row expects a "chan" chunk in addition.
    const struct {
        const char* what;
        AudioStreamBasicDescription format;
        bool variableFrames;
        const char* layout;  // short recordings move their data up against the table
    } cases[] = {
        {"variable sizes", StreamFormat(48000, kAudioFormatMPEG4AAC, 2, 0, 1024, 0, 2, 0), false,
         "desc free pakt data"},
        {"variable sizes and frames", StreamFormat(48000, kAudioFormatOpus, 0, 0, 0, 0, 1, 0), true,
         "desc free pakt data"},
        {"many channels", StreamFormat(44100, kAudioFormatALAC, 1, 0, 4096, 0, 6, 0), false,
         "desc chan free pakt free data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const VariablePackets v = MakeVariablePackets(300, c.variableFrames, 5);
        const std::string path = TempPath("variable.caf");
        OSStatus status;
        auto file = CreateCaf(path, c.format, &status);
        ASSERT_EQ(status, kPlatformNoErr);
        WriteVariable(*file, v);
        // Worked out from the packets themselves, as a check on both the writer's bound and the
        // table's frame total. With 1024 frames in each of 300 packets the total is 307200.
        UInt32 largest = 0;
        UInt64 frames = 0;
        for (const Packet& p : v.packets) {
            largest = std::max<UInt32>(largest, UInt32(p.bytes.size()));
            frames += c.variableFrames ? p.frames : c.format.mFramesPerPacket;
        }
        EXPECT_EQ(file->PacketSizeUpperBound(), largest);
        ASSERT_EQ(file->Close(), kPlatformNoErr);
        file.reset();

        const Bytes bytes = ReadFile(path);
        const auto chunks = ListChunks(bytes);
        EXPECT_EQ(ChunkTypes(bytes), c.layout);
        const Chunk* pakt = FindChunk(chunks, "pakt");
        ASSERT_NE(pakt, nullptr);
        // The body starts 12 bytes after the chunk's header offset: the packet count at 0, the
        // valid frames at 8, then priming and remainder with 4 bytes each, read together here as
        // one number.
        EXPECT_EQ(Get64(bytes, pakt->headerOffset + 12), v.packets.size());  // packets
        EXPECT_EQ(Get64(bytes, pakt->headerOffset + 20), frames);            // valid frames
        EXPECT_EQ(Get64(bytes, pakt->headerOffset + 28), 0u);                // priming, remainder

        auto read = OpenCaf(path, &status);
        ASSERT_EQ(status, kPlatformNoErr);
        ExpectSameFormat(read->format, c.format);
        EXPECT_EQ(read->PacketSizeUpperBound(), largest);
        EXPECT_TRUE(ReadAll(*read) == v.packets);
        // One packet at a time must give the same result as 37, so positions may not depend on how
        // the reads are grouped.
        EXPECT_TRUE(ReadAll(*read, 1) == v.packets);

        // Random access from the packet table.
        for (SInt64 first : {0, 5, 22, 150, 299}) {
            // Reads of four packets from scattered indices, among them 5 and 22, which are large
            // packets with three-byte entries.
            std::vector<AudioStreamPacketDescription> d(4);
            Bytes buffer(4 * size_t(largest));
            UInt32 count = 4, got = 0;
            ASSERT_EQ(read->ReadPackets(first, &count, buffer.data(), &got, d.data()), kPlatformNoErr);
            // From index 299 only one packet is left of the four asked for.
            ASSERT_EQ(count, std::min<UInt32>(4, UInt32(300 - first)));
            for (UInt32 i = 0; i < count; ++i) {
                const Packet& p = v.packets[size_t(first + i)];
                ASSERT_EQ(d[i].mDataByteSize, p.bytes.size());
                EXPECT_EQ(d[i].mVariableFramesInPacket, p.frames);
                EXPECT_TRUE(std::equal(p.bytes.begin(), p.bytes.end(), buffer.begin() + d[i].mStartOffset));
            }
        }
        UInt32 count = 1;
        Bytes buffer(largest);
        // The buffer is big enough, so the missing descriptions are what this call is refused for:
        // without them the caller could not tell where packets end.
        EXPECT_EQ(read->ReadPackets(0, &count, buffer.data(), nullptr, nullptr), kPlatformParamErr)
            << "variable packets need descriptions";
    }
}

TEST(CafVariablePackets, WritingRulesAreEnforced)
{
    const AudioStreamBasicDescription aac = StreamFormat(44100, kAudioFormatMPEG4AAC, 2, 0, 1024, 0, 2, 0);
    const AudioStreamBasicDescription opus = StreamFormat(48000, kAudioFormatOpus, 0, 0, 0, 0, 2, 0);
    // Made with frame counts so that the same packets can be used for both files; the AAC file
    // accepts descriptions that carry them.
    const VariablePackets v = MakeVariablePackets(4, true, 9);
    OSStatus status;
    auto file = CreateCaf(TempPath("rules.caf"), aac, &status);
    ASSERT_EQ(status, kPlatformNoErr);
    // count is set again before each call, because a call may change it even when it fails.
    UInt32 count = 2;
    EXPECT_EQ(file->WritePackets(0, &count, v.data.data(), UInt32(v.data.size()), nullptr), kPlatformParamErr);
    count = 2;
    // The file is still empty, so index 1 would leave a gap before it.
    EXPECT_EQ(file->WritePackets(1, &count, v.data.data(), UInt32(v.data.size()), v.descriptions.data()),
              kPlatformInvalidPacket);
    count = 2;
    EXPECT_EQ(file->WritePackets(-1, &count, v.data.data(), UInt32(v.data.size()), v.descriptions.data()),
              kPlatformInvalidPacket);
    count = 2;
    // The bytes given end exactly where packet 1 begins, so the second description lies outside
    // them.
    EXPECT_EQ(
        file->WritePackets(0, &count, v.data.data(), UInt32(v.descriptions[1].mStartOffset), v.descriptions.data()),
        kPlatformParamErr)
        << "a description past the bytes given";
    count = 2;
    ASSERT_EQ(file->WritePackets(0, &count, v.data.data(), UInt32(v.data.size()), v.descriptions.data()),
              kPlatformNoErr);
    count = 1;
    // Packet 0 exists by now. Constant-size packets may be replaced in place, but here a new size
    // would no longer match the room between its neighbours.
    EXPECT_EQ(file->WritePackets(0, &count, v.data.data(), UInt32(v.data.size()), v.descriptions.data()),
              kPlatformInvalidPacket)
        << "variable-size packets are not rewritten";
    ASSERT_EQ(file->Close(), kPlatformNoErr);

    auto frames = CreateCaf(TempPath("rules2.caf"), opus, &status);
    ASSERT_EQ(status, kPlatformNoErr);
    // Opus as declared here has no fixed frame count, so a packet that states 0 frames would have
    // no length in time.
    AudioStreamPacketDescription noFrames = v.descriptions[0];
    noFrames.mVariableFramesInPacket = 0;
    count = 1;
    EXPECT_EQ(frames->WritePackets(0, &count, v.data.data(), UInt32(v.data.size()), &noFrames), kPlatformParamErr);

    // Packets scattered in the caller's buffer are stored back to back.
    std::vector<AudioStreamPacketDescription> scattered = {{100, 10, 5}, {0, 20, 7}};
    // The first description takes 5 bytes from offset 100 and the second 7 bytes from offset 0, so
    // the order of the descriptions, and not that of the buffer, decides the order in the file.
    Bytes buffer = RandomBytes(200, 3);
    count = 2;
    ASSERT_EQ(frames->WritePackets(0, &count, buffer.data(), UInt32(buffer.size()), scattered.data()), kPlatformNoErr);
    ASSERT_EQ(frames->Close(), kPlatformNoErr);
    frames.reset();
    auto read = OpenCaf(TempPath("rules2.caf"), &status);
    ASSERT_EQ(status, kPlatformNoErr);
    const auto packets = ReadAll(*read);
    ASSERT_EQ(packets.size(), 2u);
    // Packet 0 must be the five bytes from offset 100 with its 10 frames, which also shows that
    // frame counts stay with their packets.
    EXPECT_EQ(packets[0].bytes, Bytes(buffer.begin() + 100, buffer.begin() + 105));
    EXPECT_EQ(packets[0].frames, 10u);
    EXPECT_EQ(packets[1].bytes, Bytes(buffer.begin(), buffer.begin() + 7));
    EXPECT_EQ(packets[1].frames, 20u);
}

TEST(CafReadOnly, RefusesWritesAndCookies)
{
    const std::string path = TempPath("readonly.caf");
    OSStatus status;
    auto file = CreateCaf(path, PcmFormat(kPcmVariants[1], 44100, 2), &status);
    ASSERT_EQ(status, kPlatformNoErr);
    WritePcm(*file, 10, 1);
    ASSERT_EQ(file->Close(), kPlatformNoErr);
    file.reset();
    auto read = OpenCaf(path, &status);
    ASSERT_EQ(status, kPlatformNoErr);
    Bytes data(40);
    UInt32 count = 1;
    // Index 10 is the next free one and 4 bytes are one whole packet, so in a writable file this
    // would be a valid append; the refusal comes from the file being open for reading.
    EXPECT_EQ(read->WritePackets(10, &count, data.data(), 4, nullptr), kPlatformFileNotWritable);
    EXPECT_EQ(read->SetMagicCookie(data.data(), 4), kPlatformFileNotWritable);
    // The refused calls must have left the ten packets as they were.
    EXPECT_EQ(ReadAll(*read).size(), 10u);
}

TEST(CafConstantPackets, IndexGapsAndShortBuffersAreRefused)
{
    OSStatus status;
    auto file = CreateCaf(TempPath("gaps.caf"), PcmFormat(kPcmVariants[1], 44100, 2), &status);
    ASSERT_EQ(status, kPlatformNoErr);
    Bytes data(400);
    // A packet has 4 bytes here: 16 bits in two channels. These ten fill 40 bytes and make 10 the
    // next index to append at.
    UInt32 count = 10;
    ASSERT_EQ(file->WritePackets(0, &count, data.data(), 40, nullptr), kPlatformNoErr);
    count = 10;
    // Index 11 would leave packet 10 undefined. The file is extended without gaps, for constant
    // sizes as for variable ones.
    EXPECT_EQ(file->WritePackets(11, &count, data.data(), 40, nullptr), kPlatformInvalidPacket);
    count = 10;
    // Ten packets need 40 bytes, so 39 is one too few.
    EXPECT_EQ(file->WritePackets(10, &count, data.data(), 39, nullptr), kPlatformParamErr);
    count = 10;
    EXPECT_EQ(file->WritePackets(10, &count, nullptr, 40, nullptr), kPlatformParamErr);
    // Writing nothing is allowed and succeeds.
    count = 0;
    EXPECT_EQ(file->WritePackets(10, &count, data.data(), 0, nullptr), kPlatformNoErr);
}

// --------------------------------------- the packet table ahead of the data

// Reading the file while the writer still has it open sees what a killed
// recording would leave: after every write, every packet written so far.
TEST(CafTableAhead, ListsEveryPacketWrittenBeforeClose)
{
    const struct {
        const char* what;
        AudioStreamBasicDescription format;
    } cases[] = {
        {"AAC", StreamFormat(44100, kAudioFormatMPEG4AAC, 2, 0, 1024, 0, 2, 0)},
        {"ALAC", StreamFormat(48000, kAudioFormatALAC, 1, 0, 4096, 0, 2, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const VariablePackets v = MakeVariablePackets(60, false, 9);
        const std::string path = TempPath("ahead.caf");
        OSStatus status;
        auto file = CreateCaf(path, c.format, &status);
        ASSERT_EQ(status, kPlatformNoErr);
        // ALAC cannot be decoded without its configuration, so this file gets a cookie with the
        // same channel count and rate as its format before ffprobe looks at it.
        if (c.format.mFormatID == kAudioFormatALAC) {
            AlacSpecificConfig config;
            config.numChannels = 2;
            config.sampleRate = 48000;
            const std::vector<UInt8> cookie = AlacConfigBytes(config);
            ASSERT_EQ(file->SetMagicCookie(cookie.data(), UInt32(cookie.size())), kPlatformNoErr);
        }
        {
            // Creation alone must already leave a file that opens, with a table that lists no
            // packets.
            auto read = OpenCaf(path, &status);
            ASSERT_EQ(status, kPlatformNoErr) << "a file with no packets yet";
            EXPECT_TRUE(ReadAll(*read).empty());
        }
        for (SInt64 upTo : {1, 7, 30, 60}) {
            // The start is the previous value of upTo, so the calls write packets 0, then 1 to 6,
            // 7 to 29 and 30 to 59.
            WriteVariable(*file, v, upTo == 1 ? 0 : upTo == 7 ? 1 : upTo == 30 ? 7 : 30, upTo);
            // A second object on the same path. It sees what the writer has put into the file, not
            // what the writer still holds in memory.
            auto read = OpenCaf(path, &status);
            ASSERT_EQ(status, kPlatformNoErr) << upTo;
            EXPECT_TRUE(ReadAll(*read) == std::vector<Packet>(v.packets.begin(), v.packets.begin() + upTo)) << upTo;
            // The count must also hold for a reader other than ours while the file is still
            // unfinished.
            EXPECT_EQ(Probe(path)["nb_read_packets"], std::to_string(upTo));
        }
        ASSERT_EQ(file->Close(), kPlatformNoErr);
        auto read = OpenCaf(path, &status);
        ASSERT_EQ(status, kPlatformNoErr);
        EXPECT_TRUE(ReadAll(*read) == v.packets);
        EXPECT_EQ(Probe(path)["nb_read_packets"], "60");
    }
}

// A table longer than its room keeps listing the packets it had room for;
// close writes the whole table after the data and frees the room.
TEST(CafTableAhead, ATableThatOutgrowsItsRoomGoesAfterTheDataAtClose)
{
    // At 8 kHz the room holds about 112 000 one-byte entries.
    const AudioStreamBasicDescription aac = StreamFormat(8000, kAudioFormatMPEG4AAC, 2, 0, 1024, 0, 2, 0);
    const std::string path = TempPath("outgrown.caf");
    OSStatus status;
    auto file = CreateCaf(path, aac, &status);
    ASSERT_EQ(status, kPlatformNoErr);
    // 32 calls with 4000 packets make 128000 one-byte packets, more than the room can list.
    constexpr UInt32 kPerCall = 4000, kCalls = 32;
    const Bytes data = RandomBytes(size_t(kPerCall) * kCalls, 5);
    // The descriptions are relative to each call's buffer, so one set of them serves all the
    // calls.
    std::vector<AudioStreamPacketDescription> d(kPerCall);
    for (UInt32 i = 0; i < kPerCall; ++i)
        d[i] = {SInt64(i), 0, 1};
    for (UInt32 call = 0; call < kCalls; ++call) {
        UInt32 count = kPerCall;
        ASSERT_EQ(file->WritePackets(SInt64(call) * kPerCall, &count, data.data() + size_t(call) * kPerCall, kPerCall,
                                     d.data()),
                  kPlatformNoErr);
    }
    {
        auto read = OpenCaf(path, &status);
        ASSERT_EQ(status, kPlatformNoErr);
        const std::vector<Packet> listed = ReadAll(*read, 5000);
        // Before close the file lists more than 100000 packets but not all 128000. Those listed
        // must be the first ones, without a gap, which the comparison with the start of data
        // shows.
        EXPECT_GT(listed.size(), 100000u);
        EXPECT_LT(listed.size(), size_t(kPerCall) * kCalls);
        EXPECT_EQ(Concatenate(listed), Bytes(data.begin(), data.begin() + std::ptrdiff_t(listed.size())));
    }
    ASSERT_EQ(file->Close(), kPlatformNoErr);
    // The table's old room has turned into a free chunk, and the complete table stands last, where
    // its length is not limited by what follows.
    EXPECT_EQ(ChunkTypes(ReadFile(path)), "desc free free data pakt");
    auto read = OpenCaf(path, &status);
    ASSERT_EQ(status, kPlatformNoErr);
    EXPECT_EQ(Concatenate(ReadAll(*read, 5000)), data);
    EXPECT_EQ(Probe(path)["nb_read_packets"], std::to_string(kPerCall * kCalls));
}

// A file may declare any finite rate; the room for the table is capped,
// however many packets such a rate would fill in the time it is sized for.
TEST(CafTableAhead, AHugeDeclaredRateCapsTheRoom)
{
    // The second rate is close to the largest double, so even doubling it gives infinity, and C++
    // leaves the conversion of infinity to an integer undefined. The cap must therefore take hold
    // before such a conversion.
    for (Float64 rate : {1.43e24, 1.7e308}) {
        SCOPED_TRACE(rate);
        const VariablePackets v = MakeVariablePackets(20, false, 4);
        const std::string path = TempPath("huge-rate.caf");
        OSStatus status;
        auto file = CreateCaf(path, StreamFormat(rate, kAudioFormatMPEG4AAC, 2, 0, 1024, 0, 2, 0), &status);
        ASSERT_EQ(status, kPlatformNoErr);
        WriteVariable(*file, v, 0, 20);
        ASSERT_EQ(file->Close(), kPlatformNoErr);
        auto read = OpenCaf(path, &status);
        ASSERT_EQ(status, kPlatformNoErr);
        // Limiting the room must not change the rate that is stored.
        EXPECT_EQ(read->format.mSampleRate, rate);
        EXPECT_TRUE(ReadAll(*read) == v.packets);
    }
}

TEST(CafTableAhead, HeaderCountsValidFramesWithoutPrimingAndRemainder)
{
    CafPacketTable table;
    table.framesPerPacket = 1024;
    for (UInt32 size : {300u, 20000u, 7u})
        table.Append(size, 0);
    table.primingFrames = 2112;
    table.remainderFrames = 500;
    const std::vector<UInt8> body = table.Encode(0);
    // After the header the sizes 300, 20000 and 7 take two, three and one bytes.
    ASSERT_EQ(body.size(), kCafPacketTableHeaderSize + 2 + 3 + 1);
    EXPECT_EQ(GetBigEndian64(body.data()), 3u);
    // Three packets hold 3072 frames; without 2112 of priming and 500 of remainder, 460 are valid.
    EXPECT_EQ(GetBigEndian64(body.data() + 8), 3u * 1024 - 2112 - 500);
    EXPECT_EQ(GetBigEndian32(body.data() + 16), 2112u);
    EXPECT_EQ(GetBigEndian32(body.data() + 20), 500u);
    // Parsing the encoded body must give back what went in, so encoder and parser are checked
    // against each other as well as against the numbers.
    CafPacketTable parsed;
    ASSERT_EQ(CafParsePacketTable(body.data(), body.size(), 0, 1024, &parsed), kPlatformNoErr);
    EXPECT_EQ(parsed.primingFrames, 2112);
    EXPECT_EQ(parsed.remainderFrames, 500);
    EXPECT_EQ(parsed.validFrames, 3 * 1024 - 2112 - 500);
    // The offsets are running sums with one entry more than there are packets: packet i occupies
    // the bytes from offsets[i] to offsets[i + 1].
    EXPECT_EQ(parsed.offsets, (std::vector<UInt64>{0, 300, 20300, 20307}));
}

// A file closed without a packet holds one of silence, if our encoder makes
// packets of the size the file's format states; where it states another
// (a damaged file copied, say), it holds none, rather than a packet whose
// frames the table then misstates. A huge stated packet must not be made.
TEST(CafEmptyFile, GetsSilenceOnlyInPacketsOfItsOwnFormat)
{
    const AudioStreamBasicDescription alac = StreamFormat(44100, kAudioFormatALAC, 1, 0, 4096, 0, 2, 0);
    // Supplies the cookie for the cases below and shows that silence can be encoded for this
    // format at all; otherwise a count of 0 would prove nothing.
    SilentPacket silence;
    ASSERT_EQ(EncodeSilentPacket(alac, &silence), kPlatformNoErr);
    // Only the first row states the 4096 frames that the encoder puts into a packet. 12288 is
    // three times that, and the last row fixes the bytes but no frame count.
    const struct {
        const char* what;
        UInt32 bytesPerPacket, framesPerPacket;
        SInt64 packets;
    } cases[] = {
        {"the encoder's packets", 0, 4096, 1},
        {"three times the frames", 0, 12288, 0},
        {"a billion frames", 0, 1056968704, 0},
        {"constant bytes, no frame count", 12032, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AudioStreamBasicDescription format = alac;
        format.mBytesPerPacket = c.bytesPerPacket;
        format.mFramesPerPacket = c.framesPerPacket;
        const std::string path = TempPath("empty.caf");
        OSStatus status;
        auto file = CreateCaf(path, format, &status);
        ASSERT_EQ(status, kPlatformNoErr);
        // All cases get the same valid cookie, so the stated packet size is the only thing that
        // differs.
        ASSERT_EQ(file->SetMagicCookie(silence.cookie.data(), UInt32(silence.cookie.size())), kPlatformNoErr);
        ASSERT_EQ(file->Close(), kPlatformNoErr);
        auto read = OpenCaf(path, &status);
        ASSERT_EQ(status, kPlatformNoErr);
        EXPECT_EQ(SInt64(ReadAll(*read).size()), c.packets);
        AudioFilePacketTableInfo table{};
        // The property may be unavailable, as for a format without a table. Where there is one it
        // must state no valid frames, so the silent packet does not count as recorded audio.
        if (read->PacketTableInfo(&table) == kPlatformNoErr) {
            EXPECT_EQ(table.mNumberValidFrames, 0);
        }
    }
}

// ---------------------------------------------------------- magic cookies

TEST(CafMagicCookie, BeforeAndAfterPacketsEndsAsOneCookie)
{
    const AudioStreamBasicDescription aac = StreamFormat(44100, kAudioFormatMPEG4AAC, 2, 0, 1024, 0, 2, 0);
    const AudioStreamBasicDescription pcm = PcmFormat(kPcmVariants[1], 44100, 2);
    // A cookie that fits stays ahead of the table; one that outgrows its place moves behind the
    // data, and the old place becomes a free chunk. The 1012 bytes with their 12-byte chunk header
    // make 1024 and leave no free chunk over. In each layout "kuki" occurs once.
    const struct {
        const char* what;
        AudioStreamBasicDescription format;
        size_t before, after;  // cookie sizes set before and after the packets (0: none)
        const char* layout;    // chunks of the closed file
    } cases[] = {
        {"small, before", aac, 40, 0, "desc kuki free pakt data"},
        {"large, before", aac, 5000, 0, "desc kuki pakt data"},
        {"small before, final after", aac, 40, 48, "desc kuki free pakt data"},
        {"none before, final after", aac, 0, 60, "desc kuki free pakt data"},
        {"exactly filling the room", aac, 40, 1012, "desc kuki pakt data"},
        {"small before, large after", aac, 40, 3000, "desc free pakt data kuki"},
        {"large before, larger after", aac, 5000, 5001, "desc free pakt data kuki"},
        {"linear PCM, before", pcm, 16, 0, "desc kuki data"},
        {"linear PCM, after", pcm, 0, 16, "desc data kuki"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = TempPath("cookie.caf");
        // Different seeds give the two cookies different content, so reading back the earlier one
        // would be noticed even at a similar size.
        const Bytes before = RandomBytes(c.before, 1), after = RandomBytes(c.after, 2);
        const bool variable = c.format.mBytesPerPacket == 0;
        const VariablePackets v = MakeVariablePackets(50, false, 3);
        Bytes pcmData;
        OSStatus status;
        auto file = CreateCaf(path, c.format, &status);
        ASSERT_EQ(status, kPlatformNoErr);
        if (c.before) {
            ASSERT_EQ(file->SetMagicCookie(before.data(), UInt32(before.size())), kPlatformNoErr);
        }
        if (variable)
            WriteVariable(*file, v);
        else
            pcmData = WritePcm(*file, 50, 4);
        if (c.after) {
            ASSERT_EQ(file->SetMagicCookie(after.data(), UInt32(after.size())), kPlatformNoErr);
        }
        // The cookie set last is the one that counts, both in the open file and after it is read
        // back.
        const Bytes& last = c.after ? after : before;
        EXPECT_EQ(file->MagicCookie(), last);
        ASSERT_EQ(file->Close(), kPlatformNoErr);
        file.reset();

        const Bytes bytes = ReadFile(path);
        EXPECT_EQ(ChunkTypes(bytes), c.layout);
        auto read = OpenCaf(path, &status);
        ASSERT_EQ(status, kPlatformNoErr);
        EXPECT_EQ(read->MagicCookie(), last);
        if (variable) {
            EXPECT_TRUE(ReadAll(*read) == v.packets);
        } else
            EXPECT_EQ(Concatenate(ReadAll(*read)), pcmData);
    }
}

TEST(CafMagicCookie, CanBeClearedAndIsCapped)
{
    const AudioStreamBasicDescription aac = StreamFormat(44100, kAudioFormatMPEG4AAC, 2, 0, 1024, 0, 2, 0);
    const std::string path = TempPath("cleared.caf");
    OSStatus status;
    auto file = CreateCaf(path, aac, &status);
    ASSERT_EQ(status, kPlatformNoErr);
    const Bytes cookie = RandomBytes(30, 1);
    ASSERT_EQ(file->SetMagicCookie(cookie.data(), 30), kPlatformNoErr);
    // One byte more than 1 MiB, the most a cookie may have.
    const Bytes huge((1u << 20) + 1);
    EXPECT_EQ(file->SetMagicCookie(huge.data(), UInt32(huge.size())), kPlatformParamErr);
    // A null pointer is refused with a size of 4 but accepted with 0, where it clears the cookie.
    EXPECT_EQ(file->SetMagicCookie(nullptr, 4), kPlatformParamErr);
    // The two refused calls must not have touched the cookie set before.
    EXPECT_EQ(file->MagicCookie(), cookie);
    ASSERT_EQ(file->SetMagicCookie(nullptr, 0), kPlatformNoErr);
    ASSERT_EQ(file->Close(), kPlatformNoErr);
    file.reset();
    // After clearing, no cookie chunk of any size may remain; its place is part of the free chunk.
    EXPECT_EQ(ChunkTypes(ReadFile(path)), "desc free pakt data");
    auto read = OpenCaf(path, &status);
    ASSERT_EQ(status, kPlatformNoErr);
    EXPECT_TRUE(read->MagicCookie().empty());
    EXPECT_EQ(ReadAll(*read).size(), 0u);
}

// --------------------------------------------- files of ffmpeg and sox

struct ForeignFile {
    const char* name;
    // Used as a printf format, so it must contain exactly one %s, for the quoted path, and no
    // other percent sign.
    const char* command;  // makes %s
    UInt32 channels;
    Float64 rate;
    // Has to agree with flags and bits, because the samples we read are compared byte for byte
    // with ffmpeg's raw output in this format.
    const char* rawFormat;  // how ffmpeg decodes the same samples
    UInt32 flags, bits;
};

const ForeignFile kForeignPcm[] = {
    {"ffmpeg_s16le", "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=1 -c:a pcm_s16le %s",
     1, 44100, "s16le", kSigned | kPacked, 16},
    {"ffmpeg_s16be_stereo",
     "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=0.5 -ac 2 -c:a pcm_s16be %s", 2, 44100,
     "s16be", kSigned | kPacked | kBig, 16},
    {"ffmpeg_s24le_48k",
     "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=1000:duration=0.5:sample_rate=48000 -c:a pcm_s24le %s",
     1, 48000, "s24le", kSigned | kPacked, 24},
    {"ffmpeg_f32be", "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=0.3 -c:a pcm_f32be %s",
     1, 44100, "f32be", kFloat | kPacked | kBig, 32},
    {"ffmpeg_f64le_6ch",
     "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=0.3 -ac 6 -c:a pcm_f64le %s", 6, 44100,
     "f64le", kFloat | kPacked, 64},
    {"ffmpeg_s8", "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=0.3 -c:a pcm_s8 %s", 1,
     44100, "s8", kSigned | kPacked, 8},
    {"sox_default", "sox -n %s synth 1 sine 440", 1, 48000, "s32be", kSigned | kPacked | kBig, 32},
    {"sox_16bit_stereo", "sox -D -n -b 16 -e signed-integer -c 2 -r 22050 %s synth 0.5 sine 440", 2, 22050, "s16be",
     kSigned | kPacked | kBig, 16},
    {"sox_float", "sox -n -b 32 -e floating-point -r 8000 %s synth 0.5 sine 300", 1, 8000, "f32be",
     kFloat | kPacked | kBig, 32},
    {"sox_8bit", "sox -D -n -b 8 -e signed-integer %s synth 0.2 sine 440", 1, 48000, "s8", kSigned | kPacked, 8},
};

// Names the file in GoogleTest's messages, as for the PCM variants.
void PrintTo(const ForeignFile& f, std::ostream* os) { *os << f.name; }

class CafForeignPcm : public testing::TestWithParam<ForeignFile> {};

TEST_P(CafForeignPcm, ReadWithTheRightFormatAndSamples)
{
    const ForeignFile& f = GetParam();
    const std::string path = TempPath(std::string(f.name) + ".caf");
    char command[512];
    // The path gets its single quotes here and not in the table. The result must fit into 512
    // characters, or the command would be cut short.
    std::snprintf(command, sizeof command, f.command, ("'" + path + "'").c_str());
    int rc = 0;
    Shell(command, &rc);
    ASSERT_EQ(rc, 0) << command;

    OSStatus status;
    auto file = OpenCaf(path, &status);
    ASSERT_EQ(status, kPlatformNoErr);
    // One frame is one packet: 3 bytes for 24-bit mono, 48 for six channels of 64 bits.
    const UInt32 frameBytes = f.bits / 8 * f.channels;
    ExpectSameFormat(file->format, StreamFormat(f.rate, kAudioFormatLinearPCM, f.flags, frameBytes, 1, frameBytes,
                                                f.channels, f.bits));
    const Bytes samples = Concatenate(ReadAll(*file, 1000));
    // Two empty results would compare as equal, so there must be samples before the comparison
    // means anything.
    EXPECT_FALSE(samples.empty());
    EXPECT_TRUE(samples == FfmpegDecode(path, f.rawFormat)) << "samples differ from ffmpeg's decoding";
    // ffprobe counts frames, so the bytes read are divided by the frame size before comparing.
    EXPECT_EQ(std::to_string(samples.size() / frameBytes), Probe(path)["duration_ts"]);
}

INSTANTIATE_TEST_SUITE_P(Files, CafForeignPcm, testing::ValuesIn(kForeignPcm),
                         [](const testing::TestParamInfo<ForeignFile>& test) { return std::string(test.param.name); });

// ffmpeg's ALAC in CAF, read by us, written again by us with the cookie set
// at different moments, and decoded by ffmpeg to the same samples.
TEST(CafAlac, FfmpegFileReadsAndOurCopyDecodesIdentically)
{
    const std::string source = TempPath("ffmpeg_alac.caf");
    int rc = 0;
    Shell(std::string(kFfmpeg) + "-f lavfi -i sine=frequency=440:duration=1.3 -ac 2 -c:a alac '" + source + "'", &rc);
    ASSERT_EQ(rc, 0);

    OSStatus status;
    auto in = OpenCaf(source, &status);
    ASSERT_EQ(status, kPlatformNoErr);
    // This checks our reading of another program's file; 0 bytes per packet means that the sizes
    // vary and come from the table.
    EXPECT_EQ(in->format.mFormatID, kAudioFormatALAC);
    EXPECT_EQ(in->format.mFramesPerPacket, 4096u);
    EXPECT_EQ(in->format.mBytesPerPacket, 0u);
    EXPECT_EQ(in->format.mChannelsPerFrame, 2u);
    const Bytes cookie = in->MagicCookie();
    EXPECT_FALSE(cookie.empty());
    const std::vector<Packet> packets = ReadAll(*in);
    EXPECT_EQ(std::to_string(packets.size()), Probe(source)["nb_read_packets"]);
    // Decoded once from the original; the three copies below must all decode to these bytes.
    const Bytes reference = FfmpegDecode(source, "s16le");
    ASSERT_FALSE(reference.empty());

    // The packets read are laid back to back again, with the running size of data as each offset,
    // so that WriteVariable can write them like made-up ones.
    VariablePackets v;
    for (const Packet& p : packets) {
        v.descriptions.push_back({SInt64(v.data.size()), 0, UInt32(p.bytes.size())});
        v.data.insert(v.data.end(), p.bytes.begin(), p.bytes.end());
    }
    v.packets = packets;
    for (const char* when : {"before", "between", "after"}) {
        SCOPED_TRACE(when);
        const std::string copy = TempPath(std::string("alac_") + when + ".caf");
        auto out = CreateCaf(copy, in->format, &status);
        ASSERT_EQ(status, kPlatformNoErr);
        // The middle is a packet boundary, and the second write has to continue at exactly this
        // index.
        const SInt64 half = SInt64(packets.size() / 2);
        if (!std::strcmp(when, "before")) {
            ASSERT_EQ(out->SetMagicCookie(cookie.data(), UInt32(cookie.size())), kPlatformNoErr);
        }
        WriteVariable(*out, v, 0, half);
        // By now packets are in the file, so the cookie has to go into room kept for it or behind
        // the data.
        if (!std::strcmp(when, "between")) {
            ASSERT_EQ(out->SetMagicCookie(cookie.data(), UInt32(cookie.size())), kPlatformNoErr);
        }
        WriteVariable(*out, v, half);
        if (!std::strcmp(when, "after")) {
            ASSERT_EQ(out->SetMagicCookie(cookie.data(), UInt32(cookie.size())), kPlatformNoErr);
        }
        ASSERT_EQ(out->Close(), kPlatformNoErr);
        out.reset();

        auto probe = Probe(copy);
        EXPECT_EQ(probe["codec_name"], "alac");
        EXPECT_EQ(probe["channels"], "2");
        EXPECT_EQ(probe["sample_rate"], "44100");
        EXPECT_EQ(probe["nb_read_packets"], std::to_string(packets.size()));
        // Equal packets alone are not enough: with a wrong or misplaced cookie the decoder could
        // not get the same samples.
        EXPECT_TRUE(FfmpegDecode(copy, "s16le") == reference) << "our copy decodes differently";
    }
}

TEST(CafAac, PacketsFromAnM4aWrittenByUsDecodeInFfmpeg)
{
    const std::string m4a = TempPath("source.m4a");
    int rc = 0;
    Shell(std::string(kFfmpeg) + "-f lavfi -i sine=frequency=440:duration=1 -ac 2 -c:a aac -b:a 96k '" + m4a + "'",
          &rc);
    ASSERT_EQ(rc, 0);

    ReferenceStream stream;
    ASSERT_TRUE(ReferenceDemux(m4a, &stream));
    // The cookie as our encoder gives it to the recorder.
    Bytes cookie;
    // An m4a holds the decoder configuration as ffmpeg's extradata, which is not the form the CAF
    // writer is given, hence the conversion.
    ASSERT_EQ(MagicCookieFromExtradata(kAudioFormatMPEG4AAC, stream.extradata.data(), stream.extradata.size(), &cookie),
              kPlatformNoErr);
    ASSERT_FALSE(cookie.empty());
    const int rate = stream.sampleRate;
    const int channels = stream.channels;
    VariablePackets v;
    for (const Bytes& packet : stream.packets) {
        v.descriptions.push_back({SInt64(v.data.size()), 0, UInt32(packet.size())});
        v.data.insert(v.data.end(), packet.begin(), packet.end());
        v.packets.push_back({packet, 0});
    }
    // One second at 44100 Hz is about 43 packets of 1024 frames, so 40 is a lower limit that a
    // complete demux passes.
    ASSERT_GT(v.packets.size(), 40u);

    const std::string caf = TempPath("ours_aac.caf");
    OSStatus status;
    auto out = CreateCaf(caf, StreamFormat(rate, kAudioFormatMPEG4AAC, 2, 0, 1024, 0, UInt32(channels), 0), &status);
    ASSERT_EQ(status, kPlatformNoErr);
    ASSERT_EQ(out->SetMagicCookie(cookie.data(), UInt32(cookie.size())), kPlatformNoErr);
    WriteVariable(*out, v);
    ASSERT_EQ(out->Close(), kPlatformNoErr);
    out.reset();

    auto probe = Probe(caf);
    EXPECT_EQ(probe["codec_name"], "aac");
    EXPECT_EQ(probe["sample_rate"], std::to_string(rate));
    EXPECT_EQ(probe["channels"], std::to_string(channels));
    EXPECT_EQ(probe["nb_read_packets"], std::to_string(v.packets.size()));
    // Every packet decodes to its 1024 frames; the m4a's decoding is the
    // same audio with its priming frames skipped and its end trimmed.
    const Bytes ours = FfmpegDecode(caf, "s16le");
    const Bytes theirs = FfmpegDecode(m4a, "s16le");
    const size_t frameBytes = 2 * size_t(channels);
    EXPECT_EQ(ours.size(), v.packets.size() * 1024 * frameBytes);
    // An empty decoding would be found at once at position 0, so it is ruled out first.
    ASSERT_GT(theirs.size(), 0u);
    ASSERT_LE(theirs.size(), ours.size());
    bool found = false;
    // Slides over our decoding one whole frame at a time, since a match in the middle of a frame
    // would swap channels. The condition keeps the compared range inside ours.
    for (size_t skip = 0; skip + theirs.size() <= ours.size() && !found; skip += frameBytes)
        found = std::equal(theirs.begin(), theirs.end(), ours.begin() + std::ptrdiff_t(skip));
    EXPECT_TRUE(found) << "ffmpeg's decoding of our file does not contain the m4a's audio";

    auto read = OpenCaf(caf, &status);
    ASSERT_EQ(status, kPlatformNoErr);
    EXPECT_EQ(read->MagicCookie(), cookie);
    EXPECT_TRUE(ReadAll(*read) == v.packets);
}

// ------------------------------------------------- killed recordings

struct KillCase {
    const char* what;
    AudioStreamBasicDescription format;
};

// A child process writes packets, reports how many, and is killed before
// it closes the file.
TEST(CafKilledRecording, EveryWrittenPacketSurvives)
{
    // Linear PCM and the constant-size packets can be counted from the length of the data, while
    // the last format depends on its packet table being on disk.
    const KillCase cases[] = {
        {"16-bit stereo", PcmFormat(kPcmVariants[1], 44100, 2)},
        {"24-bit big-endian 6 channels", PcmFormat(kPcmVariants[4], 48000, 6)},
        {"constant-size encoded packets", StreamFormat(44100, kAudioFormatIMA4, 0, 68, 64, 0, 2, 0)},
        {"variable-size encoded packets", StreamFormat(44100, kAudioFormatMPEG4AAC, 2, 0, 1024, 0, 2, 0)},
    };
    for (const KillCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = TempPath("killed.caf");
        // Formats with variable sizes get packets of 300 bytes each, so that one way of computing
        // offsets serves all four cases.
        const UInt32 packetBytes = c.format.mBytesPerPacket ? c.format.mBytesPerPacket : 300;
        // 9 calls with 512 packets make 4608 packets.
        const UInt32 perCall = 512, calls = 9;
        const Bytes data = RandomBytes(size_t(packetBytes) * perCall * calls, 77);
        // The pipe tells the parent when all writes have returned; killing the child earlier would
        // make the expected content uncertain.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child leaves by _exit in each failure, with a different number for each step, so
        // that it runs neither the rest of the tests nor the destructors it inherited.
        if (child == 0) {
            close(ready[0]);
            const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
            std::unique_ptr<AudioFileObject> file;
            if (fd < 0 || CafCreate(fd, c.format, &file) != kPlatformNoErr)
                _exit(2);
            const UInt8 cookie[] = {1, 2, 3, 4, 5};
            if (file->SetMagicCookie(cookie, sizeof cookie) != kPlatformNoErr)
                _exit(3);
            std::vector<AudioStreamPacketDescription> d(perCall);
            // Offsets count from the start of one call's buffer, so the same descriptions are
            // passed again in all nine calls.
            for (UInt32 i = 0; i < perCall; ++i)
                d[i] = {SInt64(i) * packetBytes, 0, packetBytes};
            for (UInt32 call = 0; call < calls; ++call) {
                UInt32 count = perCall;
                if (file->WritePackets(SInt64(call) * perCall, &count,
                                       data.data() + size_t(call) * perCall * packetBytes, perCall * packetBytes,
                                       d.data()) != kPlatformNoErr)
                    _exit(4);
            }
            // One byte is sent after the last write has succeeded. The child then waits to be
            // killed while the file object is still open, so neither Close nor a destructor runs.
            const char done = 'w';
            if (write(ready[1], &done, 1) != 1)
                _exit(5);
            for (;;)
                pause();
        }
        // The parent must give up its own copy of the write end. Otherwise its read would wait
        // forever if the child stopped without reporting.
        close(ready[1]);
        char done = 0;
        // False when the child ended early: the pipe is then closed and read returns 0.
        const bool reported = read(ready[0], &done, 1) == 1;
        close(ready[0]);
        // SIGKILL cannot be caught, so the child gets no chance to tidy up the file.
        kill(child, SIGKILL);
        int wstatus = 0;
        waitpid(child, &wstatus, 0);
        // Checked after waitpid, so a child is not left running when the test stops here, and its
        // exit number can be shown.
        ASSERT_TRUE(reported) << "the writer stopped with status " << WEXITSTATUS(wstatus);
        ASSERT_TRUE(WIFSIGNALED(wstatus));

        OSStatus status;
        auto file = OpenCaf(path, &status);
        ASSERT_EQ(status, kPlatformNoErr);
        const std::vector<Packet> packets = ReadAll(*file);
        // Compares the bytes whatever the packet size, so it covers all four formats; the packet
        // count is checked separately where sizes vary.
        EXPECT_EQ(Concatenate(packets), data);
        if (c.format.mBytesPerPacket == 0) {
            EXPECT_EQ(packets.size(), size_t(perCall) * calls);
        }
        // The cookie was set before the packets and must be on disk without a close as well.
        EXPECT_EQ(file->MagicCookie(), Bytes({1, 2, 3, 4, 5}));
        if (c.format.mFormatID == kAudioFormatLinearPCM) {
            EXPECT_EQ(Probe(path)["duration_ts"], std::to_string(perCall * calls));
            // Picks the ffmpeg format name by bit depth: row 1 for the 16-bit case, row 4 for the
            // 24-bit one.
            EXPECT_TRUE(FfmpegDecode(path, kPcmVariants[c.format.mBitsPerChannel == 16 ? 1 : 4].name) == data);
        }
    }
}

// A file size limit makes writes fail with EFBIG: reported as a full disk,
// and the packets written before remain readable after Close.
TEST(CafWriteErrors, FileSizeLimitIsDiskFull)
{
    const std::string path = TempPath("limited.caf");
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        // The default action of SIGXFSZ ends the process; ignored, it lets the write fail with
        // EFBIG instead.
        signal(SIGXFSZ, SIG_IGN);
        // Set in the child because it holds for a whole process and would otherwise limit the
        // tests that follow.
        const rlimit limit = {100000, 100000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(2);
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        std::unique_ptr<AudioFileObject> file;
        if (fd < 0 || CafCreate(fd, PcmFormat(kPcmVariants[1], 44100, 2), &file) != kPlatformNoErr)
            _exit(3);
        // 1000 packets of 4 bytes, so the limit of 100000 bytes is reached after about 25 calls.
        const Bytes data(4000, 7);
        SInt64 written = 0;
        OSStatus status = kPlatformNoErr;
        // The second condition ends the loop if the limit should have no effect.
        while (status == kPlatformNoErr && written < 1000000) {
            UInt32 count = 1000;
            status = file->WritePackets(written, &count, data.data(), UInt32(data.size()), nullptr);
            // count is added after the failing call too, so packets that this call still stored
            // are included. The total is compared with the packets read back.
            written += count;
        }
        const OSStatus closed = file->Close();
        // Sent together in one write, so the parent gets either all three or a size it can
        // recognise as wrong.
        const SInt64 values[] = {SInt64(status), SInt64(closed), written};
        _exit(write(report[1], values, sizeof values) == sizeof values ? 0 : 4);
    }
    close(report[1]);
    SInt64 values[3] = {};
    const ssize_t got = read(report[0], values, sizeof values);
    close(report[0]);
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    ASSERT_EQ(got, ssize_t(sizeof values));
    EXPECT_EQ(values[0], kPlatformDiskFull);
    // The full disk is reported by the write; Close must still succeed, so the file ends in a
    // state that can be read.
    EXPECT_EQ(values[1], kPlatformNoErr);
    OSStatus status;
    auto file = OpenCaf(path, &status);
    ASSERT_EQ(status, kPlatformNoErr);
    // Neither more nor fewer packets may be in the file than the writer reported as written.
    EXPECT_EQ(SInt64(ReadAll(*file).size()), values[2]);
    EXPECT_GT(values[2], 0);
}

// ------------------------------------------------------- damaged input

std::vector<std::pair<std::string, Bytes>> Fixtures()
{
    // Gives five files with names: three of ours, covering constant sizes, variable sizes and
    // variable frames, then one each from ffmpeg and sox. They are built anew on each call.
    std::vector<std::pair<std::string, Bytes>> fixtures;
    OSStatus status;
    {
        // Three channels of 16 bits make packets of 6 bytes, so the 20 packets are 120 bytes of
        // audio.
        auto file = CreateCaf(TempPath("fixture_pcm.caf"), PcmFormat(kPcmVariants[1], 8000, 3), &status);
        EXPECT_EQ(status, kPlatformNoErr);
        WritePcm(*file, 20, 1);
        const UInt8 cookie[] = {9, 8, 7};
        // Set after the packets, so this fixture also has a chunk that comes behind the data.
        file->SetMagicCookie(cookie, sizeof cookie);
        file->Close();
    }
    fixtures.emplace_back("pcm", ReadFile(TempPath("fixture_pcm.caf")));
    const struct {
        const char* name;
        AudioStreamBasicDescription format;
        bool frames;
    } variable[] = {
        {"sizes", StreamFormat(44100, kAudioFormatMPEG4AAC, 2, 0, 1024, 0, 2, 0), false},
        {"frames", StreamFormat(48000, kAudioFormatOpus, 0, 0, 0, 0, 1, 0), true},
    };
    for (const auto& f : variable) {
        const std::string path = TempPath(std::string("fixture_") + f.name + ".caf");
        auto file = CreateCaf(path, f.format, &status);
        EXPECT_EQ(status, kPlatformNoErr);
        VariablePackets v = MakeVariablePackets(12, f.frames, 2);
        // The offsets stay as they were, so gaps appear in the source buffer; the writer stores
        // the shortened packets back to back.
        for (auto& d : v.descriptions)  // small packets keep the fixture small
            d.mDataByteSize = std::min<UInt32>(d.mDataByteSize, 40);
        const UInt8 cookie[] = {1, 2, 3, 4, 5, 6};
        file->SetMagicCookie(cookie, sizeof cookie);
        UInt32 count = 12;
        EXPECT_EQ(file->WritePackets(0, &count, v.data.data(), UInt32(v.data.size()), v.descriptions.data()),
                  kPlatformNoErr);
        file->Close();
        Bytes bytes = ReadFile(path);
        // Drop the free room so that every byte of the fixture matters.
        const auto chunks = ListChunks(bytes);
        const Chunk* room = FindChunk(chunks, "free");
        // Takes out the 12 header bytes and the body. The chunks after it simply move up, as a
        // reader finds them by walking over the sizes.
        if (room)
            bytes.erase(bytes.begin() + std::ptrdiff_t(room->headerOffset),
                        bytes.begin() + std::ptrdiff_t(room->headerOffset + 12) + room->size);
        fixtures.emplace_back(f.name, bytes);
    }
    int rc = 0;
    const std::string alac = TempPath("fixture_alac.caf");
    Shell(std::string(kFfmpeg) + "-f lavfi -i sine=frequency=440:duration=0.2:sample_rate=8000 -c:a alac '" + alac +
              "'",
          &rc);
    EXPECT_EQ(rc, 0);
    fixtures.emplace_back("ffmpeg_alac", ReadFile(alac));
    const std::string sox = TempPath("fixture_sox.caf");
    Shell("sox -n -r 8000 -b 16 '" + sox + "' synth 0.01 sine 440", &rc);
    EXPECT_EQ(rc, 0);
    fixtures.emplace_back("sox", ReadFile(sox));
    return fixtures;
}

// Opens bytes and reads every packet: a status or a clean read, never a
// crash; returns the status and the packets.
OSStatus TryRead(const Bytes& bytes, std::vector<Packet>* packets = nullptr)
{
    // Goes through memory because the damage tests call this for thousands of variants. OpenFd
    // takes over the descriptor, so it is not closed here.
    const int fd = MemoryFile(bytes);
    EXPECT_GE(fd, 0);
    OSStatus status;
    auto file = OpenFd(fd, &status);
    if (status != kPlatformNoErr) {
        // Damage may be reported in these three ways only; an I/O error, for example, would count
        // as a failure. The caller's packets are left alone when the file does not open.
        EXPECT_TRUE(status == kPlatformBadFileData || status == kPlatformNotAudioFile ||
                    status == kPlatformUnsupportedDataFormat)
            << "status " << status;
        return status;
    }
    // ReadAll also expects each read to succeed, so a file that opens must be readable to its end.
    std::vector<Packet> read = ReadAll(*file);
    if (packets)
        *packets = std::move(read);
    file->MagicCookie();
    EXPECT_EQ(file->Close(), kPlatformNoErr);
    return status;
}

TEST(CafDamaged, EveryTruncationIsAStatusOrAPrefixOfThePackets)
{
    for (const auto& fixture : Fixtures()) {
        SCOPED_TRACE(fixture.first);
        const Bytes& whole = fixture.second;
        ASSERT_GT(whole.size(), 100u);
        std::vector<Packet> all;
        // The undamaged file gives the packets that all shorter versions are measured against.
        ASSERT_EQ(TryRead(whole, &all), kPlatformNoErr);
        ASSERT_FALSE(all.empty());
        const auto chunks = ListChunks(whole);
        const Chunk* data = FindChunk(chunks, "data");
        ASSERT_NE(data, nullptr);
        // The audio begins 16 bytes after the start of the chunk: 12 of header and a 4-byte edit
        // count.
        const size_t dataStart = data->headerOffset + 16;
        for (size_t length = 0; length < whole.size(); ++length) {
            std::vector<Packet> packets;
            const OSStatus status = TryRead(Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(length)), &packets);
            // Below 8 bytes the file header is incomplete, so it cannot be recognised as CAF at
            // all.
            if (length < 8) {
                EXPECT_EQ(status, kPlatformNotAudioFile) << length;
            }
            if (status != kPlatformNoErr)
                continue;
            ASSERT_LE(packets.size(), all.size()) << length;
            // Fewer packets are allowed, changed ones are not. The size check before it keeps
            // std::equal from running past the end of all.
            EXPECT_TRUE(std::equal(packets.begin(), packets.end(), all.begin())) << length;
            // Cut inside the data of constant-size packets: every whole packet
            // before the cut is still there.
            if (fixture.first == "pcm" || fixture.first == "sox") {
                const size_t packetBytes = all[0].bytes.size();
                if (length >= dataStart) {
                    // With packets of 6 bytes, a cut 15 bytes into the audio leaves two. The
                    // minimum covers cuts in a chunk after the data, where all packets are still
                    // there.
                    EXPECT_EQ(packets.size(), std::min(all.size(), (length - dataStart) / packetBytes)) << length;
                }
            }
        }
    }
}

TEST(CafDamaged, BitFlipsAndOddChunkSizesNeverCrash)
{
    for (const auto& fixture : Fixtures()) {
        SCOPED_TRACE(fixture.first);
        const Bytes& whole = fixture.second;
        const auto chunks = ListChunks(whole);
        // Everything but the bulk of the audio data: headers, cookie, table.
        std::vector<size_t> offsets;
        for (size_t i = 0; i < whole.size(); ++i) {
            const Chunk* data = FindChunk(chunks, "data");
            // Left out is the middle of the audio, where a flipped bit changes sound and no
            // structure. The first 8 bytes of audio after the edit count and the last 8 bytes of
            // the chunk are still damaged.
            const bool inAudio = data && i >= data->headerOffset + 24 &&
                                 i < data->headerOffset + 12 + size_t(std::max<SInt64>(data->size, 0)) - 8;
            if (!inAudio)
                offsets.push_back(i);
        }
        for (size_t at : offsets)
            for (int bit = 0; bit < 8; ++bit) {
                Bytes damaged = whole;
                // One bit is flipped in a fresh copy each time, so failures do not build on one
                // another.
                damaged[at] ^= UInt8(1 << bit);
                TryRead(damaged);
            }
        // Values around the 4-byte edit count, the 24-byte table header and the 32-byte
        // description, around the file's own length, just past what 32 bits hold, and at the ends
        // of the signed and unsigned 64-bit ranges. Read as signed, the last three are negative.
        const UInt64 sizes[] = {0,
                                1,
                                3,
                                4,
                                23,
                                24,
                                31,
                                32,
                                whole.size(),
                                whole.size() + 1,
                                1u << 31,
                                (1ull << 32) + 7,
                                0x7FFFFFFFFFFFFFFFull,
                                ~0ull,
                                ~1ull,
                                0x8000000000000000ull};
        for (const Chunk& c : chunks)
            for (UInt64 size : sizes) {
                Bytes damaged = whole;
                // The size field follows the four characters of the type. The body stays as it is,
                // so the size and the content contradict each other.
                Put64(damaged, c.headerOffset + 4, size);
                TryRead(damaged);
            }
    }
}

// A small file built field by field, to damage one thing at a time.
Bytes BuildCaf(const Bytes& desc, const Bytes& pakt, const Bytes& data, bool paktFirst = true, const Bytes& kuki = {})
{
    Bytes file = {'c', 'a', 'f', 'f', 0, 1, 0, 0};
    // Appends type, size and body. The 8 bytes for the size are made first because Put64 writes
    // into bytes that exist. The size stated is the true one, so any damage comes from the bodies
    // or is added later.
    auto chunk = [&file](const char* type, const Bytes& body) {
        file.insert(file.end(), type, type + 4);
        const size_t at = file.size();
        file.resize(file.size() + 8);
        Put64(file, at, body.size());
        file.insert(file.end(), body.begin(), body.end());
    };
    chunk("desc", desc);
    // An empty cookie or table means that the chunk is left out, not that an empty one is written.
    if (!kuki.empty())
        chunk("kuki", kuki);
    if (paktFirst && !pakt.empty())
        chunk("pakt", pakt);
    chunk("data", data);
    // A table may come before or after the data; this places it last.
    if (!paktFirst && !pakt.empty())
        chunk("pakt", pakt);
    return file;
}

Bytes AacDesc(UInt32 channels = 2)
{
    // The 32 bytes hold the rate in 8 and then six 4-byte fields: format at 8, flags at 12, bytes
    // per packet at 16, frames per packet at 20, channels at 24, bits at 28. Tests change single
    // fields by these offsets.
    Bytes d(32);
    Put64(d, 0, 0x40E5888000000000ull);  // 44100.0
    Put32(d, 8, kAudioFormatMPEG4AAC);
    Put32(d, 12, 2);
    Put32(d, 16, 0);
    Put32(d, 20, 1024);
    Put32(d, 24, channels);
    Put32(d, 28, 0);
    return d;
}

Bytes PacketTable(SInt64 packets, const Bytes& entries)
{
    // The 24-byte header is the packet count, the valid frames, and zeros for priming and
    // remainder. The entries are taken as raw bytes, so a test can pass malformed ones or a count
    // that does not match them.
    Bytes t(24);
    Put64(t, 0, UInt64(packets));
    Put64(t, 8, UInt64(packets) * 1024);
    t.insert(t.end(), entries.begin(), entries.end());
    return t;
}

TEST(CafDamaged, BrokenTablesCookiesAndDescriptionsAreRefused)
{
    // The first four bytes are the edit count. The ten after them are the audio, which the sizes
    // 3, 4 and 3 of the good table use up exactly.
    const Bytes data = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const Bytes goodTable = PacketTable(3, {3, 4, 3});
    std::vector<Packet> packets;
    ASSERT_EQ(TryRead(BuildCaf(AacDesc(), goodTable, data), &packets), kPlatformNoErr);
    ASSERT_EQ(packets.size(), 3u);
    // Packets 0 and 1 take 1 to 7, so the third is 8, 9, 10.
    EXPECT_EQ(packets[2].bytes, Bytes({8, 9, 10}));
    ASSERT_EQ(TryRead(BuildCaf(AacDesc(), goodTable, data, false), &packets), kPlatformNoErr);
    EXPECT_EQ(packets.size(), 3u);

    Bytes nanRate = AacDesc();
    // The bit pattern of a quiet NaN. It compares false with any number, so a plain test for a
    // rate of at most 0 would let it pass.
    Put64(nanRate, 0, 0x7FF8000000000000ull);
    Bytes zeroRate = AacDesc();
    Put64(zeroRate, 0, 0);
    // Turns the description into mono linear PCM with 2 bytes and one frame in a packet, but 17
    // bits in a sample, one more than those bytes hold.
    Bytes pcm8in2 = AacDesc(1);
    Put32(pcm8in2, 8, kAudioFormatLinearPCM);
    Put32(pcm8in2, 16, 2);
    Put32(pcm8in2, 20, 1);
    Put32(pcm8in2, 28, 17);
    // Ten bytes that all announce a further one, then an eleventh. The limit is ten, since ten
    // groups of 7 bits already exceed 64 bits.
    const Bytes overlong = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
    // Has the permitted ten bytes, but they carry 70 set bits, six more than a 64-bit number can
    // hold.
    const Bytes overflowing = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
    // The first byte contributes 16, shifted up by four groups of 7 bits: 16 times 2 to the 28th
    // is 2 to the 32nd, one more than the largest UInt32.
    const Bytes over32bits = {0x90, 0x80, 0x80, 0x80, 0x00};

    const Bytes withData = BuildCaf(AacDesc(), goodTable, data);
    // The data chunk is the last one here, so taking its 12 header bytes and its body off the end
    // removes exactly that chunk.
    const Bytes withoutData(withData.begin(), withData.end() - 12 - SInt64(data.size()));
    Bytes twoDescriptions = withData;
    // The 44 bytes from offset 8 are the description chunk, 12 of header and 32 of body. The copy
    // goes right in front of the original.
    twoDescriptions.insert(twoDescriptions.begin() + 8, withData.begin() + 8, withData.begin() + 8 + 44);
    Bytes twoData = withData;
    // Appends a second, identical data chunk, so the repetition itself is the only thing wrong.
    twoData.insert(twoData.end(), withData.end() - 12 - SInt64(data.size()), withData.end());

    const struct {
        const char* what;
        Bytes file;
        OSStatus expected;
    } cases[] = {
        {"empty file", {}, kPlatformNotAudioFile},
        {"another file type", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, kPlatformNotAudioFile},
        {"header only", {'c', 'a', 'f', 'f', 0, 1, 0, 0}, kPlatformBadFileData},
        {"no packet table", BuildCaf(AacDesc(), {}, data), kPlatformBadFileData},
        {"no data", withoutData, kPlatformBadFileData},
        {"more packets than table bytes", BuildCaf(AacDesc(), PacketTable(4, {3, 4, 3}), data), kPlatformBadFileData},
        {"a trillion packets", BuildCaf(AacDesc(), PacketTable(1ll << 40, {3, 4, 3}), data), kPlatformBadFileData},
        {"negative packet count", BuildCaf(AacDesc(), PacketTable(-1, {3, 4, 3}), data), kPlatformBadFileData},
        {"varint longer than ten bytes", BuildCaf(AacDesc(), PacketTable(1, overlong), data), kPlatformBadFileData},
        {"varint beyond 64 bits", BuildCaf(AacDesc(), PacketTable(1, overflowing), data), kPlatformBadFileData},
        {"packet larger than 32 bits", BuildCaf(AacDesc(), PacketTable(1, over32bits), data), kPlatformBadFileData},
        {"unterminated varint", BuildCaf(AacDesc(), PacketTable(2, {3, 0x84}), data), kPlatformBadFileData},
        {"short table header", BuildCaf(AacDesc(), Bytes(20, 0), data), kPlatformBadFileData},
        {"NaN sample rate", BuildCaf(nanRate, goodTable, data), kPlatformBadFileData},
        {"zero sample rate", BuildCaf(zeroRate, goodTable, data), kPlatformBadFileData},
        {"no channels", BuildCaf(AacDesc(0), goodTable, data), kPlatformBadFileData},
        {"17 bits in a 16-bit word", BuildCaf(pcm8in2, {}, data), kPlatformBadFileData},
        {"short description", BuildCaf(Bytes(20, 1), goodTable, data), kPlatformBadFileData},
        {"two descriptions", twoDescriptions, kPlatformBadFileData},
        {"two data chunks", twoData, kPlatformBadFileData},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TryRead(c.file), c.expected) << c.what;

    // A table whose sizes run past the data keeps only the packets that are there.
    ASSERT_EQ(TryRead(BuildCaf(AacDesc(), PacketTable(3, {3, 4, 30}), data), &packets), kPlatformNoErr);
    // The first two packets take 7 of the 10 bytes. The third claims 30 where 3 are left, so it is
    // dropped while the file still opens.
    EXPECT_EQ(packets.size(), 2u);

    // Cookie and table sizes that claim far more than the file holds.
    Bytes bigCookie = BuildCaf(AacDesc(), goodTable, data, true, {1, 2, 3});
    // The positions come from the undamaged file; after a change of size the list would end at the
    // damaged chunk.
    const auto chunks = ListChunks(bigCookie);
    // 2 GiB and 2 to the 62nd. Such a size has to be compared with the file's length before any
    // memory is set aside for it.
    for (UInt64 size : {UInt64(2) << 30, UInt64(1) << 62}) {
        Bytes damaged = bigCookie;
        Put64(damaged, FindChunk(chunks, "kuki")->headerOffset + 4, size);
        EXPECT_EQ(TryRead(damaged), kPlatformBadFileData);
        damaged = bigCookie;
        Put64(damaged, FindChunk(chunks, "pakt")->headerOffset + 4, size);
        EXPECT_EQ(TryRead(damaged), kPlatformBadFileData);
    }
    // A cookie of more than 1 MiB, present in full, is refused as well.
    Bytes hugeCookie = BuildCaf(AacDesc(), goodTable, data, true, Bytes((1u << 20) + 1, 1));
    EXPECT_EQ(TryRead(hugeCookie), kPlatformBadFileData);
}

TEST(CafVarint, EncodingsOfTheFormat)
{
    // Each byte holds 7 bits, the most significant group first, and all but the last have the top
    // bit set. 300 is 2 times 128 plus 44, so 0x82 0x2C. The rows change length at 128 and 16384,
    // and the largest value needs 1 + 9 times 7 bits, hence ten bytes.
    const struct {
        UInt64 value;
        Bytes bytes;
    } cases[] = {
        {0, {0x00}},
        {1, {0x01}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {300, {0x82, 0x2C}},
        {16383, {0xFF, 0x7F}},
        {16384, {0x81, 0x80, 0x00}},
        {~0ull, {0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& c : cases) {
        UInt8 out[kCafVarintMaxBytes];
        const size_t n = CafPutVarint(out, c.value);
        EXPECT_EQ(Bytes(out, out + n), c.bytes) << c.value;
        // Decodes the expected bytes and not the ones just encoded, so an error made the same way
        // in both directions would still be seen.
        const UInt8* p = c.bytes.data();
        UInt64 value = 0;
        ASSERT_TRUE(CafGetVarint(&p, c.bytes.data() + c.bytes.size(), &value));
        EXPECT_EQ(value, c.value);
        // The read pointer must end just behind the last byte, since the next table entry is read
        // from there.
        EXPECT_EQ(p, c.bytes.data() + c.bytes.size());
    }
}

}  // namespace
