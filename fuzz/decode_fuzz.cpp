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

// Plays out what the decoder holds in pieces of up to pieceFrames, as the
// server asks for them; the bytes read.
size_t ReadPieces(Decoder& decoder, std::vector<UInt8>* piece, UInt32 pieceFrames)
{
    const UInt32 frameBytes = decoder.OutputFormat().mBytesPerFrame;
    piece->resize(size_t(pieceFrames) * frameBytes);
    size_t total = 0;
    while (UInt32 frames = decoder.Read(piece->data(), pieceFrames))
        total += size_t(frames) * frameBytes;
    return total;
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
    // the count varying with the input; decoded as the queue decodes them,
    // a piece of the length the server asks for at a time.
    Choices choices(data, size);
    const UInt32 packetsPerRead = UInt32(1 + choices.Below(16));
    const UInt32 pieceFrames = UInt32(1 + choices.Below(8192));
    std::vector<UInt8> buffer(size_t(std::max<UInt32>(bound, 1)) * packetsPerRead);
    std::vector<AudioStreamPacketDescription> descriptions(NeedsDescriptions(format) ? packetsPerRead : 0);
    std::vector<AudioStreamPacketDescription> kept;
    std::vector<UInt8> piece;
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
        QueuePackets packets;
        if (LocateQueuePackets(format, buffer.data(), bytes, descriptions.empty() ? 0 : count,
                               descriptions.empty() ? nullptr : descriptions.data(), &kept,
                               &packets) == kPlatformNoErr) {
            size_t rendered = 0;
            while (packets.next < packets.count) {
                DecodeQueuePackets(*decoder, &packets, pieceFrames);
                rendered += ReadPieces(*decoder, &piece, pieceFrames);
            }
            if (rendered > kMaxBufferRenderedBytes)
                FuzzFail("one buffer rendered to %zu bytes", rendered);
            total += rendered;
        }
        next += count;
    }
    decoder->Flush();
    ReadPieces(*decoder, &piece, pieceFrames);
    AudioFileClose(file);
    return 0;
}
