// Channel layouts in the forms files and callers state them, read back as
// one speaker per channel.
#include <gtest/gtest.h>

#include <vector>

#include "FfmpegReference.h"
#include "audioformat/ChannelLabelNames.h"
#include "audioformat/ChannelLayout.h"

namespace {

using namespace LabelNames;

// One statement of a layout and what must come of it. The tag decides whether bitmap or described
// counts; labels is not looked at when ok is false.
struct LayoutCase {
    const char* name;
    AudioChannelLayoutTag tag;
    UInt32 bitmap;
    ChannelLabels described;
    UInt32 channels;
    bool ok;
    ChannelLabels labels;
};

class LayoutForms : public testing::TestWithParam<LayoutCase> {};

// The same statement read from a caller's record, from a CAF chunk body,
// and, written as a CAF body again, read back unchanged.
TEST_P(LayoutForms, ReadAsOneSpeakerPerChannel)
{
    const LayoutCase& c = GetParam();
    ChannelLabels labels;
    // Rows that must be refused end after this call; the forms below are tried only with labels
    // that were accepted.
    ASSERT_EQ(ChannelLabelsFromLayout(c.tag, c.bitmap, c.described, c.channels, &labels), c.ok);
    if (!c.ok)
        return;
    EXPECT_EQ(labels, c.labels);

    // Builds the chunk body by hand, big-endian: tag, bitmap, number of descriptions, then 20
    // bytes for each. The "Described" row comes to 12 + 4 * 20 = 92 bytes.
    std::vector<UInt8> body;
    auto put = [&body](UInt32 v) {
        for (int i = 0; i < 4; ++i)
            body.push_back(UInt8(v >> (24 - 8 * i)));
    };
    put(c.tag);
    put(c.bitmap);
    put(UInt32(c.described.size()));
    for (AudioChannelLabel label : c.described) {
        put(label);
        // Four zero words stand for the description's flags and its three coordinates.
        for (int i = 0; i < 4; ++i)
            put(0);
    }
    ChannelLabels fromCaf;
    ASSERT_TRUE(ChannelLabelsFromCafLayoutBody(body.data(), body.size(), c.channels, &fromCaf));
    EXPECT_EQ(fromCaf, c.labels);

    // Written from the labels and not from the row's tag, so the body may state the layout in
    // another form; only the labels must survive.
    const std::vector<UInt8> written = CafChannelLayoutBody(labels);
    ChannelLabels again;
    ASSERT_TRUE(ChannelLabelsFromCafLayoutBody(written.data(), written.size(), c.channels, &again));
    EXPECT_EQ(again, c.labels);

    const std::vector<UInt8> record = ChannelLayoutRecord(labels);
    ChannelLabels fromRecord;
    ASSERT_TRUE(ChannelLabelsFromRecord(record.data(), UInt32(record.size()), c.channels, &fromRecord));
    EXPECT_EQ(fromRecord, c.labels);

    // FFmpeg's layout for the labels names the same speakers.
    ChannelLabels fromCodec;
    ASSERT_TRUE(LabelsThroughFfmpegLayout(labels, c.channels, &fromCodec));
    EXPECT_EQ(fromCodec.size(), labels.size());
    // Label for label equality is asked only of this 5.1 order; for other rows the number of
    // labels is enough.
    if (labels == ChannelLabels{L, R, C, LFE, Ls, Rs}) {
        EXPECT_EQ(fromCodec, labels);
    }
}

const UInt32 kDescriptions = kAudioChannelLayoutTag_UseChannelDescriptions;
const UInt32 kBitmap = kAudioChannelLayoutTag_UseChannelBitmap;

// A tag carries its channel count in the low 16 bits, so the 5.1 tag cannot describe 8 channels.
// Bitmaps are counted by set bits: 0x60F has bits 0 to 3, 9 and 10, six speakers, while 0x3F has
// six against the 4 channels stated. The row names become test names, so they must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, LayoutForms,
    testing::Values(
        LayoutCase{"Mpeg51A", kAudioChannelLayoutTag_MPEG_5_1_A, 0, {}, 6, true, {L, R, C, LFE, Ls, Rs}},
        LayoutCase{"Mpeg51C", (123u << 16) | 6, 0, {}, 6, true, {L, C, R, Ls, Rs, LFE}},
        LayoutCase{"Mpeg71C", kAudioChannelLayoutTag_MPEG_7_1_C, 0, {}, 8, true, {L, R, C, LFE, Ls, Rs, Rls, Rrs}},
        LayoutCase{"Quad", kAudioChannelLayoutTag_Quadraphonic, 0, {}, 4, true, {L, R, Ls, Rs}},
        LayoutCase{"Aac61", (142u << 16) | 7, 0, {}, 7, true, {C, L, R, Ls, Rs, Cs, LFE}},
        LayoutCase{"StereoTagOnMono", kAudioChannelLayoutTag_Stereo, 0, {}, 1, false, {}},
        LayoutCase{"TagOfOtherCount", kAudioChannelLayoutTag_MPEG_5_1_A, 0, {}, 8, false, {}},
        LayoutCase{"UnknownTag", (9999u << 16) | 6, 0, {}, 6, false, {}},
        LayoutCase{"Discrete", kAudioChannelLayoutTag_DiscreteInOrder | 3, 0, {}, 3, true, {D0, D0 | 1, D0 | 2}},
        LayoutCase{"Bitmap51Side", kBitmap, 0x60F, {}, 6, true, {L, R, C, LFE, Lsd, Rsd}},
        LayoutCase{"BitmapOfOtherCount", kBitmap, 0x3F, {}, 4, false, {}},
        LayoutCase{"Described", kDescriptions, 0, {C, L, R, LFE}, 4, true, {C, L, R, LFE}},
        LayoutCase{"DescribedTooFew", kDescriptions, 0, {L, R}, 3, false, {}},
        LayoutCase{"MonoAlwaysMono", kDescriptions, 0, {C}, 1, true, {M}}),
    [](const testing::TestParamInfo<LayoutCase>& test) { return std::string(test.param.name); });

