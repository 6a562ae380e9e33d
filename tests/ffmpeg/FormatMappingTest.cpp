/*
 * Checks the mapping between FFmpeg's codec parameters and AudioStreamBasicDescription records
 * with their magic cookies, in both directions. The fixture makes one short 440 Hz file per row of
 * kFiles with ffmpeg or SoX before its first test, and its three tests reopen those files through
 * Open: one compares the mapped record, one maps it back to codec parameters, and one decodes the
 * packets and measures the tone. The last two tests need no files; they build records and codec
 * parameters in memory, for exact round trips and for inputs that must be refused.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "AudioFormatTestUtil.h"
#include "FourCCText.h"
#include "StreamFormat.h"
#include "TemporaryDirectory.h"
#include "audioformat/CodecTable.h"
#include "audioformat/Decoder.h"
#include "audioformat/MagicCookie.h"
#include "ffmpeg/FormatMapping.h"

namespace {

struct FileCase {
    const char* file;
    // The text goes into a shell command as it stands, so one row may hold several options
    // separated by spaces.
    const char* ffmpegArgs;  // output options; "sox:" + sox's output options to make it with SoX
    Float64 rate;
    UInt32 channels;
    AudioStreamBasicDescription expected;  // rate and channels filled in below
    double minSineShare;                   // of the decoded 440 Hz tone
};

constexpr UInt32 L = kAudioFormatLinearPCM;
// Rate and channel count stay 0 here because each row already gives them in fields of its own; the
// first test puts them into a copy of the record.
AudioStreamBasicDescription D(UInt32 id, UInt32 flags, UInt32 bpp, UInt32 fpp, UInt32 bpf, UInt32 bits)
{
    return StreamFormat(0, id, flags, bpp, fpp, bpf, 0, bits);
}

const FileCase kFiles[] = {
    {"u8.wav", "-c:a pcm_u8", 44100, 2, D(L, 0x8, 2, 1, 2, 8), 0.99},
    {"s16.wav", "-c:a pcm_s16le", 44100, 2, D(L, 0xC, 4, 1, 4, 16), 0.999},
    {"mono8k.wav", "-c:a pcm_s16le", 8000, 1, D(L, 0xC, 2, 1, 2, 16), 0.999},
    {"s24.wav", "-c:a pcm_s24le", 48000, 2, D(L, 0xC, 6, 1, 6, 24), 0.999},
    {"s32.wav", "-c:a pcm_s32le", 44100, 1, D(L, 0xC, 4, 1, 4, 32), 0.999},
    {"f32.wav", "-c:a pcm_f32le", 44100, 2, D(L, 0x9, 8, 1, 8, 32), 0.999},
    {"f64.wav", "-c:a pcm_f64le", 44100, 1, D(L, 0x9, 8, 1, 8, 64), 0.999},
    {"s8.aiff", "-c:a pcm_s8", 44100, 2, D(L, 0xC, 2, 1, 2, 8), 0.99},
    {"s16.aiff", "-c:a pcm_s16be", 44100, 2, D(L, 0xE, 4, 1, 4, 16), 0.999},
    {"s24.aiff", "-c:a pcm_s24be", 44100, 1, D(L, 0xE, 3, 1, 3, 24), 0.999},
    {"f32.aifc", "-c:a pcm_f32be", 44100, 2, D(L, 0xB, 8, 1, 8, 32), 0.999},
    {"s16.au", "-c:a pcm_s16be", 22050, 1, D(L, 0xE, 2, 1, 2, 16), 0.999},
    {"ulaw.au", "-c:a pcm_mulaw", 8000, 1, D(kAudioFormatULaw, 0, 1, 1, 1, 8), 0.99},
    {"alaw.wav", "-c:a pcm_alaw", 8000, 2, D(kAudioFormatALaw, 0, 2, 1, 2, 8), 0.99},
    {"aac.m4a", "-c:a aac -b:a 128k", 44100, 2, D(kAudioFormatMPEG4AAC, 0, 0, 1024, 0, 0), 0.95},
    {"alac16.m4a", "-c:a alac -sample_fmt s16p", 44100, 2, D(kAudioFormatALAC, 1, 0, 4096, 0, 0), 0.999},
    {"alac24.m4a", "-c:a alac -sample_fmt s32p", 48000, 1, D(kAudioFormatALAC, 3, 0, 4096, 0, 0), 0.999},
    {"f16.flac", "-c:a flac -sample_fmt s16", 44100, 2, D(kAudioFormatFLAC, 1, 0, 4608, 0, 0), 0.999},
    {"f24.flac", "-c:a flac -sample_fmt s32", 48000, 2, D(kAudioFormatFLAC, 3, 0, 4608, 0, 0), 0.999},
    {"lame.mp3", "-c:a libmp3lame -b:a 128k", 44100, 2, D(kAudioFormatMPEGLayer3, 0, 0, 1152, 0, 0), 0.95},
    {"lame8k.mp3", "-c:a libmp3lame -b:a 32k", 8000, 1, D(kAudioFormatMPEGLayer3, 0, 0, 576, 0, 0), 0.9},
    {"vorbis.ogg", "-c:a libvorbis", 44100, 2, D(kAudioFormatVorbis, 0, 0, 0, 0, 0), 0.95},
    {"opus.opus", "-c:a libopus", 48000, 2, D(kAudioFormatOpus, 0, 0, 960, 0, 0), 0.95},
    {"ima4.aifc", "-c:a adpcm_ima_qt", 44100, 2, D(kAudioFormatIMA4, 0, 68, 64, 0, 0), 0.99},
    {"ac3.mp4", "-c:a ac3", 48000, 2, D(kAudioFormatAC3, 0, 0, 1536, 0, 0), 0.95},
    // Blocks of 1024 bytes: 4 (IMA) or 7 (MS) header bytes per channel, then
    // two samples per byte, plus the samples the headers hold.
    {"imawav.wav", "-c:a adpcm_ima_wav", 44100, 2, D(kCodecFormatIMAADPCMWave, 0, 1024, 1017, 0, 0), 0.98},
    {"msadpcm.wav", "-c:a adpcm_ms", 44100, 2, D(kCodecFormatMSADPCM, 0, 1024, 1012, 0, 0), 0.98},
    {"gsm.wav", "-c:a libgsm_ms", 8000, 1, D(kCodecFormatGSM610Wave, 0, 65, 320, 0, 0), 0.9},
    // SoX writes its own headers (WAVE_FORMAT_EXTENSIBLE above 16 bits).
    {"sox24.wav", "sox:-b 24 -e signed-integer", 44100, 2, D(L, 0xC, 6, 1, 6, 24), 0.999},
    {"sox32.wav", "sox:-b 32 -e signed-integer", 48000, 2, D(L, 0xC, 8, 1, 8, 32), 0.999},
    {"soxu8.wav", "sox:-b 8 -e unsigned-integer", 8000, 1, D(L, 0x8, 1, 1, 1, 8), 0.99},
    {"sox.aiff", "sox:-b 16 -e signed-integer", 22050, 2, D(L, 0xE, 4, 1, 4, 16), 0.999},
    {"soxf.aifc", "sox:-b 32 -e floating-point", 44100, 1, D(L, 0xB, 4, 1, 4, 32), 0.999},
    {"soxulaw.au", "sox:-e u-law", 8000, 1, D(kAudioFormatULaw, 0, 1, 1, 1, 8), 0.99},
};

// The stream of one generated file, opened with libavformat.
struct OpenFile {
    AVFormatContext* context = nullptr;
    // Stays -1 until Open has found an audio stream. Parameters uses it as an index, so it may be
    // called only after Open has returned true.
    int stream = -1;
    // Closes the file on each way out of a test, including a failed ASSERT, which returns from the
    // function. A context that was never opened is null, and closing that does nothing.
    ~OpenFile() { avformat_close_input(&context); }
    const AVCodecParameters* Parameters() const { return context->streams[stream]->codecpar; }
};

// Can return false with the context already open; the OpenFile owns it then, and its destructor
// closes it.
bool Open(const std::string& path, OpenFile* file)
{
    if (avformat_open_input(&file->context, path.c_str(), nullptr, nullptr) < 0)
        return false;
    if (avformat_find_stream_info(file->context, nullptr) < 0)
        return false;
    file->stream = av_find_best_stream(file->context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    return file->stream >= 0;
}

// googletest builds a new fixture object for each test, so the directory and the list of failures
// are static. SetUpTestSuite fills them once, and the three tests share the files without making
// them again.
class FormatMappingFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sDir = std::make_unique<TemporaryDirectory>("mapping");
        for (const FileCase& c : kFiles) {
            // The quotes keep a directory name with spaces as one word for the shell.
            const std::string path = "'" + sDir->file(c.file) + "'";
            // The cast to int matters: std::to_string of the Float64 44100 would give
            // "44100.000000".
            const std::string rate = std::to_string(int(c.rate)), channels = std::to_string(c.channels);
            std::string command;
            // Adding 4 to the pointer below skips the "sox:" mark itself. SoX takes the output
            // options before the path and the synth effect after it, while ffmpeg takes its output
            // options between the input and the path.
            if (std::strncmp(c.ffmpegArgs, "sox:", 4) == 0)
                command = "sox -n -r " + rate + " -c " + channels + " " + (c.ffmpegArgs + 4) + " " + path +
                          " synth 0.5 sine 440";
            else
                command =
                    "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=0.5:sample_rate=" + rate +
                    " -ac " + channels + " " + c.ffmpegArgs + " " + path;
            // A failure is noted by file name and the loop goes on, so one run reports all the
            // files that could not be made. The tests check this list before they open a file.
            if (std::system(command.c_str()) != 0)
                sFailed += std::string(c.file) + " ";
        }
    }
    // Gives up the directory when the suite ends, not later when the program destroys its statics.
    static void TearDownTestSuite() { sDir.reset(); }
    static std::unique_ptr<TemporaryDirectory> sDir;
    static std::string sFailed;
};
std::unique_ptr<TemporaryDirectory> FormatMappingFiles::sDir;
std::string FormatMappingFiles::sFailed;

}  // namespace

TEST_F(FormatMappingFiles, DemuxedStreamsMapToCompleteFormats)
{
    ASSERT_EQ(sFailed, "") << "fixtures that ffmpeg could not make";
    for (const FileCase& c : kFiles) {
        SCOPED_TRACE(c.file);
        OpenFile file;
        ASSERT_TRUE(Open(sDir->file(c.file), &file));
        // Not initialised, so the checks below, down to the reserved field, depend on the mapping
        // having written each field.
        AudioStreamBasicDescription f;
        ASSERT_EQ(FormatFromCodecParameters(file.Parameters(), &f), 0);
        AudioStreamBasicDescription e = c.expected;
        e.mSampleRate = c.rate;
        e.mChannelsPerFrame = c.channels;
        // The fields are compared one by one so that a failure names the field that differs.
        EXPECT_EQ(f.mSampleRate, e.mSampleRate);
        // Compared as text, so a failure shows two readable codes instead of two large integers.
        EXPECT_EQ(FourCCText(f.mFormatID), FourCCText(e.mFormatID));
        EXPECT_EQ(f.mFormatFlags, e.mFormatFlags);
        EXPECT_EQ(f.mBytesPerPacket, e.mBytesPerPacket);
        EXPECT_EQ(f.mFramesPerPacket, e.mFramesPerPacket);
        EXPECT_EQ(f.mBytesPerFrame, e.mBytesPerFrame);
        EXPECT_EQ(f.mChannelsPerFrame, e.mChannelsPerFrame);
        EXPECT_EQ(f.mBitsPerChannel, e.mBitsPerChannel);
        EXPECT_EQ(f.mReserved, 0u);
    }
}

// The record and cookie that the mapping gives go back to FFmpeg codec
// parameters that name the same codec, shape and extradata.
TEST_F(FormatMappingFiles, FormatsAndCookiesGoBackToCodecParameters)
{
    ASSERT_EQ(sFailed, "");
    for (const FileCase& c : kFiles) {
        SCOPED_TRACE(c.file);
        OpenFile file;
        ASSERT_TRUE(Open(sDir->file(c.file), &file));
        // Points into the open file's context, so it stays valid just as long as file does.
        const AVCodecParameters* original = file.Parameters();
        AudioStreamBasicDescription f;
        ASSERT_EQ(FormatFromCodecParameters(original, &f), 0);
        std::vector<UInt8> cookie;
        // The format ID comes from the mapping just above, so the record has to be made before the
        // cookie.
        ASSERT_EQ(MagicCookieFromExtradata(f.mFormatID, original->extradata, size_t(original->extradata_size), &cookie),
                  0);
        AVCodecParameters* par = avcodec_parameters_alloc();
        ASSERT_EQ(CodecParametersFromFormat(f, cookie.data(), UInt32(cookie.size()), par), 0);
        EXPECT_EQ(par->codec_type, AVMEDIA_TYPE_AUDIO);
        EXPECT_EQ(par->codec_id, original->codec_id);
        EXPECT_EQ(par->sample_rate, original->sample_rate);
        EXPECT_EQ(par->ch_layout.nb_channels, original->ch_layout.nb_channels);
        // One block of linear PCM is one frame, so 24-bit stereo must give 6. The block size of
        // other codecs is not compared.
        if (f.mFormatID == kAudioFormatLinearPCM) {
            EXPECT_EQ(par->block_align, int(f.mBytesPerFrame));
        }
        // Codecs whose cookie carries everything keep their extradata whole.
        if (f.mFormatID == kAudioFormatMPEG4AAC || f.mFormatID == kAudioFormatALAC || f.mFormatID == kAudioFormatFLAC ||
            f.mFormatID == kAudioFormatOpus || f.mFormatID == kAudioFormatVorbis) {
            // Without this check two empty blocks would count as equal, and the comparison would
            // prove nothing.
            ASSERT_GT(original->extradata_size, 0);
            // Has to stop the test on a mismatch, since the memcmp below reads this many bytes
            // from both blocks.
            ASSERT_EQ(par->extradata_size, original->extradata_size);
            EXPECT_EQ(std::memcmp(par->extradata, original->extradata, size_t(par->extradata_size)), 0);
        }
        // The parameters are allocated anew for each row, so nothing of one codec's extradata is
        // left for the next.
        avcodec_parameters_free(&par);
    }
}

// Packets as the demuxer gives them, with the cookie in our layout, decode
// to the tone the file holds, about as long as it was.
TEST_F(FormatMappingFiles, DemuxedPacketsDecodeWithOurCookie)
{
    ASSERT_EQ(sFailed, "");
    for (const FileCase& c : kFiles) {
        SCOPED_TRACE(c.file);
        OpenFile file;
        ASSERT_TRUE(Open(sDir->file(c.file), &file));
        const AVCodecParameters* par = file.Parameters();
        AudioStreamBasicDescription f;
        ASSERT_EQ(FormatFromCodecParameters(par, &f), 0);
        std::vector<UInt8> cookie;
        ASSERT_EQ(MagicCookieFromExtradata(f.mFormatID, par->extradata, size_t(par->extradata_size), &cookie), 0);
        // 32-bit float at the file's own rate and channel count, so the number of decoded frames
        // can be compared directly with the length of the source.
        AudioStreamBasicDescription out = MakeLinearPcmFormat(c.rate, c.channels, 32, true, true, false);
        std::unique_ptr<Decoder> decoder;
        ASSERT_EQ(Decoder::Create(f, cookie.data(), UInt32(cookie.size()), out, &decoder), 0);

        std::vector<float> pcm;
        AVPacket* packet = av_packet_alloc();
        // Moves all frames that are ready to the end of pcm. It runs after each decoded packet and
        // once more after Flush.
        auto drain = [&] {
            UInt32 n = decoder->AvailableFrames();
            // Kept as an index because resize may move the samples and make an earlier pointer
            // invalid. pcm counts samples while n counts frames, so 1024 stereo frames add 2048
            // floats.
            size_t at = pcm.size();
            pcm.resize(at + size_t(n) * c.channels);
            EXPECT_EQ(decoder->Read(pcm.data() + at, n), n);
        };
        while (av_read_frame(file.context, packet) >= 0) {
            if (packet->stream_index == file.stream) {
                // Describes one packet that starts at offset 0 and fills the whole buffer; the 0
                // in the middle gives no frame count of its own.
                AudioStreamPacketDescription d{0, 0, UInt32(packet->size)};
                EXPECT_EQ(decoder->Decode(packet->data, UInt32(packet->size), 1, &d), 0);
                drain();
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        // A decoder may hold frames back until it knows that the input has ended, so a second
        // drain has to follow the flush.
        EXPECT_EQ(decoder->Flush(), 0);
        drain();

        const size_t frames = pcm.size() / c.channels;
        // The files last half a second, which is 22050 frames at 44100 Hz.
        const double expected = 0.5 * c.rate;
        // The limits leave room for frames that a codec adds or drops at the ends. At 44100 Hz,
        // AAC with 1024 frames per packet may give from 22050 - 2048 = 20002 to 22050 + 6144 =
        // 28194 frames. Vorbis has 0 frames per packet in its record, so max puts its lower limit
        // at 22048.
        EXPECT_GE(double(frames), expected - 2.0 * std::max<UInt32>(f.mFramesPerPacket, 1));
        EXPECT_LE(double(frames), expected + 3.0 * std::max<UInt32>(f.mFramesPerPacket, 2048));
        std::vector<double> x(pcm.begin(), pcm.end());
        // Leaves out the first and the last fifth, where silence or a fade from the codec would
        // lower the share: of 22050 frames, those from 4410 to 17640 are measured.
        size_t margin = frames / 5;
        // Each channel is measured by itself, so a silent or damaged one cannot hide behind a good
        // one.
        for (UInt32 ch = 0; ch < c.channels; ++ch)
            EXPECT_GT(SineShare(x, c.channels, ch, 440.0, c.rate, margin, frames - margin), c.minSineShare);
    }
}

TEST(FormatMapping, PcmRecordsToCodecsAndBack)
{
    struct Case {
        UInt32 bits;
        bool isFloat, isSigned, bigEndian;
        AVCodecID codec;
    };
    const Case cases[] = {
        {8, false, false, false, AV_CODEC_ID_PCM_U8},     {8, false, true, true, AV_CODEC_ID_PCM_S8},
        {16, false, true, false, AV_CODEC_ID_PCM_S16LE},  {16, false, true, true, AV_CODEC_ID_PCM_S16BE},
        {24, false, true, false, AV_CODEC_ID_PCM_S24LE},  {24, false, true, true, AV_CODEC_ID_PCM_S24BE},
        {32, false, true, false, AV_CODEC_ID_PCM_S32LE},  {32, false, true, true, AV_CODEC_ID_PCM_S32BE},
        {32, true, true, false, AV_CODEC_ID_PCM_F32LE},   {32, true, true, true, AV_CODEC_ID_PCM_F32BE},
        {64, true, true, false, AV_CODEC_ID_PCM_F64LE},   {64, true, true, true, AV_CODEC_ID_PCM_F64BE},
        {16, false, false, false, AV_CODEC_ID_PCM_U16LE},
    };
    for (const Case& c : cases) {
        AudioStreamBasicDescription f = MakeLinearPcmFormat(44100, 2, c.bits, c.isFloat, c.isSigned, c.bigEndian);
        EXPECT_EQ(PcmCodecForFormat(f), c.codec) << avcodec_get_name(c.codec);
        AVCodecParameters* par = avcodec_parameters_alloc();
        // PCM has no cookie, so null with size 0 is valid input here.
        ASSERT_EQ(CodecParametersFromFormat(f, nullptr, 0, par), 0);
        EXPECT_EQ(par->codec_id, c.codec);
        AudioStreamBasicDescription back;
        ASSERT_EQ(FormatFromCodecParameters(par, &back), 0);
        // Whole records can be compared as bytes because AudioStreamBasicDescription is one
        // Float64 followed by eight UInt32 fields, which leaves no padding between them.
        EXPECT_EQ(std::memcmp(&back, &f, sizeof f), 0) << avcodec_get_name(c.codec);
        avcodec_parameters_free(&par);
    }
    // 24 valid bits in 4-byte words, aligned high: pcm_s32le with 24 raw bits.
    AudioStreamBasicDescription high = MakeLinearPcmFormat(44100, 2, 32, false, true, false);
    // The frame size stays as it was made for 32 bits, 2 * 4 = 8 bytes; just the number of valid
    // bits shrinks.
    high.mBitsPerChannel = 24;
    // Assigned rather than added, so the flags that MakeLinearPcmFormat chose for full 32-bit
    // words do not stay behind.
    high.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsAlignedHigh;
    EXPECT_EQ(PcmCodecForFormat(high), AV_CODEC_ID_PCM_S32LE);
    AVCodecParameters* par = avcodec_parameters_alloc();
    ASSERT_EQ(CodecParametersFromFormat(high, nullptr, 0, par), 0);
    // The codec ID alone says 32 bits. This field carries the 24 back to the record, which the
    // comparison below depends on.
    EXPECT_EQ(par->bits_per_raw_sample, 24);
    AudioStreamBasicDescription back;
    ASSERT_EQ(FormatFromCodecParameters(par, &back), 0);
    EXPECT_EQ(std::memcmp(&back, &high, sizeof high), 0);
    avcodec_parameters_free(&par);

    // Layouts FFmpeg has no codec for.
    AudioStreamBasicDescription planar = MakeLinearPcmFormat(44100, 2, 16, false, true, false, true);
    EXPECT_EQ(PcmCodecForFormat(planar), AV_CODEC_ID_NONE);
    AudioStreamBasicDescription low = high;
    // Sizes and valid bits equal those of high, and just the alignment differs. Read as pcm_s32le,
    // such samples would come out 2^8 = 256 times too quiet, so no codec may be named for them.
    low.mFormatFlags = kAudioFormatFlagIsSignedInteger;  // bits at the bottom of the word
    EXPECT_EQ(PcmCodecForFormat(low), AV_CODEC_ID_NONE);
}

TEST(FormatMapping, RefusesWhatHasNoMapping)
{
    // One set of parameters serves the whole test. Each step breaks one thing and keeps the rest
    // valid, so the expected status has a single cause.
    AVCodecParameters* par = avcodec_parameters_alloc();
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_WAVPACK;
    par->sample_rate = 44100;
    av_channel_layout_default(&par->ch_layout, 2);
    AudioStreamBasicDescription f;
    EXPECT_EQ(FormatFromCodecParameters(par, &f), kPlatformUnsupportedDataFormat);
    par->codec_id = AV_CODEC_ID_PCM_S16LE;
    // A channel layout can own memory, so it is released before it is filled again.
    av_channel_layout_uninit(&par->ch_layout);
    // One channel above the limit is the smallest count that has to be refused.
    av_channel_layout_default(&par->ch_layout, int(kMaxChannels) + 1);
    EXPECT_EQ(FormatFromCodecParameters(par, &f), kPlatformBadFileData);
    av_channel_layout_uninit(&par->ch_layout);
    av_channel_layout_default(&par->ch_layout, 2);
    // The layout is back to two channels by now, which leaves the zero rate as the reason for the
    // refusal.
    par->sample_rate = 0;
    EXPECT_EQ(FormatFromCodecParameters(par, &f), kPlatformBadFileData);
    EXPECT_EQ(FormatFromCodecParameters(nullptr, &f), kPlatformParamErr);

    // Rate and channel count are valid, so the format ID is what gets refused. The copies made
    // from this record below inherit both values.
    AudioStreamBasicDescription unknown{};
    unknown.mFormatID = MakeFourCC("zzzz");
    unknown.mSampleRate = 44100;
    unknown.mChannelsPerFrame = 2;
    EXPECT_EQ(CodecParametersFromFormat(unknown, nullptr, 0, par), kPlatformUnsupportedDataFormat);
    AudioStreamBasicDescription aac = unknown;
    aac.mFormatID = kAudioFormatMPEG4AAC;
    const UInt8 junk[] = {0x04, 0x01, 0x00};
    // The format itself is supported, so the status has to blame the cookie. The next check passes
    // no cookie and must fail for its rate instead.
    EXPECT_EQ(CodecParametersFromFormat(aac, junk, sizeof junk, par), kPlatformBadMagicCookie);
    AudioStreamBasicDescription fractional = aac;
    // FFmpeg keeps the sample rate as an int, so 44100.5 could be stored only by changing it; the
    // mapping must refuse it instead.
    fractional.mSampleRate = 44100.5;
    EXPECT_EQ(CodecParametersFromFormat(fractional, nullptr, 0, par), kPlatformUnsupportedDataFormat);
    avcodec_parameters_free(&par);
}
