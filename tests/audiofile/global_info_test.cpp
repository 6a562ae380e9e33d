// Global information: the writable types, their names, extensions, data
// formats and stream format variants, and the statuses of bad queries.
#include <algorithm>

#include "AudioFormat.h"

#include "AudioFileTestSupport.h"

namespace {

// Asks for the answer's size, then for the answer, and hands back its four-byte codes. Properties
// without a specifier are asked with 0 and nullptr. The checks here are non-fatal, so after a
// failed size query that leaves size at 0 the caller goes on with an empty vector and its own
// comparison fails too.
std::vector<UInt32> CodesOf(AudioFilePropertyID property, UInt32 specifierSize, void* specifier)
{
    UInt32 size = 0;
    EXPECT_EQ(AudioFileGetGlobalInfoSize(property, specifierSize, specifier, &size), 0);
    // Each code takes four bytes: the nine types of a build without Opus make 36 bytes and so nine
    // codes.
    std::vector<UInt32> codes(size / 4);
    EXPECT_EQ(AudioFileGetGlobalInfo(property, specifierSize, specifier, &size, codes.data()), 0);
    // The second call writes back how many bytes it delivered, which has to equal what the size
    // query promised.
    EXPECT_EQ(size, codes.size() * 4);
    return codes;
}

std::string StringOf(CFStringRef string)
{
    // Room for 255 bytes of UTF-8 and the terminator; a longer string makes the conversion return
    // false and fails the check.
    char text[256] = {};
    EXPECT_TRUE(CFStringGetCString(string, text, sizeof(text), kCFStringEncodingUTF8));
    return text;
}

// The specifier is the string reference itself, so the query gets the address of the variable and
// the size of a pointer, not the characters. The string is created here and therefore released
// here, once the codes have been copied out.
std::vector<UInt32> TypesForExtension(const char* extension)
{
    CFStringRef string = CFStringCreateWithCString(kCFAllocatorDefault, extension, kCFStringEncodingUTF8);
    std::vector<UInt32> types = CodesOf(kAudioFileGlobalInfo_TypesForExtension, sizeof(string), &string);
    CFRelease(string);
    return types;
}

// Either encoder is enough. The type table and the extension test both ask this, so a machine
// without one expects no Ogg Opus type and does not look up its extension.
bool HasOpusEncoder() { return FfmpegHasEncoder("libopus") || FfmpegHasEncoder("opus"); }

// What the library should answer for one file type. Both lists are compared with ==, so the order
// of extensions and formats counts as much as their presence.
struct TypeRow {
    UInt32 type;
    const char* name;
    std::vector<std::string> extensions;
    std::vector<UInt32> formats;
};

// The expected table, in the order in which the library must list its writable types. A type added
// to the library needs its row at the same position here.
std::vector<TypeRow> ExpectedTypes()
{
    std::vector<TypeRow> rows = {
        {kAudioFileCAFType,
         "CAF",
         {"caf"},
         {kAudioFormatLinearPCM, kAudioFormatMPEG4AAC, kAudioFormatALAC, kAudioFormatULaw, kAudioFormatALaw,
          kAudioFormatIMA4}},
        {kAudioFileWAVEType, "WAVE", {"wav", "wave"}, {kAudioFormatLinearPCM, kAudioFormatULaw, kAudioFormatALaw}},
        {kAudioFileAIFFType, "AIFF", {"aif", "aiff"}, {kAudioFormatLinearPCM}},
        {kAudioFileAIFCType,
         "AIFC",
         {"aifc"},
         {kAudioFormatLinearPCM, kAudioFormatULaw, kAudioFormatALaw, kAudioFormatIMA4}},
        {kAudioFileNextType, "NeXT/Sun", {"au", "snd"}, {kAudioFormatLinearPCM, kAudioFormatULaw, kAudioFormatALaw}},
        {kAudioFileM4AType, "MPEG-4 Audio", {"m4a"}, {kAudioFormatMPEG4AAC, kAudioFormatALAC}},
        {kAudioFileMPEG4Type, "MPEG-4", {"mp4"}, {kAudioFormatMPEG4AAC}},
        {kAudioFileAAC_ADTSType, "AAC ADTS", {"aac", "adts"}, {kAudioFormatMPEG4AAC}},
        {kAudioFileFLACType, "FLAC", {"flac"}, {kAudioFormatFLAC}},
    };
    // Opus depends on the machine, so its row is appended last: nine rows become ten and the
    // others keep their places.
    if (HasOpusEncoder())
        rows.push_back({kAudioFileOggOpusType, "Ogg Opus", {"opus"}, {kAudioFormatOpus}});
    return rows;
}

TEST(AudioFileGlobalInfo, WritableTypesInTableOrder)
{
    // Whole vectors are compared, so a missing, surplus or moved type fails the test.
    std::vector<UInt32> expected;
    for (const TypeRow& row : ExpectedTypes())
        expected.push_back(row.type);
    EXPECT_EQ(CodesOf(kAudioFileGlobalInfo_WritableTypes, 0, nullptr), expected);
}

TEST(AudioFileGlobalInfo, NameExtensionsAndFormatsOfEveryType)
{
    for (const TypeRow& row : ExpectedTypes()) {
        SCOPED_TRACE(FourCCText(row.type));
        // The specifier parameter is a plain void*, which cannot point into the const row, hence
        // the copy.
        UInt32 type = row.type;
        EXPECT_EQ(CodesOf(kAudioFileGlobalInfo_AvailableFormatIDs, sizeof(type), &type), row.formats);

        CFStringRef name = nullptr;
        UInt32 size = 0;
        // Fatal checks guard the reference used below. One that fails ends the whole test, not
        // just this row.
        ASSERT_EQ(AudioFileGetGlobalInfoSize(kAudioFileGlobalInfo_FileTypeName, sizeof(type), &type, &size), 0);
        EXPECT_EQ(size, sizeof(CFStringRef));
        // The size reported by the previous call goes back in as the room available for the
        // answer.
        ASSERT_EQ(AudioFileGetGlobalInfo(kAudioFileGlobalInfo_FileTypeName, sizeof(type), &type, &size, &name), 0);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(StringOf(name), row.name);
        // The reference handed out belongs to the caller, so each pass releases the name and,
        // further down, the array.
        CFRelease(name);

        CFArrayRef extensions = nullptr;
        // No size query this time: a caller may state the room for one reference itself.
        size = sizeof(extensions);
        ASSERT_EQ(
            AudioFileGetGlobalInfo(kAudioFileGlobalInfo_ExtensionsForType, sizeof(type), &type, &size, &extensions), 0);
        ASSERT_NE(extensions, nullptr);
        std::vector<std::string> listed;
        // The array lends its strings, so they are not released one by one; they are copied before
        // the array goes.
        for (CFIndex i = 0; i < CFArrayGetCount(extensions); ++i)
            listed.push_back(StringOf(static_cast<CFStringRef>(CFArrayGetValueAtIndex(extensions, i))));
        EXPECT_EQ(listed, row.extensions);
        CFRelease(extensions);
    }
}

// Compares two interfaces with each other instead of with a table: whatever the file side offers
// for a writable type must be something the format side says it can encode.
TEST(AudioFileGlobalInfo, EveryListedFormatCanBeEncodedHere)
{
    UInt32 size = 0;
    ASSERT_EQ(AudioFormatGetPropertyInfo(kAudioFormatProperty_EncodeFormatIDs, 0, nullptr, &size), 0);
    std::vector<UInt32> encodable(size / 4);
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_EncodeFormatIDs, 0, nullptr, &size, encodable.data()), 0);
    // The loop variable is a copy, so its address can serve as the specifier in the call below.
    for (UInt32 type : CodesOf(kAudioFileGlobalInfo_WritableTypes, 0, nullptr)) {
        SCOPED_TRACE(FourCCText(type));
        const std::vector<UInt32> formats = CodesOf(kAudioFileGlobalInfo_AvailableFormatIDs, sizeof(type), &type);
        EXPECT_FALSE(formats.empty()) << "a writable type writes something";
        for (UInt32 format : formats) {
            // Linear PCM passes without a lookup, so the result does not depend on whether the
            // encoder list mentions it.
            EXPECT_TRUE(format == kAudioFormatLinearPCM ||
                        std::find(encodable.begin(), encodable.end(), format) != encodable.end())
                << FourCCText(format);
        }
    }
}

