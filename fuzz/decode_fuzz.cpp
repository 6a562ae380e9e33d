// Any bytes as an audio file, played as far as the sound server: open by
// path, the format, the packet size bound and the magic cookie as a player
// reads them, the output queue's decoder made from format and cookie, and
// every buffer of packets decoded to what the queue would hand the server.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "AudioFile.h"
#include "FuzzAudioFile.h"
#include "FuzzInput.h"
#include "audioqueue/QueueDecoding.h"

namespace {

constexpr SInt64 kMaxPackets = 4000;
// What the harness plays of one input; a file that decodes to more is a
// long file, not a fault.
constexpr size_t kMaxRenderedBytes = size_t(64) << 20;
// No buffer, however its packets are damaged, may decode to more.
constexpr size_t kMaxBufferRenderedBytes = size_t(32) << 20;

bool NeedsDescriptions(const AudioStreamBasicDescription& format)
{
    return format.mBytesPerPacket == 0 || format.mFramesPerPacket == 0;
}

void CheckRendered(const Decoder& decoder, const std::vector<UInt8>& rendered)
{
    const UInt32 frameBytes = decoder.OutputFormat().mBytesPerFrame;
    if (rendered.size() % frameBytes != 0)
        FuzzFail("%zu bytes rendered, not whole frames of %u bytes", rendered.size(), frameBytes);
    if (rendered.size() > kMaxBufferRenderedBytes)
        FuzzFail("one buffer rendered to %zu bytes", rendered.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AudioFileID file = OpenFuzzInput(data, size);
    if (!file)
        return 0;

    AudioStreamBasicDescription format{};
    UInt32 propertySize = sizeof(format);
    UInt32 bound = 0;
    UInt32 boundSize = sizeof(bound);
    UInt32 cookieSize = 0;
    if (AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &propertySize, &format) != kPlatformNoErr ||
        AudioFileGetProperty(file, kAudioFilePropertyPacketSizeUpperBound, &boundSize, &bound) != kPlatformNoErr ||
        AudioFileGetPropertyInfo(file, kAudioFilePropertyMagicCookieData, &cookieSize, nullptr) != kPlatformNoErr)
        FuzzFail("an open file does not tell its format, bound and cookie size");
    std::vector<UInt8> cookie(cookieSize);
    if (cookieSize > 0 &&
        AudioFileGetProperty(file, kAudioFilePropertyMagicCookieData, &cookieSize, cookie.data()) != kPlatformNoErr)
        FuzzFail("the cookie of %zu bytes cannot be read", cookie.size());

    std::unique_ptr<Decoder> decoder;
    if (MakeQueueDecoder(format, cookie, &decoder) != kPlatformNoErr) {
        AudioFileClose(file);
        return 0;
    }
    if (decoder->OutputFormat().mSampleRate != format.mSampleRate)
        FuzzFail("the queue's decoder plays at %g Hz a file of %g Hz", decoder->OutputFormat().mSampleRate,
                 format.mSampleRate);

    // Buffers as a player sizes them: a few packets of the bound each,
    // the count varying with the input.
    Choices choices(data, size);
    const UInt32 packetsPerRead = UInt32(1 + choices.Below(16));
    std::vector<UInt8> buffer(size_t(std::max<UInt32>(bound, 1)) * packetsPerRead);
    std::vector<AudioStreamPacketDescription> descriptions(NeedsDescriptions(format) ? packetsPerRead : 0);
    std::vector<UInt8> rendered;
    size_t total = 0;
    SInt64 next = 0;
    while (next < kMaxPackets && total < kMaxRenderedBytes) {
        UInt32 count = packetsPerRead;
        UInt32 bytes = 0;
        if (AudioFileReadPackets(file, false, &bytes, descriptions.empty() ? nullptr : descriptions.data(), next,
                                 &count, buffer.data()) != kPlatformNoErr ||
            count == 0)
            break;
        if (bytes > buffer.size())
            FuzzFail("a read of %u packets gave %u bytes into %zu", count, bytes, buffer.size());
        const OSStatus status =
            DecodeQueueBuffer(*decoder, format, buffer.data(), bytes, descriptions.empty() ? 0 : count,
                              descriptions.empty() ? nullptr : descriptions.data(), &rendered);
        if (status == kPlatformNoErr)
            CheckRendered(*decoder, rendered);
        total += rendered.size();
        next += count;
    }
    FlushQueueDecoder(*decoder, &rendered);
    CheckRendered(*decoder, rendered);
    AudioFileClose(file);
    return 0;
}
