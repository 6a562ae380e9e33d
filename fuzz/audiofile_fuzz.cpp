// Any bytes as an audio file, through the public calls: open by path,
// every property the way a player asks for it, every packet, close.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "AudioFile.h"
#include "FuzzAudioFile.h"
#include "FuzzInput.h"
#include "PacketReadCheck.h"

namespace {

constexpr SInt64 kMaxPackets = 20000;

UInt32 PropertySize(AudioFileID file, AudioFilePropertyID property)
{
    // A call that succeeds without setting the size leaves this value, which both callers reject:
    // it matches no fixed type's size and is above the cookie limit.
    UInt32 size = 0xFFFFFFFFu;
    const OSStatus status = AudioFileGetPropertyInfo(file, property, &size, nullptr);
    if (status != kPlatformNoErr)
        FuzzFail("AudioFileGetPropertyInfo(%08x) failed with %d on an open file", property, int(status));
    return size;
}

// Reads a property whose size is known from its type, checking the announced size first and the
// delivered size after. The heap block has exactly sizeof(T) bytes so that a longer write leaves
// it, and the memcpy out of it requires T to be trivially copyable.
template <typename T>
T FixedProperty(AudioFileID file, AudioFilePropertyID property)
{
    if (PropertySize(file, property) != sizeof(T))
        FuzzFail("property %08x is not %zu bytes", property, sizeof(T));
    std::unique_ptr<UInt8[]> value(new UInt8[sizeof(T)]);
    UInt32 size = sizeof(T);
    const OSStatus status = AudioFileGetProperty(file, property, &size, value.get());
    if (status != kPlatformNoErr || size != sizeof(T))
        FuzzFail("AudioFileGetProperty(%08x) failed with %d, size %u", property, int(status), size);
    T result;
    std::memcpy(&result, value.get(), sizeof(T));
    return result;
}

void CheckMagicCookie(AudioFileID file)
{
    const UInt32 size = PropertySize(file, kAudioFilePropertyMagicCookieData);
    if (size > (16u << 20))
        FuzzFail("magic cookie of %u bytes", size);
    // Exactly as large as announced, so a longer copy is caught.
    std::unique_ptr<UInt8[]> cookie(new UInt8[size]);
    UInt32 got = size;
    OSStatus status = AudioFileGetProperty(file, kAudioFilePropertyMagicCookieData, &got, cookie.get());
    if (status != kPlatformNoErr || got != size)
        FuzzFail("magic cookie of %u bytes read as %u bytes, status %d", size, got, int(status));
    if (size > 0) {
        // One byte too few must give an error, not a shortened copy. An empty cookie is left out
        // because 0 - 1 would wrap to 0xFFFFFFFF.
        got = size - 1;
        status = AudioFileGetProperty(file, kAudioFilePropertyMagicCookieData, &got, cookie.get());
        if (status == kPlatformNoErr)
            FuzzFail("magic cookie of %u bytes copied into %u bytes", size, size - 1);
        if (AudioFileSetProperty(file, kAudioFilePropertyMagicCookieData, size, cookie.get()) == kPlatformNoErr)
            FuzzFail("a file opened for reading took a magic cookie");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An input that does not open is an ordinary outcome and ends the run quietly; the checks
    // below apply only to files the library accepted.
    AudioFileID file = OpenFuzzInput(data, size);
    if (!file)
        return 0;

    const auto format = FixedProperty<AudioStreamBasicDescription>(file, kAudioFilePropertyDataFormat);
    const UInt32 bound = FixedProperty<UInt32>(file, kAudioFilePropertyPacketSizeUpperBound);
    // This has to precede the packet reads, which size their buffers from bound.
    CheckFormatAndBound(format, bound);
    CheckMagicCookie(file);
    const auto seconds = FixedProperty<Float64>(file, kAudioFilePropertyEstimatedDuration);
    // Written as a negated >= so that NaN fails too, since every comparison with NaN is false. A
    // duration of 0 is accepted.
    if (!(seconds >= 0) || std::isinf(seconds))
        FuzzFail("estimated duration %g", seconds);

    Choices choices(data, size);
    // The lambda only reorders arguments: AudioFileReadPackets takes the byte count and
    // descriptions ahead of the first index. It holds file, so the close must wait until these
    // reads are done.
    CheckPacketReads(
        format, bound,
        [file](SInt64 first, UInt32* ioCount, void* out, UInt32* outBytes, AudioStreamPacketDescription* d) {
            return AudioFileReadPackets(file, false, outBytes, d, first, ioCount, out);
        },
        choices, kMaxPackets);

    UInt32 one = 1;
    const UInt8 byte = 0;
    // Offers a single packet of one byte at index 0, which a file opened for reading must refuse.
    if (AudioFileWritePackets(file, false, 1, nullptr, 0, &one, &byte) == kPlatformNoErr)
        FuzzFail("a file opened for reading took a packet");
    if (AudioFileClose(file) != kPlatformNoErr)
        FuzzFail("closing a file opened for reading failed");
    return 0;
}
