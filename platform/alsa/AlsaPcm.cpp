/*
 * Opens and configures PCMs for the streams and works out how a stream's channel order maps to the
 * device's. AlsaConfigure takes a PCM from AlsaOpen and fills an AlsaSetup with the sizes the
 * device really granted and a channel table, which AlsaReorder then applies to each block of
 * audio. For that table, Positions turns labels into speaker positions, SetChannelMap offers them
 * to the device and reads back its order, and ChannelPlaces compares the two.
 */
#include "alsa/AlsaPcm.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Takes the place of the library's error handler and drops the message; callers go by return
// codes.
void QuietError(const char*, int, const char*, int, const char*, ...) {}

snd_pcm_format_t AlsaFormat(DeviceSample sample)
{
    switch (sample) {
    case DeviceSample::U8: return SND_PCM_FORMAT_U8;
    case DeviceSample::S16LE: return SND_PCM_FORMAT_S16_LE;
    case DeviceSample::S16BE: return SND_PCM_FORMAT_S16_BE;
    // The 3LE and 3BE formats are packed, three bytes a sample; the plain S24 ones below keep 24
    // bits in the low bytes of a four-byte word.
    case DeviceSample::S24LE: return SND_PCM_FORMAT_S24_3LE;
    case DeviceSample::S24BE: return SND_PCM_FORMAT_S24_3BE;
    case DeviceSample::S24In32LE: return SND_PCM_FORMAT_S24_LE;
    case DeviceSample::S24In32BE: return SND_PCM_FORMAT_S24_BE;
    case DeviceSample::S32LE: return SND_PCM_FORMAT_S32_LE;
    case DeviceSample::S32BE: return SND_PCM_FORMAT_S32_BE;
    case DeviceSample::Float32LE: return SND_PCM_FORMAT_FLOAT_LE;
    case DeviceSample::Float32BE: return SND_PCM_FORMAT_FLOAT_BE;
    case DeviceSample::ULaw: return SND_PCM_FORMAT_MU_LAW;
    case DeviceSample::ALaw: return SND_PCM_FORMAT_A_LAW;
    }
    return SND_PCM_FORMAT_UNKNOWN;
}

// Labels 1 to 18 in the order of WAVE mask bits.
const unsigned kMaskPositions[18] = {
    SND_CHMAP_FL,  SND_CHMAP_FR,  SND_CHMAP_FC,  SND_CHMAP_LFE, SND_CHMAP_RL,  SND_CHMAP_RR,
    SND_CHMAP_FLC, SND_CHMAP_FRC, SND_CHMAP_RC,  SND_CHMAP_SL,  SND_CHMAP_SR,  SND_CHMAP_TC,
    SND_CHMAP_TFL, SND_CHMAP_TFC, SND_CHMAP_TFR, SND_CHMAP_TRL, SND_CHMAP_TRC, SND_CHMAP_TRR,
};

bool Contains(const std::vector<AudioChannelLabel>& labels, AudioChannelLabel label)
{
    for (AudioChannelLabel l : labels)
        if (l == label)
            return true;
    return false;
}

// The device position of each label; SND_CHMAP_UNKNOWN where there is none.
std::vector<unsigned> Positions(const std::vector<AudioChannelLabel>& labels)
{
    // Layouts that name rear surround speakers as well put their plain
    // surround pair at the sides.
    const bool rearsNamed =
        Contains(labels, kAudioChannelLabel_RearSurroundLeft) || Contains(labels, kAudioChannelLabel_RearSurroundRight);
    std::vector<unsigned> positions;
    for (AudioChannelLabel label : labels) {
        unsigned position = SND_CHMAP_UNKNOWN;
        // The surround tests must come before the range test, because those two labels lie inside
        // its range and the table would put them at the rear. Left and right surround alone become
        // RL and RR; beside rear surround labels they become SL and SR, which leaves RL and RR to
        // the rears.
        if (label == kAudioChannelLabel_Mono)
            position = SND_CHMAP_MONO;
        else if (rearsNamed && label == kAudioChannelLabel_LeftSurround)
            position = SND_CHMAP_SL;
        else if (rearsNamed && label == kAudioChannelLabel_RightSurround)
            position = SND_CHMAP_SR;
        else if (label >= kAudioChannelLabel_Left && label <= kAudioChannelLabel_TopBackRight)
            position = kMaskPositions[label - kAudioChannelLabel_Left];
        else if (label == kAudioChannelLabel_RearSurroundLeft)
            position = SND_CHMAP_RL;
        else if (label == kAudioChannelLabel_RearSurroundRight)
            position = SND_CHMAP_RR;
        // One entry for each label, known or not, so an index here is still the stream's channel
        // number.
        positions.push_back(position);
    }
    return positions;
}

