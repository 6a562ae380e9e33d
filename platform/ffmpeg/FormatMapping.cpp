/*
 * Translates stream format records into FFmpeg codec parameters and back. Linear PCM goes through
 * one table that is searched by codec in one direction and by sample layout in the other. Encoded
 * formats go through the shared codec tables, and their magic cookie is converted to or from
 * FFmpeg's extradata, which also supplies packet lengths and bit depths that the parameters may
 * lack. Channel layouts are converted separately, by way of channel labels.
 */
#include "ffmpeg/FormatMapping.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audioformat/CodecTable.h"
#include "audioformat/FlacStreamInfo.h"
#include "audioformat/MagicCookie.h"
#include "ffmpeg/FfmpegCodecTable.h"
#include "ffmpeg/FfmpegLibrary.h"

namespace {

// One row per FFmpeg PCM codec we map: word size, float, signed, byte order.
struct PcmCodec {
    AVCodecID codec;
    // Size of the stored word; the valid bits may be fewer and are kept outside the table.
    UInt32 bytes;
    bool isFloat;
    bool isSigned;
    bool bigEndian;
};

// Signedness of the float rows and byte order of the one-byte rows carry no meaning, and
// PcmCodecForFormat skips those comparisons.
const PcmCodec kPcmCodecs[] = {
    {AV_CODEC_ID_PCM_U8, 1, false, false, false},    {AV_CODEC_ID_PCM_S8, 1, false, true, false},
    {AV_CODEC_ID_PCM_S16LE, 2, false, true, false},  {AV_CODEC_ID_PCM_S16BE, 2, false, true, true},
    {AV_CODEC_ID_PCM_U16LE, 2, false, false, false}, {AV_CODEC_ID_PCM_U16BE, 2, false, false, true},
    {AV_CODEC_ID_PCM_S24LE, 3, false, true, false},  {AV_CODEC_ID_PCM_S24BE, 3, false, true, true},
    {AV_CODEC_ID_PCM_U24LE, 3, false, false, false}, {AV_CODEC_ID_PCM_U24BE, 3, false, false, true},
    {AV_CODEC_ID_PCM_S32LE, 4, false, true, false},  {AV_CODEC_ID_PCM_S32BE, 4, false, true, true},
    {AV_CODEC_ID_PCM_U32LE, 4, false, false, false}, {AV_CODEC_ID_PCM_U32BE, 4, false, false, true},
    {AV_CODEC_ID_PCM_F32LE, 4, true, true, false},   {AV_CODEC_ID_PCM_F32BE, 4, true, true, true},
    {AV_CODEC_ID_PCM_F64LE, 8, true, true, false},   {AV_CODEC_ID_PCM_F64BE, 8, true, true, true},
};

const PcmCodec* FindPcmCodec(AVCodecID codec)
{
    for (const PcmCodec& row : kPcmCodecs)
        if (row.codec == codec)
            return &row;
    return nullptr;
}

// Builds the record from the stored word and the valid bits in it. For example, a stereo 4-byte
// signed row with rawBits 24 gives 24 bits per channel, aligned high instead of packed, and 8
// bytes per frame.
AudioStreamBasicDescription PcmFormatForCodec(const PcmCodec& row, Float64 rate, UInt32 channels, UInt32 rawBits)
{
    UInt32 wordBits = row.bytes * 8;
    // A raw bit count of zero, or one as wide as the word or wider, says nothing new, so the full
    // word counts as valid. Floats ignore it.
    UInt32 bits = (!row.isFloat && rawBits > 0 && rawBits < wordBits) ? rawBits : wordBits;
    AudioStreamBasicDescription f{};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    if (row.isFloat)
        f.mFormatFlags = kAudioFormatFlagIsFloat;
    else if (row.isSigned)
        f.mFormatFlags = kAudioFormatFlagIsSignedInteger;
    f.mFormatFlags |= bits == wordBits ? kAudioFormatFlagIsPacked : kAudioFormatFlagIsAlignedHigh;
    if (row.bigEndian && row.bytes > 1)
        f.mFormatFlags |= kAudioFormatFlagIsBigEndian;
    f.mBytesPerFrame = row.bytes * channels;
    f.mBytesPerPacket = f.mBytesPerFrame;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = bits;
    return f;
}

// Frames per packet a codec's parameters imply when FFmpeg did not say.
UInt32 GuessFramesPerPacket(const AVCodecParameters* par, const CodecTableEntry& entry)
{
    switch (par->codec_id) {
    case AV_CODEC_ID_ALAC: {
        // The frame length in the cookie is what the encoder really used; 4096 is the fallback
        // when there is no readable cookie.
        AlacSpecificConfig config;
        if (par->extradata && AlacConfigFromCookie(par->extradata, size_t(par->extradata_size), &config) == 0)
            return config.frameLength;
        return 4096;
    }
    case AV_CODEC_ID_FLAC: {
        // The stream info begins with the smallest and largest block size, two big-endian bytes
        // each. Only when they agree is the packet length fixed: 10 00 10 00 in hex gives 4096.
        std::vector<UInt8> info;
        if (par->extradata &&
            MagicCookieFromExtradata(kAudioFormatFLAC, par->extradata, size_t(par->extradata_size), &info) == 0 &&
            info.size() >= 4 && info[0] == info[2] && info[1] == info[3])
            return (UInt32(info[0]) << 8) | info[1];
        return 0;  // block sizes vary
    }
    // An MPEG-1 Layer III frame holds 1152 samples per channel, and its rates start at 32000; the
    // lower-rate versions hold 576. So 44100 gives 1152 and 22050 gives 576.
    case AV_CODEC_ID_MP3: return par->sample_rate >= 32000 ? 1152 : 576;
    case AV_CODEC_ID_OPUS: return UInt32(par->sample_rate / 50);  // 20 ms, what encoders use unless told otherwise
    default: break;
    }
    if (entry.constantPacketSize && par->block_align > 0) {
        // With a constant packet size, FFmpeg can work out the duration from the bytes in one
        // block. The cast is there because the function takes a non-const pointer. A result of
        // zero or less leaves the length unknown.
        int frames = av_get_audio_frame_duration2(const_cast<AVCodecParameters*>(par), par->block_align);
        if (frames > 0)
            return UInt32(frames);
    }
    return 0;
}

}  // namespace

