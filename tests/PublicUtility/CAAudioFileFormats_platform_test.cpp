// The file format registry built from this build's own audio file and audio
// format services.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CAAudioFileFormats.h"
#include "FourCCText.h"

// EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that returns
// void.
static const CAAudioFileFormats& Registry()
{
    CAAudioFileFormats* registry = CAAudioFileFormats::Instance();
    EXPECT_NE(registry, nullptr);
    return *registry;
}

// Takes the platform's own list of writable types as the reference: the registry must have as many
// entries as that list and find each type in it.
TEST(PlatformRegistry, BuiltOnceWithEveryWritableType)
{
    CAAudioFileFormats* first = CAAudioFileFormats::Instance();
    ASSERT_NE(first, nullptr);
    // A second call must give the same object, not build another.
    EXPECT_EQ(CAAudioFileFormats::Instance(), first);
    EXPECT_EQ(CAAudioFileFormats::sInstance, first);

    UInt32 size = 0;
    ASSERT_EQ(AudioFileGetGlobalInfoSize(kAudioFileGlobalInfo_WritableTypes, 0, nullptr, &size), 0);
    // The size query gives bytes, so the element count is that size divided by the size of one
    // type ID.
    std::vector<AudioFileTypeID> writable(size / sizeof(AudioFileTypeID));
    ASSERT_EQ(AudioFileGetGlobalInfo(kAudioFileGlobalInfo_WritableTypes, 0, nullptr, &size, writable.data()), 0);
    ASSERT_EQ(first->mNumFileFormats, int(writable.size()));
    ASSERT_GT(first->mNumFileFormats, 0);
    for (AudioFileTypeID type : writable)
        EXPECT_NE(first->FindFileFormat(type), nullptr) << FourCCText(type);
}

TEST(PlatformRegistry, EveryRecordIsFilledAndTheTableIsInNameOrder)
{
    const CAAudioFileFormats& registry = Registry();
    for (int i = 0; i < registry.mNumFileFormats; ++i) {
        const CAAudioFileFormats::FileFormatInfo& info = registry.mFileFormats[i];
        SCOPED_TRACE(FourCCText(info.mFileTypeID));
        EXPECT_NE(info.mFileTypeName, nullptr);
        // Fatal, since the count on the next line needs a real array.
        ASSERT_NE(info.mExtensions, nullptr);
        EXPECT_GT(CFArrayGetCount(info.mExtensions), 0);
        EXPECT_GT(info.mNumDataFormats, 0);
        EXPECT_TRUE(info.AnyWritableFormats());
        if (i > 0) {
            // Neighbours may compare equal, so two file types with the same name do not fail the
            // order check.
            EXPECT_LE(CompareFileFormatNames(&registry.mFileFormats[i - 1], &info), 0);
        }
    }
}

TEST(PlatformRegistry, VariantsBelongToTheirFormat)
{
    // The variants query names the file type first, then the format.
    const CAAudioFileFormats& registry = Registry();
    for (int i = 0; i < registry.mNumFileFormats; ++i) {
        const CAAudioFileFormats::FileFormatInfo& info = registry.mFileFormats[i];
        for (int j = 0; j < info.mNumDataFormats; ++j) {
            // The trace names both the file type and the format, since the same format can appear
            // under several types.
            const CAAudioFileFormats::DataFormatEntry& entry = info.mDataFormats[j];
            SCOPED_TRACE(FourCCText(info.mFileTypeID) + " " + FourCCText(entry.mFormatID));
            EXPECT_GT(entry.mNumVariants, 0);
            for (int v = 0; v < entry.mNumVariants; ++v)
                EXPECT_EQ(entry.mVariants[v].mFormatID, entry.mFormatID);
            // Linear PCM must be both readable and writable wherever it appears; other formats are
            // not held to that here.
            if (entry.mFormatID == kAudioFormatLinearPCM) {
                EXPECT_TRUE(entry.mReadable && entry.mWritable);
            }
        }
    }
}

// Sends every extension of every registered type through the registry's file name lookup, then
// asks the audio file service which types claim that extension. The two must agree.
TEST(PlatformRegistry, ExtensionLookupAgreesWithThePlatformsOwnAnswer)
{
    const CAAudioFileFormats& registry = Registry();
    for (int i = 0; i < registry.mNumFileFormats; ++i) {
        const CAAudioFileFormats::FileFormatInfo& info = registry.mFileFormats[i];
        for (CFIndex e = 0; e < CFArrayGetCount(info.mExtensions); ++e) {
            CFStringRef extension = static_cast<CFStringRef>(CFArrayGetValueAtIndex(info.mExtensions, e));
            // An extension that does not fit in 64 bytes with its terminator fails the conversion,
            // and the test stops there.
            char text[64];
            ASSERT_TRUE(CFStringGetCString(extension, text, sizeof(text), kCFStringEncodingUTF8));
            std::string fileName = std::string("recording.") + text;
            AudioFileTypeID inferred = 0;
            ASSERT_TRUE(registry.InferFileFormatFromFilename(fileName.c_str(), inferred)) << fileName;

            // The specifier is the string reference itself, so its size is that of a pointer and
            // its address is passed.
            UInt32 size = 0;
            ASSERT_EQ(AudioFileGetGlobalInfoSize(kAudioFileGlobalInfo_TypesForExtension, sizeof(extension), &extension,
                                                 &size),
                      0);
            std::vector<AudioFileTypeID> types(size / sizeof(AudioFileTypeID));
            ASSERT_EQ(AudioFileGetGlobalInfo(kAudioFileGlobalInfo_TypesForExtension, sizeof(extension), &extension,
                                             &size, types.data()),
                      0);
            // Membership is tested rather than equality with this record's type, because several
            // file types may share one extension.
            EXPECT_NE(std::find(types.begin(), types.end(), inferred), types.end())
                << fileName << " gave " << FourCCText(inferred);
        }
    }
}

