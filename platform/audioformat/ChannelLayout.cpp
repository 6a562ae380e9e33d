/*
 * Converts between statements of channel order and lists of speaker labels. Host records and CAF
 * bodies both go through FromFields, which differs only in byte order, and then
 * ChannelLabelsFromLayout, which settles tags, bitmaps and descriptions alike. In the other
 * direction, WaveMaskFromChannelLabels decides whether an order fits a bitmap or needs a
 * description per channel. Functions that return false leave their output untouched. The only
 * shared state is the constant tag table.
 */
#include "audioformat/ChannelLayout.h"

#include <cstring>

#include "audioformat/ChannelLabelNames.h"
#include "audioformat/PcmFormat.h"
#include "bytes/ByteOrder.h"

namespace {

using namespace LabelNames;

// The low half carries the channel count, which ChannelLabelsFromLayout checks before any lookup:
// Tag(121, 6) is 0x00790006.
constexpr UInt32 Tag(UInt32 index, UInt32 channels) { return (index << 16) | channels; }

struct TagRow {
    AudioChannelLayoutTag tag;
    std::vector<AudioChannelLabel> labels;
};

// The layout tags that name their channels' order.
const std::vector<TagRow>& TagTable()
{
    // Each row must list exactly as many labels as its tag's low half says, because the lookup
    // compares only the tag with the channel count, not the list's length.
    static const std::vector<TagRow> table = {
        {Tag(100, 1), {M}},
        {Tag(101, 2), {L, R}},
        {Tag(102, 2), {L, R}},  // headphones
        {Tag(103, 2), {L, R}},  // matrix encoded
        {Tag(106, 2), {L, R}},  // binaural
        {Tag(108, 4), {L, R, Ls, Rs}},
        {Tag(109, 5), {L, R, Ls, Rs, C}},
        {Tag(110, 6), {L, R, Ls, Rs, C, Cs}},
        {Tag(111, 8), {L, R, Ls, Rs, C, Cs, Lw, Rw}},
        {Tag(113, 3), {L, R, C}},
        {Tag(114, 3), {C, L, R}},
        {Tag(115, 4), {L, R, C, Cs}},
        {Tag(116, 4), {C, L, R, Cs}},
        {Tag(117, 5), {L, R, C, Ls, Rs}},
        {Tag(118, 5), {L, R, Ls, Rs, C}},
        {Tag(119, 5), {L, C, R, Ls, Rs}},
        {Tag(120, 5), {C, L, R, Ls, Rs}},
        {Tag(121, 6), {L, R, C, LFE, Ls, Rs}},
        {Tag(122, 6), {L, R, Ls, Rs, C, LFE}},
        {Tag(123, 6), {L, C, R, Ls, Rs, LFE}},
        {Tag(124, 6), {C, L, R, Ls, Rs, LFE}},
        {Tag(125, 7), {L, R, C, LFE, Ls, Rs, Cs}},
        {Tag(126, 8), {L, R, C, LFE, Ls, Rs, Lc, Rc}},
        {Tag(127, 8), {C, Lc, Rc, L, R, Ls, Rs, LFE}},
        {Tag(128, 8), {L, R, C, LFE, Ls, Rs, Rls, Rrs}},
        {Tag(129, 8), {L, R, Ls, Rs, C, LFE, Lc, Rc}},
        {Tag(131, 3), {L, R, Cs}},
        {Tag(132, 4), {L, R, Ls, Rs}},
        {Tag(133, 3), {L, R, LFE}},
        {Tag(134, 4), {L, R, LFE, Cs}},
        {Tag(135, 5), {L, R, LFE, Ls, Rs}},
        {Tag(136, 4), {L, R, C, LFE}},
        {Tag(137, 5), {L, R, C, LFE, Cs}},
        {Tag(138, 5), {L, R, Ls, Rs, LFE}},
        {Tag(139, 6), {L, R, Ls, Rs, C, Cs}},
        {Tag(140, 7), {L, R, Ls, Rs, C, Rls, Rrs}},
        {Tag(141, 6), {C, L, R, Ls, Rs, Cs}},
        {Tag(142, 7), {C, L, R, Ls, Rs, Cs, LFE}},
        {Tag(143, 7), {C, L, R, Ls, Rs, Rls, Rrs}},
        {Tag(144, 8), {C, Lc, Rc, L, R, Ls, Rs, LFE}},
        {Tag(145, 8), {C, L, R, Ls, Rs, Rls, Rrs, Cs}},
        {Tag(148, 7), {L, R, Ls, Rs, C, Lc, Rc}},
    };
    return table;
}

ChannelLabels Discrete(UInt32 channels)
{
    // Also bounds the allocation, as ConventionalChannelLabels passes its count on unchecked.
    if (channels > kMaxLabelledChannels)
        return {};
    ChannelLabels labels(channels);
    for (UInt32 i = 0; i < channels; ++i)
        labels[i] = kAudioChannelLabel_Discrete_0 | i;
    return labels;
}

// The labels from L to TopBackRight run in the order of the 18 WAVE mask bits, so label minus L is
// the bit number.
bool IsMaskLabel(AudioChannelLabel label) { return label >= L && label <= kAudioChannelLabel_TopBackRight; }

bool FromFields(const UInt8* data, size_t size, bool bigEndian, UInt32 channels, ChannelLabels* out)
{
    const auto field = [bigEndian](const UInt8* p) { return UInt32(GetUnsigned(p, 4, bigEndian)); };
    if (size < 12)
        return false;
    const AudioChannelLayoutTag tag = field(data);
    const UInt32 bitmap = field(data + 4);
    const UInt32 count = field(data + 8);
    ChannelLabels described;
    if (tag == kAudioChannelLayoutTag_UseChannelDescriptions) {
        // Dividing the bytes left avoids an overflow that count * 20 could have. With 52 bytes,
        // (52 - 12) / 20 allows two descriptions.
        if (count != channels || (size - 12) / sizeof(AudioChannelDescription) < count)
            return false;
        // Only the label, the first field of each 20-byte description, is read; the third one's is
        // at 12 + 40 = 52.
        for (UInt32 i = 0; i < count; ++i)
            described.push_back(field(data + 12 + 20 * size_t(i)));
    }
    return ChannelLabelsFromLayout(tag, bitmap, described, channels, out);
}

}  // namespace

