// Stream formats and channel maps in the client library's terms.
#include "pulse/ServerContext.h"

// Sample kinds map one to one, byte order included. Rate and channel count are copied unchecked,
// so the format must be valid on entry; PulseCaptureStream::Open tests it with
// DeviceStreamFormatValid first.
pa_sample_spec ServerSampleSpec(const DeviceStreamFormat& format)
{
    pa_sample_spec sampleSpec;
    switch (format.sample) {
    case DeviceSample::U8: sampleSpec.format = PA_SAMPLE_U8; break;
    case DeviceSample::S16LE: sampleSpec.format = PA_SAMPLE_S16LE; break;
    case DeviceSample::S16BE: sampleSpec.format = PA_SAMPLE_S16BE; break;
    case DeviceSample::S24LE: sampleSpec.format = PA_SAMPLE_S24LE; break;
    case DeviceSample::S24BE: sampleSpec.format = PA_SAMPLE_S24BE; break;
    // 24 significant bits in the low part of a 32-bit word, so a sample takes 4 bytes where the
    // packed S24 kinds take 3: a stereo frame is 8 bytes here and 6 there.
    case DeviceSample::S24In32LE: sampleSpec.format = PA_SAMPLE_S24_32LE; break;
    case DeviceSample::S24In32BE: sampleSpec.format = PA_SAMPLE_S24_32BE; break;
    case DeviceSample::S32LE: sampleSpec.format = PA_SAMPLE_S32LE; break;
    case DeviceSample::S32BE: sampleSpec.format = PA_SAMPLE_S32BE; break;
    case DeviceSample::Float32LE: sampleSpec.format = PA_SAMPLE_FLOAT32LE; break;
    case DeviceSample::Float32BE: sampleSpec.format = PA_SAMPLE_FLOAT32BE; break;
    case DeviceSample::ULaw: sampleSpec.format = PA_SAMPLE_ULAW; break;
    case DeviceSample::ALaw: sampleSpec.format = PA_SAMPLE_ALAW; break;
    }
    sampleSpec.rate = format.rate;
    // The library's field is one byte wide and it accepts at most 32 channels, so larger counts
    // must be turned away before this point.
    sampleSpec.channels = UInt8(format.channels);
    return sampleSpec;
}

