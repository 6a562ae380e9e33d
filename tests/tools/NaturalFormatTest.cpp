/*
 * Checks NaturalFormatForFileType against a table, one test for each row. CAF, WAVE, AIFF, AIFC
 * and NeXT files must give linear PCM, while the compressed types give their own codec, as M4A
 * gives AAC and Ogg Opus gives Opus. A type code outside the known ones must fall back to linear
 * PCM. A row's name becomes the end of its test's name, and the rows share no state.
 */
#include <gtest/gtest.h>

#include "AudioFormat.h"
#include "NaturalFormat.h"

namespace {

struct NaturalFormatCase {
    // Must be unique in the table and hold only letters, digits or underscores, or gtest rejects
    // the suite.
    const char* name;
    AudioFileTypeID fileType;
    AudioFormatID format;
};

// Without this gtest would print a failing row as raw bytes.
std::ostream& operator<<(std::ostream& out, const NaturalFormatCase& c) { return out << c.name; }

class NaturalFormat : public testing::TestWithParam<NaturalFormatCase> {};

TEST_P(NaturalFormat, LinearPcmWhereTheTypeHoldsItElseItsOwn)
{
    EXPECT_EQ(NaturalFormatForFileType(GetParam().fileType), GetParam().format);
}

INSTANTIATE_TEST_SUITE_P(Table, NaturalFormat,
                         testing::Values(NaturalFormatCase{"Caf", kAudioFileCAFType, kAudioFormatLinearPCM},
                                         NaturalFormatCase{"Wave", kAudioFileWAVEType, kAudioFormatLinearPCM},
                                         NaturalFormatCase{"Aiff", kAudioFileAIFFType, kAudioFormatLinearPCM},
                                         NaturalFormatCase{"Aifc", kAudioFileAIFCType, kAudioFormatLinearPCM},
                                         NaturalFormatCase{"Next", kAudioFileNextType, kAudioFormatLinearPCM},
                                         NaturalFormatCase{"M4a", kAudioFileM4AType, kAudioFormatMPEG4AAC},
                                         NaturalFormatCase{"Mp4", kAudioFileMPEG4Type, kAudioFormatMPEG4AAC},
                                         NaturalFormatCase{"Adts", kAudioFileAAC_ADTSType, kAudioFormatMPEG4AAC},
                                         NaturalFormatCase{"Flac", kAudioFileFLACType, kAudioFormatFLAC},
                                         NaturalFormatCase{"OggOpus", kAudioFileOggOpusType, kAudioFormatOpus},
                                         NaturalFormatCase{"OggVorbis", kAudioFileOggVorbisType, kAudioFormatVorbis},
                                         NaturalFormatCase{"Mp3", kAudioFileMP3Type, kAudioFormatMPEGLayer3},
                                         NaturalFormatCase{"UnknownType", MakeFourCC("xyzw"), kAudioFormatLinearPCM}),
                         [](const testing::TestParamInfo<NaturalFormatCase>& test) {
                             return std::string(test.param.name);
                         });

}  // namespace