ChannelLabels ConventionalChannelLabels(UInt32 channels)
{
    // Cases 2 to 8 list mask positions in rising order, so WaveMaskFromChannelLabels accepts them;
    // eight channels give 0x63F.
    switch (channels) {
    case 1: return {M};
    case 2: return {L, R};
    case 3: return {L, R, C};
    case 4: return {L, R, Ls, Rs};
    case 5: return {L, R, C, Ls, Rs};
    case 6: return {L, R, C, LFE, Ls, Rs};
    case 7: return {L, R, C, LFE, Ls, Rs, Cs};
    case 8: return {L, R, C, LFE, Ls, Rs, Lsd, Rsd};
    default: return Discrete(channels);
    }
}

ChannelLabels AiffChannelLabels(UInt32 channels)
{
    switch (channels) {
    case 5: return {L, R, C, Ls, Rs};
    // Lc ahead of C breaks bit order, so this layout has no mask and CafChannelLayoutBody writes
    // it as descriptions.
    case 6: return {L, Lc, C, R, Rc, Cs};
    default: return ConventionalChannelLabels(channels);
    }
}

ChannelLabels ChannelLabelsFromWaveMask(UInt32 mask, UInt32 channels)
{
    if (channels == 1)
        return {M};
    if (mask == 0 || channels > kMaxLabelledChannels)
        return ConventionalChannelLabels(channels);
    ChannelLabels labels;
    // Surplus mask bits are dropped once each channel has a label, and bits from 18 up are
    // ignored.
    for (UInt32 bit = 0; bit < 18 && labels.size() < channels; ++bit)
        if (mask & (1u << bit))
            labels.push_back(L + bit);
    // Mask 0x3 with four channels gives L, R, then Discrete_0 | 2 and Discrete_0 | 3: the number
    // is the channel's index in the stream.
    for (UInt32 i = UInt32(labels.size()); i < channels; ++i)
        labels.push_back(kAudioChannelLabel_Discrete_0 | i);
    return labels;
}

bool WaveMaskFromChannelLabels(const ChannelLabels& labels, UInt32* mask)
{
    UInt32 bits = 0;
    AudioChannelLabel previous = 0;
    for (AudioChannelLabel label : labels) {
        // Mono is no mask position, so a lone one is stated as centre, mask 0x4.
        // ChannelLabelsFromWaveMask turns it back into Mono.
        if (label == M && labels.size() == 1)
            label = C;
        // Labels must rise strictly, which rejects duplicates too: C, L, R fails at L. A mask
        // cannot record any other order.
        if (!IsMaskLabel(label) || label <= previous)
            return false;
        bits |= 1u << (label - L);
        previous = label;
    }
    *mask = bits;
    return true;
}