TEST(AudioFileGlobalInfo, TypesForExtension)
{
    // Letter case is ignored, but the rest must match as a whole: "wav." and "dir.old/name" are
    // not trimmed or parsed as paths. An extension without a type is no error, since CodesOf still
    // expects status 0 and just gets no codes. "mp3" is in that group, as no writable type lists
    // it.
    struct Row {
        const char* extension;
        std::vector<UInt32> types;
    } rows[] = {
        {"caf", {kAudioFileCAFType}},
        {"wav", {kAudioFileWAVEType}},
        {"WAV", {kAudioFileWAVEType}},
        {"Wave", {kAudioFileWAVEType}},
        {"aif", {kAudioFileAIFFType}},
        {"AIFF", {kAudioFileAIFFType}},
        {"aifc", {kAudioFileAIFCType}},
        {"au", {kAudioFileNextType}},
        {"snd", {kAudioFileNextType}},
        {"m4a", {kAudioFileM4AType}},
        {"mp4", {kAudioFileMPEG4Type}},
        {"aac", {kAudioFileAAC_ADTSType}},
        {"ADTS", {kAudioFileAAC_ADTSType}},
        {"flac", {kAudioFileFLACType}},
        {"xyz", {}},
        {"", {}},
        {"wav.", {}},
        {"dir.old/name", {}},
        {"mp3", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.extension);
        EXPECT_EQ(TypesForExtension(row.extension), row.types);
    }
    if (HasOpusEncoder()) {
        EXPECT_EQ(TypesForExtension("OPUS"), std::vector<UInt32>{kAudioFileOggOpusType});
    }
}

