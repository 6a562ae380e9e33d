#include "CodecTable.h"

#include "ffmpeg/FfmpegLibrary.h"

// Order matters twice: "acof"/"acif" list formats in this order, and the
// first entry of a codec ID is the one a demuxed stream maps to. A format
// without encoders is read only: no file type we write holds MP3 or AC-3,
// and Vorbis packets have no size bound we could promise.
const CodecTableEntry kCodecTable[] = {
    // format ID                 FFmpeg codec              encoders                    frames  const  depth
    {kAudioFormatMPEG4AAC, AV_CODEC_ID_AAC, {"aac"}, 1024, false, false},
    {kAudioFormatALAC, AV_CODEC_ID_ALAC, {"alac"}, 0, false, true},
    {kAudioFormatFLAC, AV_CODEC_ID_FLAC, {"flac"}, 0, false, true},
    {kAudioFormatOpus, AV_CODEC_ID_OPUS, {"libopus"}, 0, false, false},
    {kAudioFormatMPEGLayer3, AV_CODEC_ID_MP3, {}, 0, false, false},
    {kAudioFormatULaw, AV_CODEC_ID_PCM_MULAW, {"pcm_mulaw"}, 1, true, false},
    {kAudioFormatALaw, AV_CODEC_ID_PCM_ALAW, {"pcm_alaw"}, 1, true, false},
    {kAudioFormatIMA4, AV_CODEC_ID_ADPCM_IMA_QT, {"adpcm_ima_qt"}, 64, true, false},
    {kAudioFormatAC3, AV_CODEC_ID_AC3, {}, 1536, false, false},
    {kAudioFormatVorbis, AV_CODEC_ID_VORBIS, {}, 0, false, false},
    {kCodecFormatHEAAC, AV_CODEC_ID_AAC, {}, 2048, false, false},
    {kCodecFormatHEAACv2, AV_CODEC_ID_AAC, {}, 2048, false, false},
    {kCodecFormatEAC3, AV_CODEC_ID_EAC3, {}, 1536, false, false},
    {kCodecFormatMPEGLayer1, AV_CODEC_ID_MP1, {}, 384, false, false},
    {kCodecFormatMPEGLayer2, AV_CODEC_ID_MP2, {}, 1152, false, false},
    {kCodecFormatAMRNB, AV_CODEC_ID_AMR_NB, {}, 160, false, false},
    {kCodecFormatAMRWB, AV_CODEC_ID_AMR_WB, {}, 320, false, false},
    {kCodecFormatQDesign, AV_CODEC_ID_QDMC, {}, 0, false, false},
    {kCodecFormatQDesign2, AV_CODEC_ID_QDM2, {}, 0, false, false},
    {kCodecFormatQUALCOMM, AV_CODEC_ID_QCELP, {}, 160, false, false},
    {kCodecFormatMACE3, AV_CODEC_ID_MACE3, {}, 6, true, false},
    {kCodecFormatMACE6, AV_CODEC_ID_MACE6, {}, 6, true, false},
    {kCodecFormatGSM610, AV_CODEC_ID_GSM, {}, 160, true, false},
    {kCodecFormatILBC, AV_CODEC_ID_ILBC, {}, 0, true, false},
    {kCodecFormatMSADPCM, AV_CODEC_ID_ADPCM_MS, {}, 0, true, false},
    {kCodecFormatIMAADPCMWave, AV_CODEC_ID_ADPCM_IMA_WAV, {}, 0, true, false},
    {kCodecFormatGSM610Wave, AV_CODEC_ID_GSM_MS, {}, 320, true, false},
};

const size_t kCodecTableSize = sizeof(kCodecTable) / sizeof(kCodecTable[0]);

const CodecTableEntry* CodecTableFindFormat(AudioFormatID formatID)
{
    for (const CodecTableEntry& entry : kCodecTable)
        if (entry.formatID == formatID)
            return &entry;
    return nullptr;
}

const CodecTableEntry* CodecTableFindCodec(AVCodecID codecID)
{
    for (const CodecTableEntry& entry : kCodecTable)
        if (entry.codecID == codecID)
            return &entry;
    return nullptr;
}

const AVCodec* CodecTableFindEncoder(const CodecTableEntry& entry)
{
    FfmpegSetUp();
    for (const char* name : entry.encoders) {
        if (!name)
            break;
        const AVCodec* codec = avcodec_find_encoder_by_name(name);
        if (codec && codec->id == entry.codecID)
            return codec;
    }
    return nullptr;
}

const AVCodec* CodecTableFindDecoder(const CodecTableEntry& entry)
{
    FfmpegSetUp();
    return avcodec_find_decoder(entry.codecID);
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