AVCodecID PcmCodecForFormat(const AudioStreamBasicDescription& format)
{
    PcmLayout l;
    // The table describes interleaved samples whose valid bits sit at the top of the word, so
    // other layouts are turned away before the search.
    if (!LinearPcmLayoutFromFormat(format, &l) || l.nonInterleaved || !l.alignedHigh)
        return AV_CODEC_ID_NONE;
    for (const PcmCodec& row : kPcmCodecs) {
        if (row.bytes != l.bytesPerSample || row.isFloat != l.isFloat)
            continue;
        // Float formats match whatever their signed flag says, as a float sample carries its own
        // sign.
        if (!l.isFloat && row.isSigned != l.isSigned)
            continue;
        // One byte has no order, so an 8-bit format marked big-endian still finds its row.
        if (row.bytes > 1 && row.bigEndian != l.bigEndian)
            continue;
        return row.codec;
    }
    return AV_CODEC_ID_NONE;
}

bool FormatForSampleFormat(AVSampleFormat fmt, Float64 sampleRate, UInt32 channels, AudioStreamBasicDescription* out)
{
    // Planarity is read before the format is folded to its packed twin, so one case serves both:
    // planar float lands in the FLT case with planar set.
    bool planar = av_sample_fmt_is_planar(fmt) != 0;
    bool be = HostIsBigEndian();
    switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8: *out = MakeLinearPcmFormat(sampleRate, channels, 8, false, false, be, planar); return true;
    case AV_SAMPLE_FMT_S16: *out = MakeLinearPcmFormat(sampleRate, channels, 16, false, true, be, planar); return true;
    case AV_SAMPLE_FMT_S32: *out = MakeLinearPcmFormat(sampleRate, channels, 32, false, true, be, planar); return true;
    case AV_SAMPLE_FMT_FLT: *out = MakeLinearPcmFormat(sampleRate, channels, 32, true, true, be, planar); return true;
    case AV_SAMPLE_FMT_DBL: *out = MakeLinearPcmFormat(sampleRate, channels, 64, true, true, be, planar); return true;
    default: return false;
    }
}

