/*
 * Translates between AudioStreamBasicDescription records and the sample layouts a device stream
 * carries unconverted. DeviceSampleForFormat goes from record to layout and refuses whatever has
 * no exact match, while DeviceSampleRecord builds the record for a layout, taking its frame size
 * from DeviceBytesPerSample. The two must stay in step: a flag or word size changed in one has to
 * be changed in the other, or a layout no longer survives the round trip.
 */
#include "device/DeviceFormat.h"

#include "PlatformStatus.h"

// kDeviceHostFloat is fixed to Float32LE, so on a big-endian host converted samples would be
// labelled with the wrong byte order.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the host float layout assumes a little-endian host");

UInt32 DeviceBytesPerSample(DeviceSample sample)
{
    switch (sample) {
    case DeviceSample::U8:
    case DeviceSample::ULaw:
    case DeviceSample::ALaw: return 1;
    case DeviceSample::S16LE:
    case DeviceSample::S16BE: return 2;
    case DeviceSample::S24LE:
    case DeviceSample::S24BE: return 3;
    // Covers the 4-byte words: 32-bit integers, floats and 24 bits in 32. A new layout of another
    // width needs its own case, or its frame sizes come out wrong.
    default: return 4;
    }
}

bool DeviceSampleForFormat(const AudioStreamBasicDescription& format, DeviceSample* sample)
{
    const UInt32 channels = format.mChannelsPerFrame;
    const UInt32 bits = format.mBitsPerChannel;
    if (channels == 0 || channels > kDeviceMaxChannels)
        return false;
    if (format.mFormatID == kAudioFormatULaw || format.mFormatID == kAudioFormatALaw) {
        // Zero in these fields counts as unspecified. A value that is given must fit one byte per
        // sample and one frame per packet, so stereo has 2 bytes per frame.
        if ((bits != 0 && bits != 8) || (format.mBytesPerFrame != 0 && format.mBytesPerFrame != channels) ||
            (format.mBytesPerPacket != 0 && format.mBytesPerPacket != channels) ||
            (format.mFramesPerPacket != 0 && format.mFramesPerPacket != 1))
            return false;
        *sample = format.mFormatID == kAudioFormatULaw ? DeviceSample::ULaw : DeviceSample::ALaw;
        return true;
    }
    if (format.mFormatID != kAudioFormatLinearPCM)
        return false;
    const AudioFormatFlags flags = format.mFormatFlags;
    // With one channel the flag changes nothing in memory, so mono passes even when marked
    // non-interleaved.
    if ((flags & kAudioFormatFlagIsNonInterleaved) && channels > 1)
        return false;
    if (format.mFramesPerPacket != 1 || format.mBytesPerFrame == 0 || format.mBytesPerFrame % channels != 0 ||
        format.mBytesPerPacket != format.mBytesPerFrame)
        return false;
    // The size of one sample's container, which may exceed its valid bits: 8 bytes per frame over
    // 2 channels give a 4-byte word, even when only 24 bits are used.
    const UInt32 word = format.mBytesPerFrame / channels;
    const bool big = (flags & kAudioFormatFlagIsBigEndian) != 0;
    const bool isSigned = (flags & kAudioFormatFlagIsSignedInteger) != 0;
    if (flags & kAudioFormatFlagIsFloat) {
        if (word != 4 || bits != 32)
            return false;
        *sample = big ? DeviceSample::Float32BE : DeviceSample::Float32LE;
        return true;
    }
    if (word == 1 && bits == 8 && !isSigned) {
        *sample = DeviceSample::U8;
        return true;
    }
    // Unsigned samples wider than 8 bits stop here. Signed 8-bit ones pass this test but match no
    // word size below, so they are refused too.
    if (!isSigned)
        return false;
    if (word == 2 && bits == 16) {
        *sample = big ? DeviceSample::S16BE : DeviceSample::S16LE;
    } else if (word == 3 && bits == 24) {
        *sample = big ? DeviceSample::S24BE : DeviceSample::S24LE;
    } else if (word == 4 && bits == 32) {
        *sample = big ? DeviceSample::S32BE : DeviceSample::S32LE;
    } else if (word == 4 && bits == 24) {
        // Aligned high, the word is a 32-bit sample whose low byte is zero.
        const bool high = (flags & kAudioFormatFlagIsAlignedHigh) != 0 && !(flags & kAudioFormatFlagIsPacked);
        // The packed flag overrides aligned-high, so a record with both set is taken as
        // low-aligned.
        if (high)
            *sample = big ? DeviceSample::S32BE : DeviceSample::S32LE;
        else
            *sample = big ? DeviceSample::S24In32BE : DeviceSample::S24In32LE;
    } else {
        return false;
    }
    return true;
}

