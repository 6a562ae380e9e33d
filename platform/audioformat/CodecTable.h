// The encoded formats this build knows, as data: the facts about their
// packets that a codec library's parameters do not always carry. Which
// library's codec serves each is the codec back-ends' to say
// (CodecBackEnd.h).
#pragma once

#include <cstddef>

#include "AudioTypes.h"

// Format IDs for codecs that have no constant in AudioTypes.h. Codes of the
// form 'ms' + 16-bit number carry a WAVE format tag.
enum : AudioFormatID {
    kCodecFormatHEAAC = MakeFourCC("aach"),    // AAC with SBR, decoded as AAC
    kCodecFormatHEAACv2 = MakeFourCC("aacp"),  // AAC with SBR and PS, decoded as AAC
    kCodecFormatEAC3 = MakeFourCC("ec-3"),
    kCodecFormatMPEGLayer1 = MakeFourCC(".mp1"),
    kCodecFormatMPEGLayer2 = MakeFourCC(".mp2"),
    kCodecFormatAMRNB = MakeFourCC("samr"),
    kCodecFormatAMRWB = MakeFourCC("sawb"),
    kCodecFormatQDesign = MakeFourCC("QDMC"),
    kCodecFormatQDesign2 = MakeFourCC("QDM2"),
    kCodecFormatQUALCOMM = MakeFourCC("Qclp"),
    kCodecFormatMACE3 = MakeFourCC("MAC3"),
    kCodecFormatMACE6 = MakeFourCC("MAC6"),
    kCodecFormatGSM610 = MakeFourCC("agsm"),
    kCodecFormatILBC = MakeFourCC("ilbc"),
    kCodecFormatMSADPCM = 0x6D730002,       // 'ms' 0x0002
    kCodecFormatIMAADPCMWave = 0x6D730011,  // 'ms' 0x0011
    kCodecFormatGSM610Wave = 0x6D730031,    // 'ms' 0x0031
};

struct CodecTableEntry {
    AudioFormatID formatID;
    // Frames in every packet when the format fixes it (0: ask the codec).
    UInt32 framesPerPacket;
    // Every packet has the same size, FFmpeg's block_align (ADPCM, G.711...).
    bool constantPacketSize;
    // The format's flags word names the source bit depth (1..4 for 16, 20,
    // 24 and 32 bits), as for 'alac'.
    bool bitDepthFlags;
};

// The whole table, in the order "acof"/"acif" list the formats.
extern const CodecTableEntry kCodecTable[];
extern const size_t kCodecTableSize;

// The entry for a format ID; null for 'lpcm' and unknown IDs.
const CodecTableEntry* CodecTableFindFormat(AudioFormatID formatID);

// Source bit depth code of the 'alac'/'flac' flags word for a number of
// bits (16, 20, 24, 32 → 1..4; anything else 0), and back (0 for an
// unknown code).
UInt32 BitDepthFlagsForBits(UInt32 bits);
UInt32 BitsForBitDepthFlags(UInt32 flags);
