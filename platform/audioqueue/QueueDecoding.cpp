/*
 * An enqueued buffer's packets are first located and bounds-checked, then decoded to float samples
 * in small steps. A QueuePackets value carries the state between the calls: its next index lets
 * DecodeQueuePackets resume where the last call stopped. It holds pointers into the buffer's bytes
 * and into the kept descriptions, so neither may be freed or changed while packets remain to be
 * decoded.
 */
#include "audioqueue/QueueDecoding.h"

#include <algorithm>

#include "audioformat/PcmFormat.h"

OSStatus MakeQueueDecoder(const AudioStreamBasicDescription& format, const std::vector<UInt8>& cookie,
                          std::unique_ptr<Decoder>* out)
{
    const AudioStreamBasicDescription output =
        MakeLinearPcmFormat(format.mSampleRate, format.mChannelsPerFrame, 32, true, true, false);
    return Decoder::Create(format, cookie.data(), UInt32(cookie.size()), output, out);
}

OSStatus LocateQueuePackets(const AudioStreamBasicDescription& format, const void* data, UInt32 bytes,
                            UInt32 numDescriptions, const AudioStreamPacketDescription* descriptions,
                            std::vector<AudioStreamPacketDescription>* kept, QueuePackets* out)
{
    QueuePackets packets;
    packets.data = static_cast<const UInt8*>(data);
    packets.bytes = bytes;
    if (descriptions == nullptr || numDescriptions == 0) {
        if (format.mBytesPerPacket == 0 || format.mFramesPerPacket == 0)
            return kPlatformParamErr;
        packets.bytesPerPacket = format.mBytesPerPacket;
        // A partial packet at the end is ignored: 1000 bytes at 300 a packet give 3 packets.
        packets.count = bytes / format.mBytesPerPacket;
    } else {
        for (UInt32 i = 0; i < numDescriptions; ++i) {
            const AudioStreamPacketDescription& d = descriptions[i];
            // The sign is tested first because offset -1 cast to UInt64 and added to 10 bytes
            // would wrap to 9 and pass. Nothing is written to kept until every description has
            // passed.
            if (d.mStartOffset < 0 || UInt64(d.mStartOffset) + d.mDataByteSize > bytes)
                return kPlatformParamErr;
        }
        kept->assign(descriptions, descriptions + numDescriptions);
        packets.descriptions = kept->data();
        packets.count = numDescriptions;
    }
    if (packets.count > 0 && packets.data == nullptr)
        return kPlatformParamErr;
    *out = packets;
    return kPlatformNoErr;
}

UInt64 QueuePacketFrames(const AudioStreamBasicDescription& format, const QueuePackets& packets)
{
    if (format.mFramesPerPacket != 0)
        return UInt64(packets.count) * format.mFramesPerPacket;
    UInt64 frames = 0;
    for (UInt32 i = 0; packets.descriptions != nullptr && i < packets.count; ++i) {
        // One packet of unstated length makes the total unknown, so the answer is 0, not a partial
        // sum.
        if (packets.descriptions[i].mVariableFramesInPacket == 0)
            return 0;
        frames += packets.descriptions[i].mVariableFramesInPacket;
    }
    return frames;
}

void DecodeQueuePackets(Decoder& decoder, QueuePackets* packets, UInt32 frames)
{
    const UInt32 framesPerPacket = decoder.InputFormat().mFramesPerPacket;
    while (packets->next < packets->count) {
        const UInt32 available = decoder.AvailableFrames();
        if (available >= frames)
            return;
        // Packets of known length go in as many as the frames still wanted;
        // others one at a time, so that little is decoded past the request.
        const UInt32 remaining = packets->count - packets->next;
        UInt32 take = 1;
        // Rounds up: with 1024 frames wanted, 100 available and 576 a packet, (924 + 575) / 576
        // takes 2.
        if (framesPerPacket != 0)
            take = UInt32(
                std::min<UInt64>(remaining, (UInt64(frames - available) + framesPerPacket - 1) / framesPerPacket));
        // Description offsets count from the buffer's start, so the data pointer stays put;
        // packets of constant size move it instead.
        if (packets->descriptions != nullptr) {
            decoder.Decode(packets->data, packets->bytes, take, packets->descriptions + packets->next);
        } else {
            const size_t offset = size_t(packets->next) * packets->bytesPerPacket;
            decoder.Decode(packets->data + offset, take * packets->bytesPerPacket, take, nullptr);
        }
        packets->next += take;
    }
}
