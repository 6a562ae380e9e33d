#include "audioqueue/CaptureFormat.h"

#include "audioformat/PcmFormat.h"

void CompleteLinearFormat(AudioStreamBasicDescription* format)
{
    if (format->mFormatID == kAudioFormatULaw || format->mFormatID == kAudioFormatALaw) {
        format->mFormatFlags = 0;
        format->mBitsPerChannel = 8;
        format->mFramesPerPacket = 1;
        format->mBytesPerFrame = format->mChannelsPerFrame;
        format->mBytesPerPacket = format->mChannelsPerFrame;
        return;
    }
    if (format->mBitsPerChannel == 0)
        format->mBitsPerChannel = 16;
    if (format->mFormatFlags == 0)
        format->mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    if (format->mBytesPerFrame == 0) {
        const UInt32 word = (format->mBitsPerChannel + 7) / 8;
        const bool nonInterleaved = (format->mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
        format->mBytesPerFrame = nonInterleaved ? word : word * format->mChannelsPerFrame;
    }
    if (format->mFramesPerPacket == 0)
        format->mFramesPerPacket = 1;
    if (format->mBytesPerPacket == 0)
        format->mBytesPerPacket = format->mBytesPerFrame * format->mFramesPerPacket;
}

// What the server hands an encoder: for 16-bit FLAC its 16-bit samples as
// they are, which FLAC takes so (float would be converted twice and double
// the data); for 24-bit FLAC and ALAC 24-bit samples, so that the file
// keeps the depth the device has; float otherwise.
DeviceSample EncoderInputSample(const AudioStreamBasicDescription& format)
{
    const bool lossless = format.mFormatID == kAudioFormatFLAC || format.mFormatID == kAudioFormatALAC;
    const bool big = HostIsBigEndian();
    if (lossless && (format.mFormatFlags == kALACFormatFlag_20BitSourceData ||
                     format.mFormatFlags == kALACFormatFlag_24BitSourceData))
        return big ? DeviceSample::S24BE : DeviceSample::S24LE;
    const bool flac16 = format.mFormatID == kAudioFormatFLAC &&
                        (format.mFormatFlags == 0 || format.mFormatFlags == kALACFormatFlag_16BitSourceData);
    if (!flac16)
        return kDeviceHostFloat;
    return big ? DeviceSample::S16BE : DeviceSample::S16LE;
}

UInt8 SilenceByte(DeviceSample sample)
{
    switch (sample) {
    case DeviceSample::U8: return 0x80;
    case DeviceSample::ULaw: return 0xFF;
    case DeviceSample::ALaw: return 0xD5;
    default: return 0;
    }
}
