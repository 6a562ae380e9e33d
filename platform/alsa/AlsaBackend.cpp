/*
 * Answers questions about ALSA devices by opening a PCM briefly and closing it again, and passes
 * the opening of real streams on to AlsaPlaybackStream and AlsaCaptureStream. Where a caller gives
 * a device name, an empty one means the default PCM. Listing combines ALSA's name hints with a
 * probe of each hw: device, and falls back on Reach when no hint names the default. The backend
 * has no fields, so its calls share no state through it.
 */
#include "alsa/AlsaBackend.h"

#include <cstdlib>

#include "alsa/AlsaPcm.h"
#include "alsa/AlsaStreams.h"

namespace {

const char kDefaultPcm[] = "default";

std::string PcmName(const std::string& name) { return name.empty() ? kDefaultPcm : name; }

// The hint's text for id, newlines made spaces; empty when it has none.
std::string HintText(const void* hint, const char* id)
{
    // ALSA allocates this string for the caller, so it is copied and then released with free.
    char* value = snd_device_name_get_hint(hint, id);
    if (value == nullptr)
        return std::string();
    std::string text = value;
    std::free(value);
    for (char& c : text)
        if (c == '\n')
            c = ' ';
    return text;
}

// The channels and rate of a card's own PCM (hw:) where it has one of each;
// 0 where it takes a range or cannot be opened now. Other PCMs are plugins
// that convert, and opening one may reach a server: they are not opened.
void FixedShape(const std::string& name, DeviceDirection direction, DeviceInfo* device)
{
    // Only a leading hw: counts: hw:0,0 is probed, while plughw:0,0 is not.
    if (name.compare(0, 3, "hw:") != 0)
        return;
    snd_pcm_t* pcm = AlsaOpen(name, direction);
    if (pcm == nullptr)
        return;
    snd_pcm_hw_params_t* params = nullptr;
    // The macro takes the space from this function's stack, so params needs no free and must not
    // outlive the call.
    snd_pcm_hw_params_alloca(&params);
    unsigned low = 0;
    unsigned high = 0;
    int dir = 0;
    if (snd_pcm_hw_params_any(pcm, params) >= 0) {
        // Equal limits mean a single choice: 2 to 2 stores 2 channels, while 1 to 8 leaves the
        // field as it was. The rate below is treated the same way, independently of the channels.
        if (snd_pcm_hw_params_get_channels_min(params, &low) >= 0 &&
            snd_pcm_hw_params_get_channels_max(params, &high) >= 0 && low == high)
            device->channels = low;
        if (snd_pcm_hw_params_get_rate_min(params, &low, &dir) >= 0 &&
            snd_pcm_hw_params_get_rate_max(params, &high, &dir) >= 0 && low == high)
            device->rate = low;
    }
    snd_pcm_close(pcm);
}

class Alsa : public DeviceBackend {
public:
    DeviceReach Reach(DeviceDirection direction) override
    {
        snd_pcm_t* pcm = AlsaOpen(kDefaultPcm, direction);
        // The open itself is the test, so whatever makes it fail is reported as Absent.
        if (pcm == nullptr)
            return DeviceReach::Absent;
        snd_pcm_close(pcm);
        return DeviceReach::Ready;
    }

    OSStatus DeviceRate(DeviceDirection direction, const std::string& name, UInt32* rate) override
    {
        snd_pcm_t* pcm = AlsaOpen(PcmName(name), direction);
        if (pcm == nullptr)
            return kPlatformNoDevice;
        *rate = AlsaNativeRate(pcm);
        snd_pcm_close(pcm);
        // A PCM that opens but yields a rate of 0 is reported like a missing one. In that case the
        // caller's rate has been set to 0, whereas after a failed open it is untouched.
        return *rate != 0 ? kPlatformNoErr : kPlatformNoDevice;
    }

    OSStatus ListDevices(DeviceDirection direction, std::vector<DeviceInfo>* devices) override
    {
        void** hints = nullptr;
        if (snd_device_name_hint(-1, "pcm", &hints) < 0)
            return kPlatformNoDevice;
        const char* wanted = direction == DeviceDirection::Capture ? "Input" : "Output";
        // The hint array ends with a null pointer; the index -1 above asks for the PCMs of all
        // cards.
        for (void** hint = hints; *hint != nullptr; ++hint) {
            const std::string io = HintText(*hint, "IOID");
            DeviceInfo device;
            device.name = HintText(*hint, "NAME");
            // ALSA leaves IOID out for a PCM that works in both directions, so an empty text
            // passes for either one; Input is skipped only when listing playback.
            if (device.name.empty() || (!io.empty() && io != wanted))
                continue;
            device.description = HintText(*hint, "DESC");
            device.isDefault = device.name == kDefaultPcm;
            // Probing comes after the filter, so devices of the other direction are not opened.
            FixedShape(device.name, direction, &device);
            devices->push_back(device);
        }
        // The entries hold copies of the hint texts and remain valid after this.
        snd_device_name_free_hint(hints);
        // A configuration may define the default PCM without a hint for it.
        bool listed = false;
        for (const DeviceInfo& device : *devices)
            listed = listed || device.isDefault;
        // Reach opens a device, so it is asked only when the default is not in the list yet.
        if (!listed && Reach(direction) == DeviceReach::Ready) {
            DeviceInfo device;
            device.name = kDefaultPcm;
            device.description = "ALSA's default PCM";
            device.isDefault = true;
            devices->insert(devices->begin(), device);
        }
        return kPlatformNoErr;
    }

    OSStatus OpenPlayback(const std::string& name, const DeviceStreamFormat& format, size_t latencyBytes,
                          PlaybackStreamClient* client, std::unique_ptr<PlaybackStream>* out) override
    {
        return AlsaPlaybackStream::Open(PcmName(name), format, latencyBytes, client, out);
    }

    OSStatus OpenCapture(const std::string& name, const DeviceStreamFormat& format, size_t fragmentBytes,
                         CaptureStreamClient* client, std::unique_ptr<CaptureStream>* out) override
    {
        return AlsaCaptureStream::Open(PcmName(name), format, fragmentBytes, client, out);
    }
};

}  // namespace

DeviceBackend& AlsaBackend()
{
    // Built on the first call and kept until the process exits; callers share this one object and
    // must not delete it.
    static Alsa backend;
    return backend;
}