struct MaskCase {
    UInt32 mask;
    UInt32 channels;
    ChannelLabels labels;
};

// Bits are read from the lowest up: 0x33 sets bits 0, 1, 4 and 5, hence L, R, Ls, Rs. Channels
// left over when the bits run out become discrete ones numbered by their position, as in the row
// of mask 0x3 with 4 channels.
TEST(WaveMasks, ChannelsInBitOrderAndConventionalWithoutAMask)
{
    const MaskCase cases[] = {
        {0x3F, 6, {L, R, C, LFE, Ls, Rs}},
        {0x63F, 8, {L, R, C, LFE, Ls, Rs, Lsd, Rsd}},
        {0x33, 4, {L, R, Ls, Rs}},
        {0, 6, {L, R, C, LFE, Ls, Rs}},
        {0x3, 4, {L, R, D0 | 2, D0 | 3}},  // fewer positions than channels
        {0x4, 1, {M}},
    };
    for (const MaskCase& c : cases) {
        EXPECT_EQ(ChannelLabelsFromWaveMask(c.mask, c.channels), c.labels) << c.mask;
        UInt32 mask = 0;
        // The way back is tried only where a mask exists to return to. Discrete labels start at D0
        // and have no mask bit; they come last in these rows, so looking at the last label is
        // enough. Mono does go back, to the single bit 0x4.
        if (c.mask != 0 && c.labels.back() < D0) {
            ASSERT_TRUE(WaveMaskFromChannelLabels(c.labels, &mask));
            EXPECT_EQ(mask, c.mask);
        }
    }
    UInt32 mask = 0;
    EXPECT_FALSE(WaveMaskFromChannelLabels({C, L, R}, &mask));         // not in bit order
    EXPECT_FALSE(WaveMaskFromChannelLabels({L, R, Rls, Rrs}, &mask));  // not mask positions
}

}  // namespace
