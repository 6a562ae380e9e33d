// Our cookies inside a CAF file, read back by FFmpeg's own CAF reader and
// decoders: the cookie layout is the one CAF files carry.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AudioFormatTestUtil.h"
#include "FourCCText.h"
#include "ProcessRunner.h"
#include "TemporaryDirectory.h"
#include "audioformat/Encoder.h"
#include "audioformat/PcmFormat.h"

namespace {

using Bytes = std::vector<UInt8>;

// Shifts from the top byte down, so v goes out most significant byte first whatever the host's
// byte order, as CAF's header fields need: 0x01020304 becomes 01 02 03 04.
void Put32(Bytes& b, UInt32 v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(UInt8(v >> s));
}

void Put64(Bytes& b, UInt64 v)
{
    Put32(b, UInt32(v >> 32));
    Put32(b, UInt32(v));
}

// Splits v into 7-bit groups, lowest first, then writes them back in reverse with the top bit set
// on each byte but the last. 300 gives the groups 0x2C, 0x02 and the bytes 0x82 0x2C.
void PutVarint(Bytes& b, UInt64 v)
{
    // Ten groups of seven bits make 70, enough for any 64-bit value.
    UInt8 groups[10];
    int n = 0;
    // The test comes after the body so that 0 still yields one byte.
    do {
        groups[n++] = UInt8(v & 0x7F);
        v >>= 7;
    } while (v);
    while (n-- > 0)
        b.push_back(UInt8(groups[n] | (n ? 0x80 : 0)));
}

// The stated size counts the body alone, not the 12 bytes of type and size before it. type must
// point at four characters or more.
void PutChunk(Bytes& file, const char* type, const Bytes& body)
{
    file.insert(file.end(), type, type + 4);
    Put64(file, body.size());
    file.insert(file.end(), body.begin(), body.end());
}

// What CafFile needs of one encoded sound. packets and frames run in parallel: frames[i] is the
// length of packets[i].
struct Stream {
    AudioStreamBasicDescription format{};
    Bytes cookie;
    std::vector<Bytes> packets;
    std::vector<UInt32> frames;
    UInt32 priming = 0;
    SInt64 validFrames = 0;
};

Bytes CafFile(const Stream& s)
{
    Bytes file = {'c', 'a', 'f', 'f', 0, 1, 0, 0};
    Bytes desc;
    UInt64 rateBits;
    // Copies the bit pattern of the double so that Put64 can write it big-endian; a conversion to
    // an integer would write the number instead.
    std::memcpy(&rateBits, &s.format.mSampleRate, 8);
    Put64(desc, rateBits);
    Put32(desc, s.format.mFormatID);
    Put32(desc, s.format.mFormatFlags);
    Put32(desc, s.format.mBytesPerPacket);
    Put32(desc, s.format.mFramesPerPacket);
    Put32(desc, s.format.mChannelsPerFrame);
    Put32(desc, s.format.mBitsPerChannel);
    PutChunk(file, "desc", desc);
    PutChunk(file, "kuki", s.cookie);
    Bytes pakt;
    Put64(pakt, s.packets.size());
    Put64(pakt, UInt64(s.validFrames));
    Put32(pakt, s.priming);
    UInt64 total = 0;
    for (UInt32 f : s.frames)
        total += f;
    // What the packets hold beyond the priming and the sound is the tail to cut. 31 packets of
    // 1024 frames, for 30000 frames after 1024 of priming, leave 31744 - 30000 - 1024 = 720. The
    // packets must hold at least the other two together, or the unsigned sum wraps.
    Put32(pakt, UInt32(total - UInt64(s.validFrames) - s.priming));
    // A table entry is the packet's byte size; a frame count follows only if the format fixes
    // none.
    for (size_t i = 0; i < s.packets.size(); ++i) {
        PutVarint(pakt, s.packets[i].size());
        if (s.format.mFramesPerPacket == 0)
            PutVarint(pakt, s.frames[i]);
    }
    PutChunk(file, "pakt", pakt);
    // The data chunk opens with a 4-byte edit count, zero here, ahead of the first packet.
    Bytes data = {0, 0, 0, 0};
    for (const Bytes& p : s.packets)
        data.insert(data.end(), p.begin(), p.end());
    PutChunk(file, "data", data);
    return file;
}

Stream Encode(AudioFormatID format, Float64 rate, UInt32 channels, size_t frames)
{
    Stream s;
    AudioStreamBasicDescription input = MakeLinearPcmFormat(rate, channels, 16, false, true, false);
    AudioStreamBasicDescription requested{};
    requested.mFormatID = format;
    std::unique_ptr<Encoder> encoder;
    EXPECT_EQ(Encoder::Create(input, requested, &encoder), 0);
    // EXPECT_EQ notes a failure but does not stop, so the pointer is checked here; the empty
    // packet list then stops the caller at its own assertion.
    if (!encoder)
        return s;
    std::vector<double> sines = MakeSines(rate, channels, frames);
    std::vector<SInt16> pcm(sines.size());
    for (size_t i = 0; i < sines.size(); ++i)
        pcm[i] = SInt16(std::lround(sines[i] * 32767));
    EXPECT_EQ(encoder->Encode(pcm.data(), UInt32(frames)), 0);
    EXPECT_EQ(encoder->Flush(), 0);
    s.format = encoder->OutputFormat();
    s.cookie = encoder->MagicCookie();
    s.priming = encoder->PrimingFrames();
    s.validFrames = SInt64(frames);
    while (encoder->PendingPackets()) {
        // Exact room and a limit of one packet make each call hand over a single packet.
        Bytes packet(encoder->NextPacketSize());
        AudioStreamPacketDescription d;
        UInt32 bytes = 0, count = 0;
        encoder->TakePackets(packet.data(), UInt32(packet.size()), 1, &bytes, &count, &d);
        EXPECT_EQ(count, 1u);
        s.packets.push_back(packet);
        // A variable count of 0 means that the packet has the format's fixed length.
        s.frames.push_back(d.mVariableFramesInPacket ? d.mVariableFramesInPacket : s.format.mFramesPerPacket);
    }
    return s;
}

// Decodes the first audio stream of path with FFmpeg's own command-line
// tools, as interleaved doubles.
bool DecodeWithFFmpeg(const std::string& path, std::vector<double>* out, int* channels)
{
    // The path stands between single quotes in both commands, so it must not contain one.
    const ProcessResult probe =
        RunShell("ffprobe -v error -select_streams a:0 -show_entries stream=channels -of csv=p=0 '" + path + "'");
    *channels = 0;
    const bool ok = std::sscanf(probe.out.c_str(), "%d", channels) == 1;
    if (!(probe.exited && probe.exitStatus == 0 && ok && *channels > 0))
        return false;
    // The raw little-endian doubles arrive on standard output and are copied as they are, which
    // needs a little-endian host. They go after whatever out already holds.
    const ProcessResult decode = RunShell("ffmpeg -nostdin -v error -i '" + path + "' -f f64le -");
    const size_t count = decode.out.size() / sizeof(double);
    const size_t first = out->size();
    out->resize(first + count);
    std::memcpy(out->data() + first, decode.out.data(), count * sizeof(double));
    return decode.exited && decode.exitStatus == 0;
}

}  // namespace