// Fixed names with known answers, next to the cases where the registry must decline to answer.
TEST(PlatformRegistry, TheRecordersFileTypes)
{
    const CAAudioFileFormats& registry = Registry();
    struct Row {
        const char* name;
        AudioFileTypeID type;
    };
    // The upper and mixed case extensions show that case does not matter, and the dot in "dir.d"
    // that a directory's dot is not taken for the extension.
    for (Row row : {Row{"take1.AIFF", kAudioFileAIFFType}, Row{"take1.caf", kAudioFileCAFType},
                    Row{"dir.d/take.Wav", kAudioFileWAVEType}}) {
        AudioFileTypeID type = 0;
        EXPECT_TRUE(registry.InferFileFormatFromFilename(row.name, type)) << row.name;
        EXPECT_EQ(type, row.type) << row.name;
    }
    AudioFileTypeID type = 0;
    // Neither a name without an extension nor one with an unknown extension may yield a type.
    EXPECT_FALSE(registry.InferFileFormatFromFilename("take1", type));
    EXPECT_FALSE(registry.InferFileFormatFromFilename("take1.not-audio", type));

    EXPECT_TRUE(registry.IsKnownDataFormat(kAudioFormatLinearPCM));
    EXPECT_FALSE(registry.IsKnownDataFormat(MakeFourCC("zzzz")));
    // Linear PCM goes into several types, so it implies none.
    AudioStreamBasicDescription pcm{};
    pcm.mFormatID = kAudioFormatLinearPCM;
    EXPECT_FALSE(registry.InferFileFormatFromDataFormat(pcm, type));
}

// Checks the flag that says whether a file type takes linear PCM in both byte orders: CAF does,
// while WAVE and AIFF are each tied to one.
TEST(PlatformRegistry, ByteOrdersOfLinearPCM)
{
    const CAAudioFileFormats& registry = Registry();
    struct Row {
        AudioFileTypeID type;
        bool eitherEndian;
    };
    for (Row row : {Row{kAudioFileCAFType, true}, Row{kAudioFileWAVEType, false}, Row{kAudioFileAIFFType, false}}) {
        const CAAudioFileFormats::FileFormatInfo* info = registry.FindFileFormat(row.type);
        ASSERT_NE(info, nullptr) << FourCCText(row.type);
        // Without this flag a type that has no linear PCM entry would skip every check in the loop
        // and pass.
        bool found = false;
        for (int j = 0; j < info->mNumDataFormats; ++j) {
            if (info->mDataFormats[j].mFormatID != kAudioFormatLinearPCM)
                continue;
            found = true;
            EXPECT_EQ(info->mDataFormats[j].mEitherEndianPCM, row.eitherEndian) << FourCCText(row.type);
        }
        EXPECT_TRUE(found) << FourCCText(row.type);
    }
}

// A file type implies a data format only when it holds just one, so the single entry is asserted
// before the inference is tried.
TEST(PlatformRegistry, AIFFImpliesSixteenBitBigEndianPCM)
{
    const CAAudioFileFormats& registry = Registry();
    const CAAudioFileFormats::FileFormatInfo* aiff = registry.FindFileFormat(kAudioFileAIFFType);
    ASSERT_NE(aiff, nullptr);
    ASSERT_EQ(aiff->mNumDataFormats, 1);
    AudioStreamBasicDescription format{};
    ASSERT_TRUE(registry.InferDataFormatFromFileFormat(kAudioFileAIFFType, format));
    EXPECT_EQ(format.mFormatID, kAudioFormatLinearPCM);
    EXPECT_EQ(format.mBitsPerChannel, 16u);
    EXPECT_NE(format.mFormatFlags & kAudioFormatFlagIsBigEndian, 0u);

    // CAF holds several formats, so it implies none.
    AudioStreamBasicDescription untouched{};
    // A nonzero mark, so that a failed call that cleared the record would show up as well.
    untouched.mSampleRate = 1;
    // Replaces the AIFF answer from above, so the comparison below sees only what the CAF call
    // does.
    format = untouched;
    EXPECT_FALSE(registry.InferDataFormatFromFileFormat(kAudioFileCAFType, format));
    // A failed inference must leave the caller's record unchanged, byte for byte.
    EXPECT_EQ(std::memcmp(&format, &untouched, sizeof(format)), 0);
}