bool ChannelLabelsFromLayout(AudioChannelLayoutTag tag, UInt32 bitmap, const ChannelLabels& described, UInt32 channels,
                             ChannelLabels* out)
{
    if (channels == 0 || channels > kMaxLabelledChannels)
        return false;
    ChannelLabels labels;
    if (tag == kAudioChannelLayoutTag_UseChannelDescriptions) {
        if (described.size() != channels)
            return false;
        labels = described;
    } else if (tag == kAudioChannelLayoutTag_UseChannelBitmap) {
        UInt32 bits = 0;
        // Each pass clears the lowest set bit, so the loop runs once per channel named.
        for (UInt32 b = bitmap; b; b &= b - 1)
            ++bits;
        // Requiring an exact count keeps ChannelLabelsFromWaveMask from dropping bits or filling
        // in discrete labels, and also rules out bitmap 0.
        if (bits != channels || (bitmap >> 18) != 0)
            return false;
        labels = ChannelLabelsFromWaveMask(bitmap, channels);
    } else if ((tag & 0xFFFF) != channels) {
        return false;
    } else if ((tag >> 16) == (kAudioChannelLayoutTag_DiscreteInOrder >> 16)) {
        labels = Discrete(channels);
    } else {
        for (const TagRow& row : TagTable())
            if (row.tag == tag)
                labels = row.labels;
        if (labels.empty())
            return false;
    }
    // Overrides whatever the layout said, such as a single description of Left.
    if (channels == 1)
        labels = {M};
    *out = std::move(labels);
    return true;
}

bool ChannelLabelsFromRecord(const void* data, UInt32 size, UInt32 channels, ChannelLabels* out)
{
    return data != nullptr && FromFields(static_cast<const UInt8*>(data), size, HostIsBigEndian(), channels, out);
}

std::vector<UInt8> ChannelLayoutRecord(const ChannelLabels& labels)
{
    std::vector<UInt8> record(AudioChannelLayoutSize(UInt32(labels.size())), 0);
    AudioChannelLayout head{};
    head.mChannelLayoutTag = kAudioChannelLayoutTag_UseChannelDescriptions;
    head.mNumberChannelDescriptions = UInt32(labels.size());
    // Only the part before the descriptions is copied, as a record for no labels has no room for
    // the one that the struct declares.
    std::memcpy(record.data(), &head, offsetof(AudioChannelLayout, mChannelDescriptions));
    for (size_t i = 0; i < labels.size(); ++i) {
        AudioChannelDescription d{};
        d.mChannelLabel = labels[i];
        // The size of a record with i descriptions is also the offset of description i.
        std::memcpy(record.data() + AudioChannelLayoutSize(UInt32(i)), &d, sizeof d);
    }
    return record;
}

std::vector<UInt8> CafChannelLayoutBody(const ChannelLabels& labels)
{
    std::vector<UInt8> body;
    UInt32 mask = 0;
    // A single channel is kept out because its mask would say centre rather than Mono. Six
    // channels in conventional order take this path, with mask 0x3F and a 12-byte body; the AIFF
    // order for six needs 12 + 6 * 20 = 132 bytes.
    if (labels.size() > 1 && WaveMaskFromChannelLabels(labels, &mask)) {
        AppendBigEndian32(body, kAudioChannelLayoutTag_UseChannelBitmap);
        AppendBigEndian32(body, mask);
        AppendBigEndian32(body, 0);
        return body;
    }
    AppendBigEndian32(body, kAudioChannelLayoutTag_UseChannelDescriptions);
    AppendBigEndian32(body, 0);
    AppendBigEndian32(body, UInt32(labels.size()));
    for (AudioChannelLabel label : labels) {
        AppendBigEndian32(body, label);
        for (int i = 0; i < 4; ++i)
            AppendBigEndian32(body, 0);  // flags and coordinates
    }
    return body;
}

bool ChannelLabelsFromCafLayoutBody(const UInt8* body, size_t size, UInt32 channels, ChannelLabels* out)
{
    // The chunk is big-endian on every host, unlike the record that ChannelLabelsFromRecord reads.
    return body != nullptr && FromFields(body, size, true, channels, out);
}
