// The order of a stream's channels as one speaker label per channel, and
// the forms files and callers state it in: WAVE channel masks, layout tags,
// bitmaps and descriptions (the AudioChannelLayout record and CAF's 'chan'
// chunk), and each file type's conventional order.
#pragma once

#include <vector>

#include "AudioTypes.h"

typedef std::vector<AudioChannelLabel> ChannelLabels;

// Streams of more channels have no labels (empty lists) and no layout.
constexpr UInt32 kMaxLabelledChannels = 64;

// The order WAVE masks, CAF and FFmpeg give channels when nothing else is
// said: mono; stereo; 3.0; quad; 5.0; 5.1; 6.1; 7.1 (rear then side
// speakers); more channels are discrete, without positions.
ChannelLabels ConventionalChannelLabels(UInt32 channels);

// AIFF, AIFC and NeXT/Sun files, which cannot state an order: left, right,
// centre for three; quad for four; L R C Ls Rs for five; L Lc C R Rc Cs for
// six; the conventional order otherwise.
ChannelLabels AiffChannelLabels(UInt32 channels);

// The channels of a WAVE mask in bit order, as many as channels; a mask
// with fewer bits leaves the rest without positions, mask 0 gives the
// conventional order.
ChannelLabels ChannelLabelsFromWaveMask(UInt32 mask, UInt32 channels);

// The WAVE mask of labels that are all mask positions in bit order; false
// otherwise.
bool WaveMaskFromChannelLabels(const ChannelLabels& labels, UInt32* mask);

// The labels of a layout stated as tag, bitmap and described labels, for a
// stream of channels channels; false when it does not name that many (a
// tag of another count, an unknown tag). A single channel is always Mono.
bool ChannelLabelsFromLayout(AudioChannelLayoutTag tag, UInt32 bitmap, const ChannelLabels& described, UInt32 channels,
                             ChannelLabels* out);

// An AudioChannelLayout record as callers pass it (host byte order).
bool ChannelLabelsFromRecord(const void* data, UInt32 size, UInt32 channels, ChannelLabels* out);
std::vector<UInt8> ChannelLayoutRecord(const ChannelLabels& labels);

// A CAF 'chan' chunk body (big-endian): a bitmap for mask positions in bit
// order, one description per channel otherwise.
std::vector<UInt8> CafChannelLayoutBody(const ChannelLabels& labels);
bool ChannelLabelsFromCafLayoutBody(const UInt8* body, size_t size, UInt32 channels, ChannelLabels* out);
