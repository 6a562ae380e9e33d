/*
 * Checks the codec table against itself and against the format lists that the AudioFormat property
 * calls give out. The table must have unique IDs without linear PCM, while the lists put linear
 * PCM first, so the expected encode list is one entry longer than the table's encodable formats.
 * GetList follows the order callers use: ask for the size, then fetch that many bytes. The
 * remaining tests pin down what happens at the edges of that protocol: buffers too small or too
 * large, null pointers, unwanted specifiers and unknown codes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "AudioFormat.h"
#include "AudioFormatTestUtil.h"
#include "AudioTypes.h"
#include "FourCCText.h"
#include "audioformat/CodecBackEnd.h"
#include "audioformat/CodecTable.h"

namespace {

// Asks for the size first and then for the data, with four bytes to an ID. The second call must
// report the size the first one promised.
std::vector<AudioFormatID> GetList(AudioFormatPropertyID property)
{
    UInt32 size = 0;
    EXPECT_EQ(AudioFormatGetPropertyInfo(property, 0, nullptr, &size), 0);
    std::vector<AudioFormatID> ids(size / 4);
    UInt32 ioSize = size;
    EXPECT_EQ(AudioFormatGetProperty(property, 0, nullptr, &ioSize, ids.data()), 0);
    EXPECT_EQ(ioSize, size);
    return ids;
}

bool Contains(const std::vector<AudioFormatID>& ids, AudioFormatID id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

TEST(CodecTable, FormatIDsAreUniqueAndFindable)
{
    std::set<AudioFormatID> seen;
    for (size_t i = 0; i < kCodecTableSize; ++i) {
        const CodecTableEntry& entry = kCodecTable[i];
        // insert reports false for an ID seen before, which is how a duplicate row shows.
        EXPECT_TRUE(seen.insert(entry.formatID).second) << FourCCText(entry.formatID);
        // Compares addresses: the lookup must return this very row, so a row hidden behind an
        // earlier one with the same ID fails too.
        EXPECT_EQ(CodecTableFindFormat(entry.formatID), &entry);
        EXPECT_NE(entry.formatID, kAudioFormatLinearPCM);
    }
    EXPECT_EQ(CodecTableFindFormat(kAudioFormatLinearPCM), nullptr);
    EXPECT_EQ(CodecTableFindFormat(MakeFourCC("zzzz")), nullptr);
}

// A format that must be in the decode list, and whether it must be in the encode list or must be
// missing from it.
struct CodecCase {
    AudioFormatID format;
    bool encodes;  // this machine's build must offer an encoder for it
};

const CodecCase kCodecCases[] = {
    {kAudioFormatMPEG4AAC, true},    {kAudioFormatALAC, true},    {kAudioFormatFLAC, true}, {kAudioFormatOpus, true},
    {kAudioFormatMPEGLayer3, false}, {kAudioFormatULaw, true},    {kAudioFormatALaw, true}, {kAudioFormatIMA4, true},
    {kAudioFormatAC3, false},        {kAudioFormatVorbis, false},
};

// Flags 1 to 4 stand for 16, 20, 24 and 32 bits. Anything outside that set gives 0 in either
// direction, so 0 means no known depth.
TEST(CodecTable, BitDepthFlags)
{
    const UInt32 bits[] = {16, 20, 24, 32};
    for (UInt32 i = 0; i < 4; ++i) {
        EXPECT_EQ(BitDepthFlagsForBits(bits[i]), i + 1);
        EXPECT_EQ(BitsForBitDepthFlags(i + 1), bits[i]);
    }
    EXPECT_EQ(BitDepthFlagsForBits(8), 0u);
    EXPECT_EQ(BitDepthFlagsForBits(0), 0u);
    EXPECT_EQ(BitsForBitDepthFlags(0), 0u);
    EXPECT_EQ(BitsForBitDepthFlags(5), 0u);
}

TEST(AudioFormatProperties, EncodeAndDecodeLists)
{
    std::vector<AudioFormatID> encode = GetList(kAudioFormatProperty_EncodeFormatIDs);
    std::vector<AudioFormatID> decode = GetList(kAudioFormatProperty_DecodeFormatIDs);
    // encode[0] below needs at least one entry.
    ASSERT_FALSE(encode.empty());
    EXPECT_EQ(encode[0], kAudioFormatLinearPCM);
    EXPECT_EQ(decode[0], kAudioFormatLinearPCM);
    for (const CodecCase& c : kCodecCases) {
        SCOPED_TRACE(FourCCText(c.format));
        EXPECT_EQ(Contains(encode, c.format), c.encodes);
        EXPECT_TRUE(Contains(decode, c.format));
    }
    // Exactly the table's formats that a back-end encodes, no repeats.
    size_t expected = 1;
    // The count starts at 1 for linear PCM, which heads the list but has no row in the table.
    for (size_t i = 0; i < kCodecTableSize; ++i)
        expected += CodecCanEncode(kCodecTable[i].formatID) ? 1u : 0u;
    EXPECT_EQ(encode.size(), expected);
    // A set drops repeats, so equal sizes prove that there are none.
    EXPECT_EQ(std::set<AudioFormatID>(encode.begin(), encode.end()).size(), encode.size());
    EXPECT_EQ(std::set<AudioFormatID>(decode.begin(), decode.end()).size(), decode.size());
}

TEST(AudioFormatProperties, SmallBufferGetsWholeEntriesOnly)
{
    UInt32 full = 0;
    ASSERT_EQ(AudioFormatGetPropertyInfo(kAudioFormatProperty_DecodeFormatIDs, 0, nullptr, &full), 0);
    // Three entries or more, so that the 10-byte buffer below really cuts the list short.
    ASSERT_GE(full, 12u);
    std::vector<AudioFormatID> all(full / 4);
    UInt32 size = full;
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_DecodeFormatIDs, 0, nullptr, &size, all.data()), 0);

    // Room for two and a half entries, inside a guarded buffer.
    std::vector<UInt8> buffer(64, 0xAB);
    // 10 bytes hold two whole IDs; the size comes back as 8 and the two spare bytes, like the rest
    // of the buffer, keep their 0xAB.
    size = 10;
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_DecodeFormatIDs, 0, nullptr, &size, buffer.data()), 0);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(std::memcmp(buffer.data(), all.data(), 8), 0);
    for (size_t i = 8; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], 0xAB) << i;

    // A larger buffer than needed: the size shrinks to the list.
    std::vector<AudioFormatID> big(all.size() + 5);
    size = UInt32(big.size() * 4);
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_DecodeFormatIDs, 0, nullptr, &size, big.data()), 0);
    EXPECT_EQ(size, full);
}

// One faulty call and the status it must give. nullSize and nullData swap the matching pointer for
// null; size is the value passed in when there is a pointer.
struct BadCall {
    const char* what;
    AudioFormatPropertyID property;
    UInt32 specifierSize;
    UInt32 size;
    bool nullSize;
    bool nullData;
    OSStatus expected;
};

TEST(AudioFormatProperties, BadCallsAreRefused)
{
    const BadCall cases[] = {
        {"unknown code", MakeFourCC("zzzz"), 0, 64, false, false, kPlatformUnknownProperty},
        {"size below one entry", kAudioFormatProperty_EncodeFormatIDs, 0, 3, false, false, kPlatformBadPropertySize},
        {"size zero", kAudioFormatProperty_DecodeFormatIDs, 0, 0, false, false, kPlatformBadPropertySize},
        {"specifier given", kAudioFormatProperty_EncodeFormatIDs, 4, 64, false, false, kPlatformBadPropertySize},
        {"null size", kAudioFormatProperty_EncodeFormatIDs, 0, 64, true, false, kPlatformParamErr},
        {"null data", kAudioFormatProperty_DecodeFormatIDs, 0, 64, false, true, kPlatformParamErr},
    };
    for (const BadCall& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<UInt8> data(64, 0xCD);
        UInt32 size = c.size;
        UInt32 specifier = 0;
        // The specifier pointer is valid in each row, so a refusal of the specifier rests on its
        // size alone.
        OSStatus status = AudioFormatGetProperty(c.property, c.specifierSize, &specifier, c.nullSize ? nullptr : &size,
                                                 c.nullData ? nullptr : data.data());
        EXPECT_EQ(status, c.expected);
        // A refused call must leave the caller's size and buffer as they were.
        EXPECT_EQ(size, c.size);
        for (UInt8 b : data)
            EXPECT_EQ(b, 0xCD);
    }
    // 99 is a marker: the failing calls below that receive this variable must not write to it.
    UInt32 size = 99;
    EXPECT_EQ(AudioFormatGetPropertyInfo(MakeFourCC("zzzz"), 0, nullptr, &size), kPlatformUnknownProperty);
    EXPECT_EQ(AudioFormatGetPropertyInfo(kAudioFormatProperty_EncodeFormatIDs, 0, nullptr, nullptr), kPlatformParamErr);
    UInt32 specifier = 0;
    EXPECT_EQ(AudioFormatGetPropertyInfo(kAudioFormatProperty_EncodeFormatIDs, 4, &specifier, &size),
              kPlatformBadPropertySize);
    EXPECT_EQ(size, 99u);
}
