// The server's sinks and sources: their rates, the defaults, and the list.
#include "pulse/PulseDevices.h"

#include <cstdlib>

#include "pulse/ServerContext.h"
#include "pulse/SoundServer.h"

namespace {

// What a server query left behind once its callback ran.
struct DeviceQuery {
    // The condition RunQuery waits for. It is set on failure as well as success, so a finished
    // query may still have found nothing.
    bool done = false;
    // Tells an answer from an empty end. For device queries it implies that devices has at least
    // one entry; for the server query it means only that defaultName was filled in.
    bool found = false;
    std::string defaultName;
    std::vector<DeviceInfo> devices;
};

// A null info is the library's way of reporting failure. It ends the query with found still false,
// which DefaultName turns into kPlatformNoDevice.
void ServerInfoArrived(pa_context*, const pa_server_info* info, void* userdata, DeviceDirection direction)
{
    auto* query = static_cast<DeviceQuery*>(userdata);
    const char* name = info == nullptr                         ? nullptr
                       : direction == DeviceDirection::Capture ? info->default_source_name
                                                               : info->default_sink_name;
    if (name != nullptr) {
        query->defaultName = name;
        query->found = true;
    }
    query->done = true;
    SoundServerSignal();
}

void SourceServerInfoArrived(pa_context* context, const pa_server_info* info, void* userdata)
{
    ServerInfoArrived(context, info, userdata, DeviceDirection::Capture);
}

void SinkServerInfoArrived(pa_context* context, const pa_server_info* info, void* userdata)
{
    ServerInfoArrived(context, info, userdata, DeviceDirection::Playback);
}

// Called once per device with eol 0, then once more with eol nonzero, at the end of the list or on
// an error. A lookup by name therefore takes two calls as well, and only the last one wakes the
// waiting thread.
void Arrived(DeviceQuery* query, int eol, const char* name, const char* description, const pa_sample_spec& spec)
{
    if (eol != 0) {
        query->done = true;
        SoundServerSignal();
        return;
    }
    // The strings are copied because the library's info record is valid only during the callback.
    DeviceInfo device;
    device.name = name != nullptr ? name : "";
    device.description = description != nullptr ? description : "";
    device.channels = spec.channels;
    device.rate = spec.rate;
    query->devices.push_back(device);
    query->found = true;
}

void SourceArrived(pa_context*, const pa_source_info* info, int eol, void* userdata)
{
    // Stands in for the sample spec when info is null. Arrived then sees a nonzero eol and returns
    // before reading it.
    const pa_sample_spec none{};
    Arrived(static_cast<DeviceQuery*>(userdata), eol || info == nullptr, info ? info->name : nullptr,
            info ? info->description : nullptr, info ? info->sample_spec : none);
}

void SinkArrived(pa_context*, const pa_sink_info* info, int eol, void* userdata)
{
    const pa_sample_spec none{};
    Arrived(static_cast<DeviceQuery*>(userdata), eol || info == nullptr, info ? info->name : nullptr,
            info ? info->description : nullptr, info ? info->sample_spec : none);
}

// Runs a query started by start (which returns its operation) to its end.
// The query record must outlive the operation, so on a timeout the
// operation is cancelled before the record goes. Lock held.
template <typename Start>
OSStatus RunQuery(DeviceQuery* query, Start start)
{
    pa_context* context = nullptr;
    if (OSStatus status = ConnectedServerContext(&context))
        return status;
    pa_operation* operation = start(context);
    // No operation means the request was never sent, so no callback will come and waiting would be
    // pointless.
    if (operation == nullptr)
        return kPlatformNoSoundServer;
    const bool finished = SoundServerWait([query] { return query->done; });
    if (!finished)
        pa_operation_cancel(operation);
    // The reference that start returned is given back on both paths; cancelling does not release
    // it.
    pa_operation_unref(operation);
    return finished ? kPlatformNoErr : kPlatformNoSoundServer;
}

// The default device's name: PULSE_SOURCE or PULSE_SINK when set (streams
// go there by the client library's rule), else the server's default.
OSStatus DefaultName(DeviceDirection direction, std::string* name)
{
    const bool capture = direction == DeviceDirection::Capture;
    const char* chosen = std::getenv(capture ? "PULSE_SOURCE" : "PULSE_SINK");
    // The variable's value is taken without asking the server whether such a device exists, and an
    // empty value counts as unset. With PULSE_SINK=hdmi the playback default is "hdmi"; if the
    // server has no such sink, the later lookup in PulseDeviceRate fails instead.
    if (chosen != nullptr && *chosen != '\0') {
        *name = chosen;
        return kPlatformNoErr;
    }
    DeviceQuery server;
    OSStatus status = RunQuery(&server, [&server, capture](pa_context* context) {
        return pa_context_get_server_info(context, capture ? SourceServerInfoArrived : SinkServerInfoArrived, &server);
    });
    if (status != kPlatformNoErr)
        return status;
    // name is written only on success, which PulseListDevices relies on.
    if (!server.found || server.defaultName.empty())
        return kPlatformNoDevice;
    *name = server.defaultName;
    return kPlatformNoErr;
}

}  // namespace