AudioStreamBasicDescription DeviceSampleRecord(DeviceSample sample, UInt32 rate, UInt32 channels)
{
    AudioStreamBasicDescription record{};
    record.mSampleRate = rate;
    record.mChannelsPerFrame = channels;
    record.mFramesPerPacket = 1;
    // One frame per packet makes both sizes equal, as DeviceSampleForFormat demands. S24LE in
    // stereo gives 3 * 2 = 6 bytes for each.
    record.mBytesPerFrame = record.mBytesPerPacket = DeviceBytesPerSample(sample) * channels;
    if (sample == DeviceSample::ULaw || sample == DeviceSample::ALaw) {
        record.mFormatID = sample == DeviceSample::ULaw ? kAudioFormatULaw : kAudioFormatALaw;
        record.mBitsPerChannel = 8;
        return record;
    }
    record.mFormatID = kAudioFormatLinearPCM;
    switch (sample) {
    case DeviceSample::U8: record.mBitsPerChannel = 8; break;
    case DeviceSample::S16LE:
    case DeviceSample::S16BE: record.mBitsPerChannel = 16; break;
    case DeviceSample::S32LE:
    case DeviceSample::S32BE:
    case DeviceSample::Float32LE:
    case DeviceSample::Float32BE: record.mBitsPerChannel = 32; break;
    // The 24-bit layouts, whether in 3-byte or 4-byte words; the frame size and the packed flag
    // tell them apart.
    default: record.mBitsPerChannel = 24; break;
    }
    const bool isFloat = sample == DeviceSample::Float32LE || sample == DeviceSample::Float32BE;
    const bool big = sample == DeviceSample::S16BE || sample == DeviceSample::S24BE ||
                     sample == DeviceSample::S24In32BE || sample == DeviceSample::S32BE ||
                     sample == DeviceSample::Float32BE;
    // 24 bits in a 4-byte word sit at its low end: not packed, not high.
    const bool lowIn32 = sample == DeviceSample::S24In32LE || sample == DeviceSample::S24In32BE;
    // For S24In32LE in stereo the record has 8 bytes per frame, 24 bits and no packed flag.
    // DeviceSampleForFormat then finds a 4-byte word that is not aligned high and returns
    // S24In32LE again.
    record.mFormatFlags = lowIn32 ? AudioFormatFlags(0) : AudioFormatFlags(kAudioFormatFlagIsPacked);
    if (isFloat)
        record.mFormatFlags |= kAudioFormatFlagIsFloat;
    else if (sample != DeviceSample::U8)
        record.mFormatFlags |= kAudioFormatFlagIsSignedInteger;
    if (big)
        record.mFormatFlags |= kAudioFormatFlagIsBigEndian;
    return record;
}

bool DeviceStreamFormatValid(const DeviceStreamFormat& format)
{
    // Both limits are inclusive, and zero, the default of either field, is refused. The labels are
    // not looked at.
    return format.rate > 0 && format.rate <= kDeviceMaxRate && format.channels > 0 &&
           format.channels <= kDeviceMaxChannels;
}
