#include "device/DefaultDevices.h"

#include <cstdlib>
#include <string>

#include "device/ServerContext.h"
#include "device/SoundServer.h"

namespace {

// What a server query left behind once its callback ran.
struct SourceQuery {
    bool done = false;
    bool found = false;
    std::string name;
    UInt32 index = 0;
    UInt32 rate = 0;
};

void ServerInfoArrived(pa_context*, const pa_server_info* info, void* userdata)
{
    auto* query = static_cast<SourceQuery*>(userdata);
    if (info != nullptr && info->default_source_name != nullptr) {
        query->name = info->default_source_name;
        query->found = true;
    }
    query->done = true;
    SoundServerSignal();
}

void SourceInfoArrived(pa_context*, const pa_source_info* info, int eol, void* userdata)
{
    auto* query = static_cast<SourceQuery*>(userdata);
    if (eol == 0 && info != nullptr) {
        query->found = true;
        query->index = info->index;
        query->rate = info->sample_spec.rate;
        return;
    }
    query->done = true;
    SoundServerSignal();
}

// Runs a query started by start (which returns its operation) to its end.
// The query record must outlive the operation, so on a timeout the
// operation is cancelled before the record goes.
template <typename Start>
OSStatus RunQuery(SourceQuery* query, Start start)
{
    OSStatus status = SoundServerConnect();
    if (status != kPlatformNoErr)
        return status;
    pa_context* context = ServerContext();
    if (context == nullptr)
        return kPlatformNoSoundServer;
    pa_operation* operation = start(context);
    if (operation == nullptr)
        return kPlatformNoSoundServer;
    const bool finished = SoundServerWait([query] { return query->done; });
    if (!finished)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return finished ? kPlatformNoErr : kPlatformNoSoundServer;
}

}  // namespace

OSStatus DefaultInputDevice(AudioObjectID* device)
{
    SoundServerLock lock;
    SourceQuery server;
    OSStatus status = SoundServerConnect();
    // Capture streams record the source PULSE_SOURCE names, when it is set:
    // the client library's rule, so it is the default input here as well.
    const char* chosen = std::getenv("PULSE_SOURCE");
    if (status == kPlatformNoErr && chosen != nullptr && *chosen != '\0') {
        server.name = chosen;
        server.found = true;
    } else {
        status = RunQuery(&server, [&server](pa_context* context) {
            return pa_context_get_server_info(context, ServerInfoArrived, &server);
        });
    }
    if (status != kPlatformNoErr)
        return status;
    if (!server.found || server.name.empty())
        return kPlatformNoDevice;
    SourceQuery source;
    status = RunQuery(&source, [&source, &server](pa_context* context) {
        return pa_context_get_source_info_by_name(context, server.name.c_str(), SourceInfoArrived, &source);
    });
    if (status != kPlatformNoErr)
        return status;
    if (!source.found)
        return kPlatformNoDevice;
    *device = source.index + kDeviceIDBase;
    return kPlatformNoErr;
}

OSStatus InputDeviceSampleRate(AudioObjectID device, Float64* rate)
{
    if (device < kDeviceIDBase)
        return kPlatformNoDevice;
    SoundServerLock lock;
    SourceQuery source;
    const UInt32 index = device - kDeviceIDBase;
    OSStatus status = RunQuery(&source, [&source, index](pa_context* context) {
        return pa_context_get_source_info_by_index(context, index, SourceInfoArrived, &source);
    });
    if (status != kPlatformNoErr)
        return status;
    if (!source.found || source.rate == 0)
        return kPlatformNoDevice;
    *rate = Float64(source.rate);
    return kPlatformNoErr;
}
