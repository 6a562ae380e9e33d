/*
 * Keeps the packet facts of the encoded formats in one constant array and converts between bit
 * depths and their flag codes. Lookups return pointers into that array, so callers need not free
 * or copy an entry. A row with zero frames but a constant size, such as kCodecFormatILBC, means
 * the packets of a stream share one size while their frame count must come from the codec.
 */
#include "audioformat/CodecTable.h"

// "acof"/"acif" list formats in this order. A format no back-end encodes
// is read only: no file type we write holds MP3 or AC-3, and Vorbis packets
// have no size bound we could promise.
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
    // A plain search from the top, so if an ID were listed twice the first row would win.
    for (const CodecTableEntry& entry : kCodecTable)
        if (entry.formatID == formatID)
            return &entry;
    return nullptr;
}

UInt32 BitDepthFlagsForBits(UInt32 bits)
{
    // Zero doubles as "no such depth", so callers can test the result without a separate error.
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
    // The whole word is compared, not single bits: a flags word with anything else set beside the
    // depth code gives 0.
    switch (flags) {
    case kALACFormatFlag_16BitSourceData: return 16;
    case kALACFormatFlag_20BitSourceData: return 20;
    case kALACFormatFlag_24BitSourceData: return 24;
    case kALACFormatFlag_32BitSourceData: return 32;
    default: return 0;
    }
}
