/*
 * Maps format IDs to FFmpeg codecs and picks the encoder or decoder for an entry. Callers first
 * look up an entry by format ID or codec ID, then pass it to one of the two find functions, which
 * run FfmpegSetUp before asking FFmpeg. The lookups return pointers into a constant table, so
 * nothing has to be freed.
 */
#include "ffmpeg/FfmpegCodecTable.h"

namespace {

// The first entry of a codec ID is the one a demuxed stream maps to.
const FfmpegCodecEntry kFfmpegCodecs[] = {
    // format ID                 FFmpeg codec              encoders
    {kAudioFormatMPEG4AAC, AV_CODEC_ID_AAC, {"aac"}},
    {kAudioFormatALAC, AV_CODEC_ID_ALAC, {"alac"}},
    {kAudioFormatFLAC, AV_CODEC_ID_FLAC, {"flac"}},
    {kAudioFormatOpus, AV_CODEC_ID_OPUS, {"libopus"}},
    {kAudioFormatMPEGLayer3, AV_CODEC_ID_MP3, {"libmp3lame"}},
    {kAudioFormatULaw, AV_CODEC_ID_PCM_MULAW, {"pcm_mulaw"}},
    {kAudioFormatALaw, AV_CODEC_ID_PCM_ALAW, {"pcm_alaw"}},
    {kAudioFormatIMA4, AV_CODEC_ID_ADPCM_IMA_QT, {"adpcm_ima_qt"}},
    {kAudioFormatAC3, AV_CODEC_ID_AC3, {}},
    {kAudioFormatVorbis, AV_CODEC_ID_VORBIS, {"libvorbis"}},
    {kCodecFormatHEAAC, AV_CODEC_ID_AAC, {}},
    {kCodecFormatHEAACv2, AV_CODEC_ID_AAC, {}},
    {kCodecFormatEAC3, AV_CODEC_ID_EAC3, {}},
    {kCodecFormatMPEGLayer1, AV_CODEC_ID_MP1, {}},
    {kCodecFormatMPEGLayer2, AV_CODEC_ID_MP2, {}},
    {kCodecFormatAMRNB, AV_CODEC_ID_AMR_NB, {}},
    {kCodecFormatAMRWB, AV_CODEC_ID_AMR_WB, {}},
    {kCodecFormatQDesign, AV_CODEC_ID_QDMC, {}},
    {kCodecFormatQDesign2, AV_CODEC_ID_QDM2, {}},
    {kCodecFormatQUALCOMM, AV_CODEC_ID_QCELP, {}},
    {kCodecFormatMACE3, AV_CODEC_ID_MACE3, {}},
    {kCodecFormatMACE6, AV_CODEC_ID_MACE6, {}},
    {kCodecFormatGSM610, AV_CODEC_ID_GSM, {}},
    {kCodecFormatILBC, AV_CODEC_ID_ILBC, {}},
    {kCodecFormatMSADPCM, AV_CODEC_ID_ADPCM_MS, {}},
    {kCodecFormatIMAADPCMWave, AV_CODEC_ID_ADPCM_IMA_WAV, {}},
    {kCodecFormatGSM610Wave, AV_CODEC_ID_GSM_MS, {}},
};

}  // namespace

const FfmpegCodecEntry* FfmpegCodecForFormat(AudioFormatID formatID)
{
    for (const FfmpegCodecEntry& entry : kFfmpegCodecs)
        if (entry.formatID == formatID)
            return &entry;
    return nullptr;
}

const FfmpegCodecEntry* FfmpegCodecForCodecID(AVCodecID codecID)
{
    // AV_CODEC_ID_AAC stands in three entries, and the first match is kAudioFormatMPEG4AAC. Moving
    // a HE-AAC row above it would change what AAC streams are reported as.
    for (const FfmpegCodecEntry& entry : kFfmpegCodecs)
        if (entry.codecID == codecID)
            return &entry;
    return nullptr;
}

const AVCodec* FfmpegFindEncoder(const FfmpegCodecEntry& entry)
{
    FfmpegSetUp();
    // Slots without a name are null, so an entry with an empty list ends at once and yields no
    // encoder.
    for (const char* name : entry.encoders) {
        if (!name)
            break;
        const AVCodec* codec = avcodec_find_encoder_by_name(name);
        // A name alone is not enough: the encoder found must also produce the entry's codec.
        if (codec && codec->id == entry.codecID)
            return codec;
    }
    return nullptr;
}

const AVCodec* FfmpegFindDecoder(const FfmpegCodecEntry& entry)
{
    FfmpegSetUp();
    // Looked up by codec ID, so the AAC and both HE-AAC entries get the same decoder.
    return avcodec_find_decoder(entry.codecID);
}