// Works out the record in a local and stores it in out at the end, so a failure leaves out as it
// was. PCM is settled first from its own table; the rest goes through the codec table, then has
// its packet length, packet size and bit depth filled in, in that order.
OSStatus FormatFromCodecParameters(const AVCodecParameters* par, AudioStreamBasicDescription* out)
{
    if (!par || !out)
        return kPlatformParamErr;
    int channels = par->ch_layout.nb_channels;
    if (par->sample_rate <= 0 || channels <= 0 || UInt32(channels) > kMaxChannels)
        return kPlatformBadFileData;
    const Float64 rate = par->sample_rate;

    if (const PcmCodec* row = FindPcmCodec(par->codec_id)) {
        *out = PcmFormatForCodec(*row, rate, UInt32(channels), UInt32(std::max(par->bits_per_raw_sample, 0)));
        return kPlatformNoErr;
    }

    // Two steps: codec ID to format ID, then format ID to its table entry. A miss in either leaves
    // entry null.
    const FfmpegCodecEntry* codec = FfmpegCodecForCodecID(par->codec_id);
    const CodecTableEntry* entry = codec ? CodecTableFindFormat(codec->formatID) : nullptr;
    if (!entry)
        return kPlatformUnsupportedDataFormat;

    AudioStreamBasicDescription f{};
    f.mSampleRate = rate;
    f.mFormatID = entry->formatID;
    f.mChannelsPerFrame = UInt32(channels);
    // The packet length comes from the first source that knows it: the format's table entry, then
    // the demuxer's frame size, then GuessFramesPerPacket. Zero at the end means that it varies or
    // is unknown.
    f.mFramesPerPacket = entry->framesPerPacket;
    if (par->codec_id == AV_CODEC_ID_VORBIS)
        f.mFramesPerPacket = 0;  // short and long blocks: every packet says its own
    else if (!f.mFramesPerPacket && par->frame_size > 0)
        f.mFramesPerPacket = UInt32(par->frame_size);
    if (!f.mFramesPerPacket && par->codec_id != AV_CODEC_ID_VORBIS)
        f.mFramesPerPacket = GuessFramesPerPacket(par, *entry);

    switch (par->codec_id) {
    case AV_CODEC_ID_PCM_MULAW:
    case AV_CODEC_ID_PCM_ALAW:
        // One byte per sample makes a packet a single frame across the channels, so stereo has 2
        // bytes in both fields.
        f.mBytesPerPacket = f.mChannelsPerFrame;
        f.mBytesPerFrame = f.mChannelsPerFrame;
        f.mBitsPerChannel = 8;
        break;
    // The packet grows with the channel count: 34 bytes for mono, 68 for stereo.
    case AV_CODEC_ID_ADPCM_IMA_QT: f.mBytesPerPacket = 34 * f.mChannelsPerFrame; break;
    default:
        // For other codecs block_align is not taken as a packet size, and the field stays 0,
        // meaning that packets vary.
        if (entry->constantPacketSize && par->block_align > 0)
            f.mBytesPerPacket = UInt32(par->block_align);
        break;
    }

    if (entry->bitDepthFlags) {
        // The parameters give a first answer, raw bits before coded bits. A readable ALAC or FLAC
        // configuration then overrides it, as it states the depth of the source itself.
        int bits = par->bits_per_raw_sample > 0 ? par->bits_per_raw_sample : par->bits_per_coded_sample;
        if (par->codec_id == AV_CODEC_ID_ALAC) {
            AlacSpecificConfig config;
            if (par->extradata && AlacConfigFromCookie(par->extradata, size_t(par->extradata_size), &config) == 0)
                bits = config.bitDepth;
        } else if (par->codec_id == AV_CODEC_ID_FLAC && par->extradata && par->extradata_size >= 34) {
            std::vector<UInt8> info;
            if (MagicCookieFromExtradata(kAudioFormatFLAC, par->extradata, size_t(par->extradata_size), &info) == 0)
                bits = int(FlacStreamInfoFromBytes(info.data()).bitsPerSample);
        }
        f.mFormatFlags = BitDepthFlagsForBits(UInt32(std::max(bits, 0)));
    }
    // Packets of a constant size must hold a known number of frames, or no
    // reader can say where the audio lies (an ADPCM block too small for its
    // channels, say).
    if (f.mBytesPerPacket != 0 && f.mFramesPerPacket == 0)
        return kPlatformBadFileData;
    *out = f;
    return kPlatformNoErr;
}

