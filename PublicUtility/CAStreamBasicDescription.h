// The stream format record with operations: normalising, completing,
// comparing, naming and printing it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <type_traits>

#include "AudioTypes.h"

class CAStreamBasicDescription : public AudioStreamBasicDescription {
public:
    // The longest simple name is 106 characters; GetSimpleName callers
    // provide at least this many bytes.
    static constexpr size_t kSimpleNameBufferSize = 107;

    static const CAStreamBasicDescription sEmpty;

    // All 40 bytes zero.
    constexpr CAStreamBasicDescription() noexcept
        : AudioStreamBasicDescription()
    {
    }

    // The flags come last, although the record keeps them second.
    constexpr CAStreamBasicDescription(Float64 inSampleRate, UInt32 inFormatID, UInt32 inBytesPerPacket,
                                       UInt32 inFramesPerPacket, UInt32 inBytesPerFrame, UInt32 inChannelsPerFrame,
                                       UInt32 inBitsPerChannel, UInt32 inFormatFlags)
        : AudioStreamBasicDescription{inSampleRate,       inFormatID,        inFormatFlags,
                                      inBytesPerPacket,   inFramesPerPacket, inBytesPerFrame,
                                      inChannelsPerFrame, inBitsPerChannel,  0}
    {
    }

    // Zeroes every field except mReserved.
    static void ResetFormat(AudioStreamBasicDescription& ioDescription);

    // Turns a mixable linear PCM record into packed 32-bit float with
    // the same rate and channels; anything else is left alone.
    static void NormalizeLinearPCMFormat(AudioStreamBasicDescription& ioDescription);

    // Fills every unspecified (zero) field of ioDescription from inTemplate.
    static void FillOutFormat(AudioStreamBasicDescription& ioDescription,
                              const AudioStreamBasicDescription& inTemplate);

    // Bytes holding one channel's sample; 0 when that cannot be told.
    UInt32 SampleWordSize() const;

    // True when the sample's bits do not fill its word exactly.
    bool PackednessIsSignificant() const;

    // inInterpretingWildcards: the rules of operator==; otherwise the first 36
    // bytes (everything but mReserved) must be identical.
    bool IsEqual(const AudioStreamBasicDescription& inOther, bool inInterpretingWildcards) const;

    // Writes a short name, zero-terminated, into outName, which must hold
    // kSimpleNameBufferSize bytes.
    static void GetSimpleName(const AudioStreamBasicDescription& inDescription, char* outName, bool inAbbreviate);

    // Writes one line describing the record to inFile.
    void PrintFormat(FILE* inFile, const char* inIndent, const char* inName) const;
};

static_assert(sizeof(CAStreamBasicDescription) == 40, "CAStreamBasicDescription is the 40-byte record");
static_assert(std::is_standard_layout<CAStreamBasicDescription>::value, "CAStreamBasicDescription is standard-layout");
static_assert(std::is_trivially_copyable<CAStreamBasicDescription>::value,
              "CAStreamBasicDescription copies as plain bytes");

// True unless the sample rate is negative or NaN.
bool SanityCheck(const AudioStreamBasicDescription& inDescription);

// Equality where a zero field on either side matches anything and linear PCM
// flag differences that do not change how samples read are overlooked.
bool operator==(const AudioStreamBasicDescription& x, const AudioStreamBasicDescription& y);

// Linear PCM first, mixable before non-mixable, integer before float, then by
// bits, sample rate and channels. Zero keys do not decide.
bool operator<(const AudioStreamBasicDescription& x, const AudioStreamBasicDescription& y);
