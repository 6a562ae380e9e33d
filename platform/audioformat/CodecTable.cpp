#include "audioformat/CodecTable.h"

#include <algorithm>

// "acof"/"acif" list formats in this order. A format no back-end encodes
// is read only.
const CodecTableEntry kCodecTable[] = {
    // format ID                 frames  const  depth
    {kAudioFormatMPEG4AAC, 1024, false, false},   {kAudioFormatALAC, 0, false, true},
    {kAudioFormatFLAC, 0, false, true},           {kAudioFormatOpus, 0, false, false},
    {kAudioFormatMPEGLayer3, 0, false, false},    {kAudioFormatULaw, 1, true, false},
    {kAudioFormatALaw, 1, true, false},           {kAudioFormatIMA4, 64, true, false},
    {kAudioFormatAC3, 1536, false, false},        {kAudioFormatVorbis, 0, false, false},
    {kCodecFormatHEAAC, 2048, false, false},      {kCodecFormatHEAACv2, 2048, false, false},
    {kCodecFormatEAC3, 1536, false, false},       {kCodecFormatMPEGLayer1, 384, false, false},
    {kCodecFormatMPEGLayer2, 1152, false, false}, {kCodecFormatAMRNB, 160, false, false},
    {kCodecFormatAMRWB, 320, false, false},       {kCodecFormatQDesign, 0, false, false},
    {kCodecFormatQDesign2, 0, false, false},      {kCodecFormatQUALCOMM, 160, false, false},
    {kCodecFormatMACE3, 6, true, false},          {kCodecFormatMACE6, 6, true, false},
    {kCodecFormatGSM610, 160, true, false},       {kCodecFormatILBC, 0, true, false},
    {kCodecFormatMSADPCM, 0, true, false},        {kCodecFormatIMAADPCMWave, 0, true, false},
    {kCodecFormatGSM610Wave, 320, true, false},
};

const size_t kCodecTableSize = sizeof(kCodecTable) / sizeof(kCodecTable[0]);

const CodecTableEntry* CodecTableFindFormat(AudioFormatID formatID)
{
    for (const CodecTableEntry& entry : kCodecTable)
        if (entry.formatID == formatID)
            return &entry;
    return nullptr;
}

UInt32 BitDepthFlagsForBits(UInt32 bits)
{
    switch (bits) {
    case 16: return kALACFormatFlag_16BitSourceData;
    case 20: return kALACFormatFlag_20BitSourceData;
    case 24: return kALACFormatFlag_24BitSourceData;
    case 32: return kALACFormatFlag_32BitSourceData;
    default: return 0;
    }
}

UInt32 BitsForBitDepthFlags(UInt32 flags)
{
    switch (flags) {
    case kALACFormatFlag_16BitSourceData: return 16;
    case kALACFormatFlag_20BitSourceData: return 20;
    case kALACFormatFlag_24BitSourceData: return 24;
    case kALACFormatFlag_32BitSourceData: return 32;
    default: return 0;
    }
}

UInt32 EncodedPacketSizeBound(AudioFormatID formatID, UInt32 channels, UInt32 framesPerPacket, UInt32 bits,
                              UInt32 constantSize)
{
    if (constantSize)
        return constantSize;
    switch (formatID) {
    case kAudioFormatMPEG4AAC: return 768 * channels;  // 6144 bits per channel and frame
    case kAudioFormatALAC:
    case kAudioFormatFLAC:
        // Both fall back to verbatim samples when compressing does not
        // pay; side channels carry one bit more. Headers fit in 32 bytes
        // plus a few per channel.
        return UInt32((UInt64(bits + 1) * channels * framesPerPacket + 7) / 8 + 32 + 4 * channels);
    case kAudioFormatOpus: return (1275 * 3 + 7) * std::max<UInt32>(1, channels);
    case kAudioFormatMPEGLayer3: return 1441;  // 320 kbit/s at 32 kHz, padded
    case kAudioFormatVorbis:
        // The codec sets no bound: twice the packet's frames as 16-bit
        // samples, where libvorbis spends a fraction of that even at its
        // highest quality. framesPerPacket is the longest packet's.
        return framesPerPacket * channels * 4 + 1024;
    case kAudioFormatAC3: return 3840;  // 640 kbit/s at 32 kHz
    default: return 0;
    }
}
