/*
 * Translates between linear PCM stream records and the sample layout the converter works with. One
 * direction checks a record and derives word size, significant bits and byte order from its sizes
 * and flags; the other builds a packed record from a sample shape. Both take the frame size to
 * cover one channel when data is non-interleaved and all channels otherwise. A separate probe
 * tells the host's byte order.
 */
#include "audioformat/PcmFormat.h"

#include <cstring>

bool HostIsBigEndian()
{
    // The value is stored as 00 01 on a big-endian host and 01 00 on a little-endian one, so the
    // first byte decides.
    const UInt16 probe = 1;
    UInt8 first;
    std::memcpy(&first, &probe, 1);
    return first == 0;
}

bool LinearPcmLayoutFromFormat(const AudioStreamBasicDescription& format, PcmLayout* layout)
{
    // A channel count of zero has to be refused here, because the count divides the frame size
    // below.
    if (format.mFormatID != kAudioFormatLinearPCM || format.mChannelsPerFrame == 0 ||
        format.mChannelsPerFrame > kMaxChannels || format.mBitsPerChannel == 0 || format.mBytesPerFrame == 0)
        return false;
    PcmLayout l;
    const UInt32 flags = format.mFormatFlags;
    l.channels = format.mChannelsPerFrame;
    l.nonInterleaved = (flags & kAudioFormatFlagIsNonInterleaved) != 0;
    if (l.nonInterleaved) {
        l.bytesPerSample = format.mBytesPerFrame;
    } else {
        // Six bytes for two channels give 3-byte words; five bytes would leave no whole word per
        // channel.
        if (format.mBytesPerFrame % format.mChannelsPerFrame != 0)
            return false;
        l.bytesPerSample = format.mBytesPerFrame / format.mChannelsPerFrame;
    }
    l.validBits = format.mBitsPerChannel;
    l.isFloat = (flags & kAudioFormatFlagIsFloat) != 0;
    l.isSigned = (flags & kAudioFormatFlagIsSignedInteger) != 0;
    l.bigEndian = (flags & kAudioFormatFlagIsBigEndian) != 0 && l.bytesPerSample > 1;
    if (l.isFloat) {
        if (!((l.bytesPerSample == 4 && l.validBits == 32) || (l.bytesPerSample == 8 && l.validBits == 64)))
            return false;
        l.alignedHigh = true;
    } else {
        if (l.bytesPerSample < 1 || l.bytesPerSample > 4 || l.validBits < 8 || l.validBits > 8 * l.bytesPerSample)
            return false;
        // Bits that do not fill the word sit at the top unless the record
        // says otherwise; "packed" with spare bits can only mean the bottom.
        bool spare = l.validBits < 8 * l.bytesPerSample;
        l.alignedHigh = !spare || (flags & kAudioFormatFlagIsAlignedHigh) != 0;
    }
    // The caller's layout is written only on success; null just asks whether the record is
    // accepted.
    if (layout)
        *layout = l;
    return true;
}

AudioStreamBasicDescription MakeLinearPcmFormat(Float64 sampleRate, UInt32 channels, UInt32 bits, bool isFloat,
                                                bool isSigned, bool bigEndian, bool nonInterleaved)
{
    // Rounds up to whole bytes, so 20 bits take 3.
    UInt32 bytes = (bits + 7) / 8;
    AudioStreamBasicDescription f{};
    f.mSampleRate = sampleRate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsPacked;
    if (isFloat)
        f.mFormatFlags |= kAudioFormatFlagIsFloat;
    else if (isSigned)
        f.mFormatFlags |= kAudioFormatFlagIsSignedInteger;
    if (bigEndian && bytes > 1)
        f.mFormatFlags |= kAudioFormatFlagIsBigEndian;
    if (nonInterleaved)
        f.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
    f.mBytesPerFrame = nonInterleaved ? bytes : bytes * channels;
    f.mBytesPerPacket = f.mBytesPerFrame;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = bits;
    return f;
}