// ALSA's conventional order, where a device states none: front, rear,
// centre, LFE, sides. Empty for channel counts it has none for.
std::vector<unsigned> ConventionalPositions(UInt32 channels)
{
    switch (channels) {
    case 1: return {SND_CHMAP_MONO};
    case 2: return {SND_CHMAP_FL, SND_CHMAP_FR};
    case 4: return {SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_RL, SND_CHMAP_RR};
    case 5: return {SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_RL, SND_CHMAP_RR, SND_CHMAP_FC};
    case 6: return {SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_RL, SND_CHMAP_RR, SND_CHMAP_FC, SND_CHMAP_LFE};
    case 8:
        return {SND_CHMAP_FL, SND_CHMAP_FR,  SND_CHMAP_RL, SND_CHMAP_RR,
                SND_CHMAP_FC, SND_CHMAP_LFE, SND_CHMAP_SL, SND_CHMAP_SR};
    // With no order to compare, ChannelPlaces sees differing sizes and the channels go through
    // unmoved.
    default: return {};
    }
}

// The device channel for each stream channel, when every stream position
// is one of the device's; empty (as they are) otherwise or when nothing moves.
std::vector<UInt32> ChannelPlaces(const std::vector<unsigned>& stream, const std::vector<unsigned>& device)
{
    if (stream.size() != device.size())
        return {};
    std::vector<UInt32> places;
    // A device channel is used once, so two stream channels with the same position get two
    // different places, in order.
    std::vector<bool> taken(device.size(), false);
    bool moved = false;
    // A stream of FL FR FC LFE RL RR on a device with FL FR RL RR FC LFE gives 0 1 4 5 2 3.
    for (size_t i = 0; i < stream.size(); ++i) {
        size_t j = 0;
        while (j < device.size() && (taken[j] || device[j] != stream[i]))
            ++j;
        // One position the device lacks gives up the whole table; a partial one would leave
        // channels without a place.
        if (j == device.size())
            return {};
        taken[j] = true;
        places.push_back(UInt32(j));
        moved = moved || j != i;
    }
    return moved ? places : std::vector<UInt32>();
}

// Asks the device for the stream's own map, and reads back the one it has.
std::vector<UInt32> SetChannelMap(snd_pcm_t* pcm, const DeviceStreamFormat& format)
{
    // Without exactly one label per channel there is nothing to match, and the order is left
    // alone.
    if (format.labels.size() != format.channels)
        return {};
    const std::vector<unsigned> wanted = Positions(format.labels);
    // snd_pcm_chmap_t ends in an array of no fixed length, so room for the positions is added
    // behind it.
    std::vector<unsigned char> storage(sizeof(snd_pcm_chmap_t) + format.channels * sizeof(unsigned));
    auto* map = reinterpret_cast<snd_pcm_chmap_t*>(storage.data());
    map->channels = format.channels;
    for (UInt32 i = 0; i < format.channels; ++i)
        map->pos[i] = wanted[i];
    snd_pcm_set_chmap(pcm, map);  // devices without maps refuse; their order is read below

    std::vector<unsigned> device;
    // The library allocates this map and leaves it to the caller to free.
    if (snd_pcm_chmap_t* actual = snd_pcm_get_chmap(pcm)) {
        device.assign(actual->pos, actual->pos + actual->channels);
        std::free(actual);
    } else {
        device = ConventionalPositions(format.channels);
    }
    return ChannelPlaces(wanted, device);
}

}  // namespace

snd_pcm_t* AlsaOpen(const std::string& name, DeviceDirection direction)
{
    // The handler is set for the whole process, so once is enough, even when several threads open
    // devices.
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(QuietError); });
    snd_pcm_t* pcm = nullptr;
    const snd_pcm_stream_t stream =
        direction == DeviceDirection::Capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
    // In this mode reads and writes return -EAGAIN instead of blocking, and the streams wait with
    // a time limit of their own.
    if (snd_pcm_open(&pcm, name.c_str(), stream, SND_PCM_NONBLOCK) < 0)
        return nullptr;
    return pcm;
}

