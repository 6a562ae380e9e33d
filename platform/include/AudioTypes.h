// Scalar types, four-character codes and the fixed-layout records that every
// audio service takes and returns.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t Boolean;
typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef uint64_t UInt64;
typedef int64_t SInt64;
typedef float Float32;
typedef double Float64;

// A platform call's result: 0 for success, see PlatformStatus.h for the rest.
typedef SInt32 OSStatus;

// Four characters packed into 32 bits, the first in the most significant byte.
typedef UInt32 OSType;
typedef UInt32 FourCharCode;

constexpr FourCharCode MakeFourCC(const char (&text)[5])
{
    return (UInt32(UInt8(text[0])) << 24) | (UInt32(UInt8(text[1])) << 16) | (UInt32(UInt8(text[2])) << 8) |
           UInt32(UInt8(text[3]));
}

typedef UInt32 AudioFormatID;
typedef UInt32 AudioFormatFlags;

// The 40-byte description of a stream. A zero field means "not specified".
struct AudioStreamBasicDescription {
    Float64 mSampleRate;
    AudioFormatID mFormatID;
    AudioFormatFlags mFormatFlags;
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    UInt32 mBytesPerFrame;
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    UInt32 mReserved;
};

static_assert(sizeof(AudioStreamBasicDescription) == 40, "stream format record is 40 bytes");
static_assert(offsetof(AudioStreamBasicDescription, mSampleRate) == 0, "layout");
static_assert(offsetof(AudioStreamBasicDescription, mFormatID) == 8, "layout");
static_assert(offsetof(AudioStreamBasicDescription, mFormatFlags) == 12, "layout");
static_assert(offsetof(AudioStreamBasicDescription, mBytesPerPacket) == 16, "layout");
static_assert(offsetof(AudioStreamBasicDescription, mFramesPerPacket) == 20, "layout");
static_assert(offsetof(AudioStreamBasicDescription, mBytesPerFrame) == 24, "layout");
static_assert(offsetof(AudioStreamBasicDescription, mChannelsPerFrame) == 28, "layout");
static_assert(offsetof(AudioStreamBasicDescription, mBitsPerChannel) == 32, "layout");
static_assert(offsetof(AudioStreamBasicDescription, mReserved) == 36, "layout");

// Where one packet of variable size lies in a buffer.
struct AudioStreamPacketDescription {
    SInt64 mStartOffset;
    UInt32 mVariableFramesInPacket;
    UInt32 mDataByteSize;
};

static_assert(sizeof(AudioStreamPacketDescription) == 16, "packet description is 16 bytes");
static_assert(offsetof(AudioStreamPacketDescription, mVariableFramesInPacket) == 8, "layout");
static_assert(offsetof(AudioStreamPacketDescription, mDataByteSize) == 12, "layout");

// When a captured buffer began: its first frame's index since the queue
// started, and the monotonic clock in nanoseconds at that moment.
struct AudioTimeStamp {
    Float64 mSampleTime;
    UInt64 mHostTime;
    UInt32 mFlags;
};

enum : UInt32 {
    kAudioTimeStampSampleTimeValid = 1u << 0,
    kAudioTimeStampHostTimeValid = 1u << 1,
};

// Data formats.
enum : AudioFormatID {
    kAudioFormatLinearPCM = MakeFourCC("lpcm"),
    kAudioFormatAC3 = MakeFourCC("ac-3"),
    kAudioFormat60958AC3 = MakeFourCC("cac3"),
    kAudioFormatALAC = MakeFourCC("alac"),
    kAudioFormatMPEG4AAC = MakeFourCC("aac "),
    kAudioFormatULaw = MakeFourCC("ulaw"),
    kAudioFormatALaw = MakeFourCC("alaw"),
    kAudioFormatIMA4 = MakeFourCC("ima4"),
    kAudioFormatFLAC = MakeFourCC("flac"),
    kAudioFormatOpus = MakeFourCC("opus"),
    kAudioFormatMPEGLayer3 = MakeFourCC(".mp3"),
    kAudioFormatVorbis = MakeFourCC("vorb"),
};

// Linear PCM format flags.
enum : AudioFormatFlags {
    kAudioFormatFlagIsFloat = 1u << 0,
    kAudioFormatFlagIsBigEndian = 1u << 1,
    kAudioFormatFlagIsSignedInteger = 1u << 2,
    kAudioFormatFlagIsPacked = 1u << 3,
    kAudioFormatFlagIsAlignedHigh = 1u << 4,
    kAudioFormatFlagIsNonInterleaved = 1u << 5,
    kAudioFormatFlagIsNonMixable = 1u << 6,
    kAudioFormatFlagsAreAllClear = 1u << 31,
};