// Everything that can be refused, the cookie included, is checked before par is touched, so par
// keeps its old contents on those errors. Running out of memory for the extradata is the one
// failure that comes after par has been changed.
OSStatus CodecParametersFromFormat(const AudioStreamBasicDescription& format, const void* cookie, UInt32 cookieSize,
                                   AVCodecParameters* par)
{
    if (!par || (cookieSize && !cookie))
        return kPlatformParamErr;
    // FFmpeg keeps the rate in an int, so it must be whole and fit: 44100.5 is refused. Writing
    // the test as not greater than zero also catches NaN.
    if (format.mChannelsPerFrame == 0 || format.mChannelsPerFrame > kMaxChannels || !(format.mSampleRate > 0) ||
        format.mSampleRate > 2147483647.0 || format.mSampleRate != std::floor(format.mSampleRate))
        return kPlatformUnsupportedDataFormat;

    AVCodecID codec = AV_CODEC_ID_NONE;
    std::vector<UInt8> extradata;
    const CodecTableEntry* entry = nullptr;
    const FfmpegCodecEntry* codecEntry = nullptr;
    // A cookie passed with linear PCM is ignored. For the other formats codec stays NONE unless
    // both tables know the format.
    if (format.mFormatID == kAudioFormatLinearPCM) {
        codec = PcmCodecForFormat(format);
    } else if ((entry = CodecTableFindFormat(format.mFormatID)) &&
               (codecEntry = FfmpegCodecForFormat(format.mFormatID))) {
        codec = codecEntry->codecID;
        if (OSStatus status =
                MagicCookieToExtradata(format.mFormatID, static_cast<const UInt8*>(cookie), cookieSize, &extradata))
            return status;
    }
    if (codec == AV_CODEC_ID_NONE)
        return kPlatformUnsupportedDataFormat;

    // The caller's par may have been filled before. Its old extradata is freed here and the size
    // cleared with it, so that the two agree even if no new extradata follows.
    av_freep(&par->extradata);
    par->extradata_size = 0;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = codec;
    // A zero tag leaves the muxer to pick the one that suits its container.
    par->codec_tag = 0;
    par->sample_rate = int(format.mSampleRate);
    // A custom layout owns memory, so the old one is released before the default for this channel
    // count takes its place.
    av_channel_layout_uninit(&par->ch_layout);
    av_channel_layout_default(&par->ch_layout, int(format.mChannelsPerFrame));
    par->frame_size = int(format.mFramesPerPacket);
    par->block_align = 0;
    par->bits_per_coded_sample = 0;
    par->bits_per_raw_sample = 0;

    if (format.mFormatID == kAudioFormatLinearPCM) {
        PcmLayout l;
        LinearPcmLayoutFromFormat(format, &l);
        // Coded bits give the word and raw bits the valid part, set only when smaller: 24 bits in
        // a 4-byte word become 32 and 24, while plain 16-bit samples leave raw bits at 0. This
        // mirrors how PcmFormatForCodec reads them.
        par->bits_per_coded_sample = int(8 * l.bytesPerSample);
        if (l.validBits < 8 * l.bytesPerSample)
            par->bits_per_raw_sample = int(l.validBits);
        par->block_align = int(format.mBytesPerFrame);
        // Replaces the 1 frame per packet copied above, as PCM has no fixed frame size in FFmpeg's
        // terms.
        par->frame_size = 0;
        // Widened to 64 bits before multiplying, since high rates with many channels overflow 32.
        // For 16-bit stereo at 44100 this is 44100 * 4 * 8 = 1411200.
        par->bit_rate = int64_t(format.mSampleRate) * format.mBytesPerFrame * 8;
    } else {
        // entry cannot be null here: a format other than PCM gets a codec only after its entry was
        // found.
        if (entry->constantPacketSize)
            par->block_align = int(format.mBytesPerPacket);
        if (entry->bitDepthFlags)
            par->bits_per_raw_sample = int(BitsForBitDepthFlags(format.mFormatFlags));
        if (codec == AV_CODEC_ID_PCM_MULAW || codec == AV_CODEC_ID_PCM_ALAW)
            par->bits_per_coded_sample = 8;
        if (codec == AV_CODEC_ID_ADPCM_IMA_QT || codec == AV_CODEC_ID_ADPCM_IMA_WAV || codec == AV_CODEC_ID_ADPCM_MS)
            par->bits_per_coded_sample = 4;  // the 4-bit forms; the record has no place for it
        if (!extradata.empty()) {
            // FFmpeg's bit readers may run past the end, so it asks for zeroed padding behind the
            // data, which extradata_size leaves out. The block must come from FFmpeg's allocator
            // because FFmpeg frees it with the parameters.
            par->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!par->extradata)
                return kPlatformOutOfMemory;
            std::memcpy(par->extradata, extradata.data(), extradata.size());
            par->extradata_size = int(extradata.size());
        }
    }
    return kPlatformNoErr;
}