// An empty name stands for the default device, so that case can take two queries in a row: one for
// the default's name, one for its details. The lock is held from the connection to the result, and
// rate is left alone on failure.
OSStatus PulseDeviceRate(DeviceDirection direction, const std::string& name, UInt32* rate)
{
    SoundServerLock lock;
    OSStatus status = SoundServerConnect();
    if (status != kPlatformNoErr)
        return status;
    std::string device = name;
    // DefaultName is called only for an empty name; otherwise status keeps the success value from
    // the connection.
    if (device.empty() && (status = DefaultName(direction, &device)) != kPlatformNoErr)
        return status;
    DeviceQuery query;
    status = RunQuery(&query, [&query, &device, direction](pa_context* context) {
        return direction == DeviceDirection::Capture
                   ? pa_context_get_source_info_by_name(context, device.c_str(), SourceArrived, &query)
                   : pa_context_get_sink_info_by_name(context, device.c_str(), SinkArrived, &query);
    });
    if (status != kPlatformNoErr)
        return status;
    // The order matters: front() may be read only once found has shown that the list is not empty.
    if (!query.found || query.devices.front().rate == 0)
        return kPlatformNoDevice;
    *rate = query.devices.front().rate;
    return kPlatformNoErr;
}

// A server without devices gives success and an empty list, unlike PulseDeviceRate, which needs a
// match. The caller's list is replaced only when the query succeeds.
OSStatus PulseListDevices(DeviceDirection direction, std::vector<DeviceInfo>* devices)
{
    SoundServerLock lock;
    std::string defaultName;
    OSStatus status = SoundServerConnect();
    if (status != kPlatformNoErr)
        return status;
    // The status is not looked at: without a default the name stays empty, and the listing goes on
    // with no named device marked.
    DefaultName(direction, &defaultName);
    DeviceQuery query;
    status = RunQuery(&query, [&query, direction](pa_context* context) {
        return direction == DeviceDirection::Capture ? pa_context_get_source_info_list(context, SourceArrived, &query)
                                                     : pa_context_get_sink_info_list(context, SinkArrived, &query);
    });
    if (status != kPlatformNoErr)
        return status;
    for (DeviceInfo& device : query.devices)
        device.isDefault = device.name == defaultName;
    *devices = std::move(query.devices);
    return kPlatformNoErr;
}

// Tries to connect in order to find out. Only after a failure does it ask whether an attempt is
// still pending, which separates a server that is slow to answer from one that is not there. Both
// questions are asked under one lock, so they describe the same attempt.
DeviceReach PulseReach()
{
    SoundServerLock lock;
    if (SoundServerConnect() == kPlatformNoErr)
        return DeviceReach::Ready;
    return SoundServerPending() ? DeviceReach::NotAnswering : DeviceReach::Absent;
}