// The flags word of 'alac' names the bit depth of the source material.
enum : AudioFormatFlags {
    kALACFormatFlag_16BitSourceData = 1,
    kALACFormatFlag_20BitSourceData = 2,
    kALACFormatFlag_24BitSourceData = 3,
    kALACFormatFlag_32BitSourceData = 4,
};

// Speaker positions. Labels 1 to 18 are the bits 0 to 17 of a WAVE channel
// mask (Left is bit 0); LeftSurround is the rear left speaker and
// LeftSurroundDirect the side left one.
typedef UInt32 AudioChannelLabel;
enum : AudioChannelLabel {
    kAudioChannelLabel_Unknown = 0xFFFFFFFF,
    kAudioChannelLabel_Unused = 0,
    kAudioChannelLabel_Left = 1,
    kAudioChannelLabel_Right = 2,
    kAudioChannelLabel_Center = 3,
    kAudioChannelLabel_LFEScreen = 4,
    kAudioChannelLabel_LeftSurround = 5,
    kAudioChannelLabel_RightSurround = 6,
    kAudioChannelLabel_LeftCenter = 7,
    kAudioChannelLabel_RightCenter = 8,
    kAudioChannelLabel_CenterSurround = 9,
    kAudioChannelLabel_LeftSurroundDirect = 10,
    kAudioChannelLabel_RightSurroundDirect = 11,
    kAudioChannelLabel_TopCenterSurround = 12,
    kAudioChannelLabel_VerticalHeightLeft = 13,
    kAudioChannelLabel_VerticalHeightCenter = 14,
    kAudioChannelLabel_VerticalHeightRight = 15,
    kAudioChannelLabel_TopBackLeft = 16,
    kAudioChannelLabel_TopBackCenter = 17,
    kAudioChannelLabel_TopBackRight = 18,
    kAudioChannelLabel_RearSurroundLeft = 33,
    kAudioChannelLabel_RearSurroundRight = 34,
    kAudioChannelLabel_LeftWide = 35,
    kAudioChannelLabel_RightWide = 36,
    kAudioChannelLabel_LFE2 = 37,
    kAudioChannelLabel_Mono = 42,
    kAudioChannelLabel_Discrete_0 = 1u << 16,  // Discrete_0 | n: the n-th channel, no position
};

// How a channel layout names its channels: one description per channel,
// the channels of a bitmap (WAVE mask bits) in bit order, or a layout tag,
// whose low 16 bits are its channel count.
typedef UInt32 AudioChannelLayoutTag;
enum : AudioChannelLayoutTag {
    kAudioChannelLayoutTag_UseChannelDescriptions = 0,
    kAudioChannelLayoutTag_UseChannelBitmap = 1u << 16,
    kAudioChannelLayoutTag_Mono = (100u << 16) | 1,
    kAudioChannelLayoutTag_Stereo = (101u << 16) | 2,
    kAudioChannelLayoutTag_Quadraphonic = (108u << 16) | 4,
    kAudioChannelLayoutTag_MPEG_5_1_A = (121u << 16) | 6,
    kAudioChannelLayoutTag_MPEG_7_1_C = (128u << 16) | 8,
    kAudioChannelLayoutTag_DiscreteInOrder = 147u << 16,
};

struct AudioChannelDescription {
    AudioChannelLabel mChannelLabel;
    UInt32 mChannelFlags;
    Float32 mCoordinates[3];
};

// The order of a stream's channels. Variable in size: a value with n
// descriptions takes 12 + 20 * n bytes (AudioChannelLayoutSize).
struct AudioChannelLayout {
    AudioChannelLayoutTag mChannelLayoutTag;
    UInt32 mChannelBitmap;
    UInt32 mNumberChannelDescriptions;
    AudioChannelDescription mChannelDescriptions[1];
};

static_assert(sizeof(AudioChannelDescription) == 20, "channel description is 20 bytes");
static_assert(offsetof(AudioChannelLayout, mChannelDescriptions) == 12, "layout");

constexpr UInt32 AudioChannelLayoutSize(UInt32 descriptions)
{
    return UInt32(offsetof(AudioChannelLayout, mChannelDescriptions) + descriptions * sizeof(AudioChannelDescription));
}

// Frames an encoder adds before the first frame of the input (leading) and
// after its last (trailing), and that a decoder's output drops.
struct AudioConverterPrimeInfo {
    UInt32 leadingFrames;
    UInt32 trailingFrames;
};

// The frames of an encoded file: the ones that are sound, and the encoder's
// priming before them and remainder after them.
struct AudioFilePacketTableInfo {
    SInt64 mNumberValidFrames;
    SInt32 mPrimingFrames;
    SInt32 mRemainderFrames;
};