UInt32 AlsaNativeRate(snd_pcm_t* pcm)
{
    snd_pcm_hw_params_t* params = nullptr;
    snd_pcm_hw_params_alloca(&params);
    if (snd_pcm_hw_params_any(pcm, params) < 0)
        return 0;
    unsigned low = 0;
    unsigned high = 0;
    int dir = 0;
    if (snd_pcm_hw_params_get_rate_min(params, &low, &dir) < 0 ||
        snd_pcm_hw_params_get_rate_max(params, &high, &dir) < 0)
        return 0;
    if (low == high)
        return low;
    // The nearest call overwrites rate with what the device can do. It narrows only the local
    // params; nothing is installed on the PCM.
    unsigned rate = 48000;
    if (snd_pcm_hw_params_set_rate_near(pcm, params, &rate, &dir) < 0)
        return 0;
    return rate;
}

OSStatus AlsaConfigure(snd_pcm_t* pcm, DeviceDirection direction, const DeviceStreamFormat& format,
                       snd_pcm_uframes_t periodFrames, snd_pcm_uframes_t bufferFrames, AlsaSetup* setup)
{
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    // Each call narrows what the ones before it left. The rate is asked for exactly, so a device
    // that cannot run at it fails here instead of playing at another speed.
    if (snd_pcm_hw_params_any(pcm, hw) < 0 ||
        snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm, hw, AlsaFormat(format.sample)) < 0 ||
        snd_pcm_hw_params_set_channels(pcm, hw, format.channels) < 0 ||
        snd_pcm_hw_params_set_rate(pcm, hw, format.rate, 0) < 0)
        return kPlatformUnsupportedDataFormat;
    int dir = 0;
    // A buffer holds at least two periods, so one can be filled while the other plays: a period of
    // 1024 with a buffer of 1024 asks for 2048.
    snd_pcm_uframes_t buffer = std::max<snd_pcm_uframes_t>(bufferFrames, 2 * periodFrames);
    snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
    // Measured against the buffer just granted: a period of 1024 with a buffer of 1500 becomes
    // 750. The lower limit matters for very short buffers, where the caller's quarter of the
    // latency is 0.
    snd_pcm_uframes_t period = std::max<snd_pcm_uframes_t>(1, std::min(periodFrames, buffer / 2));
    snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir);
    if (snd_pcm_hw_params(pcm, hw) < 0)
        return kPlatformUnsupportedDataFormat;
    // The sizes above were only wishes, so those installed are read back for the streams to work
    // with.
    snd_pcm_hw_params_get_period_size(hw, &setup->periodFrames, &dir);
    snd_pcm_hw_params_get_buffer_size(hw, &setup->bufferFrames);

    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    // With avail_min at a period, snd_pcm_wait wakes for a whole period and not for every few
    // frames. The full-buffer start threshold gives playback its entire latency in hand before the
    // first sample sounds.
    if (snd_pcm_sw_params_current(pcm, sw) < 0 || snd_pcm_sw_params_set_avail_min(pcm, sw, setup->periodFrames) < 0 ||
        snd_pcm_sw_params_set_start_threshold(pcm, sw,
                                              direction == DeviceDirection::Playback ? setup->bufferFrames : 1) < 0 ||
        snd_pcm_sw_params(pcm, sw) < 0)
        return kPlatformUnsupportedDataFormat;
    // Comes after the hardware parameters, which fix the channel count the map has to describe.
    setup->deviceChannel = SetChannelMap(pcm, format);
    return kPlatformNoErr;
}

void AlsaReorder(const AlsaSetup& setup, bool toDevice, UInt32 sampleBytes, UInt32 channels, void* data, size_t frames)
{
    if (setup.deviceChannel.empty())
        return;
    UInt8 frame[kDeviceMaxChannels * 4];
    const size_t frameBytes = size_t(sampleBytes) * channels;
    auto* p = static_cast<UInt8*>(data);
    for (size_t f = 0; f < frames; ++f, p += frameBytes) {
        // The frame is copied aside first, because writing one channel in place would overwrite
        // another still to be moved.
        std::memcpy(frame, p, frameBytes);
        for (UInt32 c = 0; c < channels; ++c) {
            // With two-byte samples, c = 2 and d = 4, playback copies bytes 4 and 5 of the frame
            // to 8 and 9, and capture copies 8 and 9 back to 4 and 5.
            const UInt32 d = setup.deviceChannel[c];
            if (toDevice)
                std::memcpy(p + d * sampleBytes, frame + c * sampleBytes, sampleBytes);
            else
                std::memcpy(p + c * sampleBytes, frame + d * sampleBytes, sampleBytes);
        }
    }
}

// After an underrun or overrun the PCM is prepared but not running, so capture has to start it
// again; playback restarts as its buffer fills. The 1 keeps the library from printing.
bool AlsaRecover(snd_pcm_t* pcm, long error) { return snd_pcm_recover(pcm, int(error), 1) == 0; }