TEST(CafInterop, FFmpegReadsOurCookies)
{
    TemporaryDirectory fixtures("caf");
    const std::string& dir = fixtures.path();
    ASSERT_FALSE(dir.empty());
    for (AudioFormatID format : {kAudioFormatMPEG4AAC, kAudioFormatALAC}) {
        for (UInt32 channels : {1u, 2u}) {
            SCOPED_TRACE(FourCCText(format) + " " + std::to_string(channels) + " ch");
            const Float64 rate = 44100;
            Stream s = Encode(format, rate, channels, 30000);
            ASSERT_FALSE(s.packets.empty());
            std::string path = dir + "/" + FourCCText(format) + std::to_string(channels) + ".caf";
            Bytes file = CafFile(s);
            // The unnamed stream closes at the end of this statement, so the file is complete
            // before FFmpeg opens it.
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
            std::vector<double> decoded;
            int decodedChannels = 0;
            ASSERT_TRUE(DecodeWithFFmpeg(path, &decoded, &decodedChannels));
            ASSERT_EQ(decodedChannels, int(channels));
            size_t frames = decoded.size() / channels;
            EXPECT_GE(frames, 30000u);
            // 3000 frames at either end are left out, where priming and padding would disturb the
            // fit. SineShare accepts any phase, so a shift by the codec's delay does no harm.
            for (UInt32 c = 0; c < channels; ++c)
                EXPECT_GT(SineShare(decoded, channels, c, TestFrequency(c), rate, 3000, frames - 3000), 0.95);
        }
    }
}