TEST(AudioFileGlobalInfo, TypesForExtensionIntoOneCodeTakesTheFirst)
{
    CFStringRef extension = CFStringCreateWithCString(kCFAllocatorDefault, "wav", kCFStringEncodingUTF8);
    // Two different fill values show which slots were written. With room for four bytes only the
    // first may change.
    UInt32 buffer[2] = {0xAAAAAAAA, 0xBBBBBBBB};
    UInt32 size = 4;
    EXPECT_EQ(
        AudioFileGetGlobalInfo(kAudioFileGlobalInfo_TypesForExtension, sizeof(extension), &extension, &size, buffer),
        0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(buffer[0], kAudioFileWAVEType);
    EXPECT_EQ(buffer[1], 0xBBBBBBBB);

    // An extension nobody lists leaves the caller's value alone.
    CFRelease(extension);
    // The variable is reused for a new string, which is why the first one was released just
    // before.
    extension = CFStringCreateWithCString(kCFAllocatorDefault, "nope", kCFStringEncodingUTF8);
    // The size is both input and output, so the room has to be stated again before each call.
    size = 4;
    // A valid code other than the WAVE one left by the first query, so that any write would show.
    // The status is 0 here too; only the returned size of 0 tells the caller that nothing was
    // found.
    buffer[0] = kAudioFileCAFType;
    EXPECT_EQ(
        AudioFileGetGlobalInfo(kAudioFileGlobalInfo_TypesForExtension, sizeof(extension), &extension, &size, buffer),
        0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(buffer[0], kAudioFileCAFType);
    CFRelease(extension);
}

// Lists the stream descriptions for one pair of file type and data format. A refused size query
// raises no failure here: the caller gets an empty vector and, if it passed a status pointer, the
// reason. Callers that expect variants must therefore check the count before indexing.
std::vector<AudioStreamBasicDescription> Variants(UInt32 type, UInt32 format, OSStatus* status = nullptr)
{
    AudioFileTypeAndFormatID pair{type, format};
    UInt32 size = 0;
    OSStatus s = AudioFileGetGlobalInfoSize(kAudioFileGlobalInfo_AvailableStreamDescriptionsForFormat, sizeof(pair),
                                            &pair, &size);
    if (status)
        *status = s;
    if (s)
        return {};
    std::vector<AudioStreamBasicDescription> variants(size / sizeof(AudioStreamBasicDescription));
    EXPECT_EQ(AudioFileGetGlobalInfo(kAudioFileGlobalInfo_AvailableStreamDescriptionsForFormat, sizeof(pair), &pair,
                                     &size, variants.data()),
              0);
    return variants;
}

bool Has16Bit(const std::vector<AudioStreamBasicDescription>& variants, bool bigEndian)
{
    return std::any_of(variants.begin(), variants.end(), [&](const AudioStreamBasicDescription& v) {
        // The cast to bool matters: the masked flag is 2 when set, and 2 == true would compare 2
        // with 1 and be false.
        return v.mBitsPerChannel == 16 && bool(v.mFormatFlags & kAudioFormatFlagIsBigEndian) == bigEndian;
    });
}

TEST(AudioFileGlobalInfo, LinearPcmVariantsFollowEachTypesByteOrder)
{
    struct Row {
        UInt32 type;
        // Whether a 16-bit variant exists in each byte order. CAF and AIFC offer both, the other
        // three just one.
        bool little16, big16;
        // All linear PCM variants of the type together, whatever their width, so a new one changes
        // this number.
        size_t count;
    } rows[] = {
        {kAudioFileCAFType, true, true, 11}, {kAudioFileWAVEType, true, false, 6}, {kAudioFileAIFFType, false, true, 4},
        {kAudioFileAIFCType, true, true, 7}, {kAudioFileNextType, false, true, 6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(FourCCText(row.type));
        const auto variants = Variants(row.type, kAudioFormatLinearPCM);
        EXPECT_EQ(variants.size(), row.count);
        EXPECT_EQ(Has16Bit(variants, false), row.little16);
        EXPECT_EQ(Has16Bit(variants, true), row.big16);
        for (const auto& v : variants) {
            EXPECT_EQ(v.mFormatID, kAudioFormatLinearPCM);
            EXPECT_EQ(v.mFramesPerPacket, 1u);
        }
    }
    // WAVE's 8-bit samples are unsigned, AIFF's signed.
    const auto wave = Variants(kAudioFileWAVEType, kAudioFormatLinearPCM);
    // Stops before the index below could reach into an empty vector.
    ASSERT_FALSE(wave.empty());
    // Relies on the 8-bit variant being the first in WAVE's list.
    EXPECT_EQ(wave[0].mBitsPerChannel, 8u);
    EXPECT_FALSE(wave[0].mFormatFlags & kAudioFormatFlagIsSignedInteger);
    const auto aiff = Variants(kAudioFileAIFFType, kAudioFormatLinearPCM);
    ASSERT_FALSE(aiff.empty());
    EXPECT_TRUE(aiff[0].mFormatFlags & kAudioFormatFlagIsSignedInteger);
}

TEST(AudioFileGlobalInfo, EncodedVariants)
{
    const auto aac = Variants(kAudioFileM4AType, kAudioFormatMPEG4AAC);
    // One variant per encoded format, with the packet length the codec fixes: 1024 frames for AAC,
    // 64 for IMA4.
    ASSERT_EQ(aac.size(), 1u);
    EXPECT_EQ(aac[0].mFormatID, kAudioFormatMPEG4AAC);
    EXPECT_EQ(aac[0].mFramesPerPacket, 1024u);
    const auto ima = Variants(kAudioFileAIFCType, kAudioFormatIMA4);
    ASSERT_EQ(ima.size(), 1u);
    EXPECT_EQ(ima[0].mFramesPerPacket, 64u);
}

TEST(AudioFileGlobalInfo, RefusedQueries)
{
    UInt32 wave = kAudioFileWAVEType, unknownType = MakeFourCC("zzzz");
    UInt32 size = 0;
    OSStatus status = 0;

    // Only the status counts here. A known type that cannot hold the format and an unknown type
    // are told apart by different codes.
    Variants(kAudioFileM4AType, kAudioFormatLinearPCM, &status);
    EXPECT_EQ(status, kPlatformUnsupportedDataFormat);
    Variants(unknownType, kAudioFormatLinearPCM, &status);
    EXPECT_EQ(status, kPlatformUnknownSpecifier);

    EXPECT_EQ(AudioFileGetGlobalInfoSize(MakeFourCC("what"), 0, nullptr, &size), kPlatformUnknownProperty);
    EXPECT_EQ(
        AudioFileGetGlobalInfoSize(kAudioFileGlobalInfo_AvailableFormatIDs, sizeof(unknownType), &unknownType, &size),
        kPlatformUnknownSpecifier);
    EXPECT_EQ(AudioFileGetGlobalInfoSize(kAudioFileGlobalInfo_FileTypeName, sizeof(unknownType), &unknownType, &size),
              kPlatformUnknownSpecifier);
    // A type specifier takes four bytes, so two are refused for their size although the type is a
    // valid one.
    EXPECT_EQ(AudioFileGetGlobalInfoSize(kAudioFileGlobalInfo_AvailableFormatIDs, 2, &wave, &size),
              kPlatformBadPropertySize);
    // This property takes no specifier, so passing one is an error of size as well.
    EXPECT_EQ(AudioFileGetGlobalInfoSize(kAudioFileGlobalInfo_WritableTypes, 4, &wave, &size),
              kPlatformBadPropertySize);
    // Four bytes are too few for a reference on a 64-bit platform. The size has to be judged
    // before the bytes are used, because they hold a type code and not a pointer.
    EXPECT_EQ(AudioFileGetGlobalInfoSize(kAudioFileGlobalInfo_TypesForExtension, 4, &wave, &size),
              kPlatformBadPropertySize);
    // Half of the pair: the type without its format.
    EXPECT_EQ(AudioFileGetGlobalInfoSize(kAudioFileGlobalInfo_AvailableStreamDescriptionsForFormat, 4, &wave, &size),
              kPlatformBadPropertySize);
    EXPECT_EQ(AudioFileGetGlobalInfoSize(kAudioFileGlobalInfo_WritableTypes, 0, nullptr, nullptr), kPlatformParamErr);
    // The size is right this time but the reference is null, which is a parameter error and not a
    // size error.
    CFStringRef none = nullptr;
    EXPECT_EQ(AudioFileGetGlobalInfoSize(kAudioFileGlobalInfo_TypesForExtension, sizeof(none), &none, &size),
              kPlatformParamErr);

    // A reference answer needs room for exactly one reference; the buffer
    // beyond what the caller gave stays untouched.
    UInt8 small[16];
    // The array is larger than a reference, so an answer written despite the refusal would land
    // inside it and disturb the pattern.
    std::memset(small, 0x5A, sizeof(small));
    size = 4;
    EXPECT_EQ(AudioFileGetGlobalInfo(kAudioFileGlobalInfo_FileTypeName, sizeof(wave), &wave, &size, small),
              kPlatformBadPropertySize);
    EXPECT_TRUE(std::all_of(small, small + sizeof(small), [](UInt8 b) { return b == 0x5A; }));

    // A list is cut to whole items that fit.
    UInt32 codes[4];
    std::memset(codes, 0x5A, sizeof(codes));
    // Six bytes hold one code and a half: one code is delivered, the size comes back as 4 and the
    // second slot keeps its pattern.
    size = 6;
    EXPECT_EQ(AudioFileGetGlobalInfo(kAudioFileGlobalInfo_WritableTypes, 0, nullptr, &size, codes), 0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(codes[0], kAudioFileCAFType);
    EXPECT_EQ(codes[1], 0x5A5A5A5Au);
    // With no room at all a null buffer is accepted, and the call succeeds with nothing delivered.
    size = 0;
    EXPECT_EQ(AudioFileGetGlobalInfo(kAudioFileGlobalInfo_WritableTypes, 0, nullptr, &size, nullptr), 0);
    EXPECT_EQ(size, 0u);
}

}  // namespace