namespace {

AudioChannelLabel LabelForCodecChannel(AVChannel channel)
{
    // Both enumerations list these positions in the same order, so a fixed offset converts them:
    // front center is third in each. The channels outside that run are matched one by one.
    if (channel >= AV_CHAN_FRONT_LEFT && channel <= AV_CHAN_TOP_BACK_RIGHT)
        return kAudioChannelLabel_Left + UInt32(channel - AV_CHAN_FRONT_LEFT);
    switch (channel) {
    case AV_CHAN_STEREO_LEFT: return kAudioChannelLabel_Left;
    case AV_CHAN_STEREO_RIGHT: return kAudioChannelLabel_Right;
    case AV_CHAN_WIDE_LEFT: return kAudioChannelLabel_LeftWide;
    case AV_CHAN_WIDE_RIGHT: return kAudioChannelLabel_RightWide;
    case AV_CHAN_LOW_FREQUENCY_2: return kAudioChannelLabel_LFE2;
    default: return kAudioChannelLabel_Unknown;
    }
}

// Not an exact inverse of LabelForCodecChannel: several labels can share a channel. The rear
// surround labels become the back channels, for instance, which turn into the plain surround
// labels on the way back.
AVChannel CodecChannelForLabel(AudioChannelLabel label)
{
    if (label >= kAudioChannelLabel_Left && label <= kAudioChannelLabel_TopBackRight)
        return AVChannel(AV_CHAN_FRONT_LEFT + int(label - kAudioChannelLabel_Left));
    switch (label) {
    case kAudioChannelLabel_Mono: return AV_CHAN_FRONT_CENTER;
    case kAudioChannelLabel_RearSurroundLeft: return AV_CHAN_BACK_LEFT;
    case kAudioChannelLabel_RearSurroundRight: return AV_CHAN_BACK_RIGHT;
    case kAudioChannelLabel_LeftWide: return AV_CHAN_WIDE_LEFT;
    case kAudioChannelLabel_RightWide: return AV_CHAN_WIDE_RIGHT;
    case kAudioChannelLabel_LFE2: return AV_CHAN_LOW_FREQUENCY_2;
    default: return AV_CHAN_UNKNOWN;
    }
}

}  // namespace

bool ChannelLabelsFromCodecLayout(const AVChannelLayout& layout, UInt32 channels, ChannelLabels* out)
{
    if (channels == 0 || layout.nb_channels != int(channels) || layout.order == AV_CHANNEL_ORDER_UNSPEC)
        return false;
    // Ambisonic layouts end here, since their channels are not speaker positions.
    if (layout.order != AV_CHANNEL_ORDER_NATIVE && layout.order != AV_CHANNEL_ORDER_CUSTOM)
        return false;
    ChannelLabels labels(channels);
    for (UInt32 i = 0; i < channels; ++i) {
        labels[i] = LabelForCodecChannel(av_channel_layout_channel_from_index(&layout, i));
        // A channel without a label of its own keeps its place as a numbered discrete channel, so
        // index 3 becomes discrete channel 3. The base has its low bits clear, which lets the
        // index be combined in with an or.
        if (labels[i] == kAudioChannelLabel_Unknown)
            labels[i] = kAudioChannelLabel_Discrete_0 | i;
    }
    // A single channel is called mono whatever position FFmpeg gave it, most often front center.
    if (channels == 1)
        labels = {kAudioChannelLabel_Mono};
    *out = std::move(labels);
    return true;
}

void CodecLayoutFromChannelLabels(const ChannelLabels& labels, AVChannelLayout* out)
{
    UInt32 mask = 0;
    const int channels = int(labels.size());
    // A mask is preferred because it needs no allocated map. It can serve only when the labels are
    // mask positions in bit order; other labels fall through to a custom map.
    if (WaveMaskFromChannelLabels(labels, &mask) && av_channel_layout_from_mask(out, mask) == 0)
        return;
    *out = AVChannelLayout{};
    // The count is set with an unspecified order first, so that if the allocation fails the caller
    // still gets a usable layout with the right number of channels.
    out->nb_channels = channels;
    out->order = AV_CHANNEL_ORDER_UNSPEC;
    auto* map = static_cast<AVChannelCustom*>(av_calloc(size_t(channels), sizeof(AVChannelCustom)));
    if (!map)
        return;
    for (int i = 0; i < channels; ++i)
        map[i].id = CodecChannelForLabel(labels[size_t(i)]);
    // The order turns custom once the map is filled. From then on the layout owns the map, and
    // uninitializing it frees the memory.
    out->order = AV_CHANNEL_ORDER_CUSTOM;
    out->u.map = map;
}
