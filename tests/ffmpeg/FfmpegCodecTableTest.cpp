// FFmpeg's side of the codec table.
#include <gtest/gtest.h>

#include "FourCCText.h"
#include "audioformat/CodecTable.h"
#include "ffmpeg/FfmpegCodecTable.h"

namespace {

struct CodecCase {
    AudioFormatID format;
    AVCodecID codec;
    // Null is a claim, not a gap: the test then requires FfmpegFindEncoder to return null, as for
    // MP3, AC-3 and Vorbis.
    const char* encoder;  // the encoder this machine's FFmpeg must offer, or null
};

const CodecCase kCodecCases[] = {
    {kAudioFormatMPEG4AAC, AV_CODEC_ID_AAC, "aac"},       {kAudioFormatALAC, AV_CODEC_ID_ALAC, "alac"},
    {kAudioFormatFLAC, AV_CODEC_ID_FLAC, "flac"},         {kAudioFormatOpus, AV_CODEC_ID_OPUS, "libopus"},
    {kAudioFormatMPEGLayer3, AV_CODEC_ID_MP3, nullptr},   {kAudioFormatULaw, AV_CODEC_ID_PCM_MULAW, "pcm_mulaw"},
    {kAudioFormatALaw, AV_CODEC_ID_PCM_ALAW, "pcm_alaw"}, {kAudioFormatIMA4, AV_CODEC_ID_ADPCM_IMA_QT, "adpcm_ima_qt"},
    {kAudioFormatAC3, AV_CODEC_ID_AC3, nullptr},          {kAudioFormatVorbis, AV_CODEC_ID_VORBIS, nullptr},
};

}  // namespace

TEST(FfmpegCodecTable, MapsFormatsToCodecsAndEncoders)
{
    for (const CodecCase& c : kCodecCases) {
        // The rows share the lines below, so the trace tells which format failed.
        SCOPED_TRACE(FourCCText(c.format));
        ASSERT_NE(CodecTableFindFormat(c.format), nullptr);
        const FfmpegCodecEntry* entry = FfmpegCodecForFormat(c.format);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->codecID, c.codec);
        // Comparing pointers rather than fields proves that the lookup by codec ID lands on the
        // very entry that the lookup by format ID gave.
        EXPECT_EQ(FfmpegCodecForCodecID(c.codec), entry);
        const AVCodec* encoder = FfmpegFindEncoder(*entry);
        if (c.encoder) {
            ASSERT_NE(encoder, nullptr);
            EXPECT_STREQ(encoder->name, c.encoder);
        } else {
            EXPECT_EQ(encoder, nullptr);
        }
        // Required even on rows whose encoder is null, so MP3 must be readable although no encoder
        // is offered for it.
        EXPECT_NE(FfmpegFindDecoder(*entry), nullptr);
    }
    // A codec ID shared by several formats maps to the plain one.
    EXPECT_EQ(FfmpegCodecForCodecID(AV_CODEC_ID_AAC)->formatID, kAudioFormatMPEG4AAC);
    // Plain PCM has no entry here, while mu-law and A-law, whose FFmpeg codec IDs also carry PCM
    // names, do have one.
    EXPECT_EQ(FfmpegCodecForCodecID(AV_CODEC_ID_PCM_S16LE), nullptr);
}

// Both sides of the codec table hold the same formats.
TEST(FfmpegCodecTable, EveryFormatHasItsFfmpegCodec)
{
    // Walks kCodecTable instead of kCodecCases, so a format added to it without an FFmpeg entry
    // fails here even if no case above lists it.
    for (size_t i = 0; i < kCodecTableSize; ++i) {
        const FfmpegCodecEntry* entry = FfmpegCodecForFormat(kCodecTable[i].formatID);
        ASSERT_NE(entry, nullptr) << FourCCText(kCodecTable[i].formatID);
        EXPECT_EQ(entry->formatID, kCodecTable[i].formatID);
    }
}