namespace {

// Labels 1 to 18 in the order of WAVE mask bits.
const pa_channel_position_t kMaskPositions[18] = {
    PA_CHANNEL_POSITION_FRONT_LEFT,
    PA_CHANNEL_POSITION_FRONT_RIGHT,
    PA_CHANNEL_POSITION_FRONT_CENTER,
    PA_CHANNEL_POSITION_LFE,
    PA_CHANNEL_POSITION_REAR_LEFT,
    PA_CHANNEL_POSITION_REAR_RIGHT,
    PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER,
    PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER,
    PA_CHANNEL_POSITION_REAR_CENTER,
    PA_CHANNEL_POSITION_SIDE_LEFT,
    PA_CHANNEL_POSITION_SIDE_RIGHT,
    PA_CHANNEL_POSITION_TOP_CENTER,
    PA_CHANNEL_POSITION_TOP_FRONT_LEFT,
    PA_CHANNEL_POSITION_TOP_FRONT_CENTER,
    PA_CHANNEL_POSITION_TOP_FRONT_RIGHT,
    PA_CHANNEL_POSITION_TOP_REAR_LEFT,
    PA_CHANNEL_POSITION_TOP_REAR_CENTER,
    PA_CHANNEL_POSITION_TOP_REAR_RIGHT,
};

bool Contains(const std::vector<AudioChannelLabel>& labels, AudioChannelLabel label)
{
    for (AudioChannelLabel l : labels)
        if (l == label)
            return true;
    return false;
}

// The server's positions for labels; channels without a position become
// auxiliary channels, which the server mixes nowhere.
void ServerChannelMap(const std::vector<AudioChannelLabel>& labels, pa_channel_map* map)
{
    // Layouts that name rear surround speakers as well put their plain
    // surround pair at the sides.
    const bool rearsNamed =
        Contains(labels, kAudioChannelLabel_RearSurroundLeft) || Contains(labels, kAudioChannelLabel_RearSurroundRight);
    // Marks every position invalid and sets the count to 0, so the count is filled in by hand. The
    // map has room for 32 positions, which bounds the number of labels.
    pa_channel_map_init(map);
    map->channels = UInt8(labels.size());
    unsigned aux = 0;
    for (size_t i = 0; i < labels.size(); ++i) {
        const AudioChannelLabel label = labels[i];
        // The order of the tests matters. The plain surround labels also lie in the table's range,
        // where label 5 gives index 4, rear left. If a layout names LeftSurround and
        // RearSurroundLeft, the table would put both at rear left; testing rearsNamed first sends
        // LeftSurround to the side and leaves the rear to the other. Without rear labels,
        // LeftSurround falls through to the table and stays at the rear.
        pa_channel_position_t position = PA_CHANNEL_POSITION_INVALID;
        if (label == kAudioChannelLabel_Mono)
            position = PA_CHANNEL_POSITION_MONO;
        else if (rearsNamed && label == kAudioChannelLabel_LeftSurround)
            position = PA_CHANNEL_POSITION_SIDE_LEFT;
        else if (rearsNamed && label == kAudioChannelLabel_RightSurround)
            position = PA_CHANNEL_POSITION_SIDE_RIGHT;
        else if (label >= kAudioChannelLabel_Left && label <= kAudioChannelLabel_TopBackRight)
            position = kMaskPositions[label - kAudioChannelLabel_Left];
        else if (label == kAudioChannelLabel_RearSurroundLeft)
            position = PA_CHANNEL_POSITION_REAR_LEFT;
        else if (label == kAudioChannelLabel_RearSurroundRight)
            position = PA_CHANNEL_POSITION_REAR_RIGHT;
        else if (label == kAudioChannelLabel_LFE2)
            position = PA_CHANNEL_POSITION_LFE;
        // Unplaced channels are numbered by their own counter, not by channel index: if only
        // channels 2 and 5 have no position, they become AUX0 and AUX1. The remainder keeps the
        // result within the 32 auxiliary positions.
        if (position == PA_CHANNEL_POSITION_INVALID)
            position = pa_channel_position_t(PA_CHANNEL_POSITION_AUX0 + aux++ % 32);
        map->map[i] = position;
    }
}

}  // namespace

// Creates the stream without connecting it; the result is null when the library refuses the format
// or the map.
pa_stream* NewServerStream(pa_context* context, const DeviceStreamFormat& format, const char* name)
{
    const pa_sample_spec sampleSpec = ServerSampleSpec(format);
    pa_channel_map map;
    // Labels count only when there is exactly one per channel. With none, or with 2 labels for 6
    // channels, the library's default layout is used, and channels beyond the largest layout it
    // knows become auxiliary.
    if (format.labels.size() == format.channels)
        ServerChannelMap(format.labels, &map);
    else
        pa_channel_map_init_extend(&map, sampleSpec.channels, PA_CHANNEL_MAP_DEFAULT);
    return pa_stream_new(context, name, &sampleSpec, &map);
}

// Reads the context's most recent error, so it should be called right after the failure, before
// another library call can replace that error.
OSStatus StatusForFailedStream(pa_context* context)
{
    // The connection is checked first: once it is down, the error code says nothing about the
    // device. A null context counts as no connection.
    if (context == nullptr || pa_context_get_state(context) != PA_CONTEXT_READY)
        return kPlatformNoSoundServer;
    // Only "no such entity" points to the device name; other errors are put down to the server.
    return pa_context_errno(context) == PA_ERR_NOENTITY ? kPlatformNoDevice : kPlatformNoSoundServer;
}
