// How an output queue turns buffers of a format the server does not take
// into what it plays: the decoder it makes for the format, where an
// enqueued buffer's packets lie, and their decoding a few at a time as the
// server asks for audio. Kept apart from the queue so that the whole decode
// path can be driven without a sound server.
#pragma once

#include <memory>
#include <vector>

#include "audioformat/Decoder.h"

// A decoder from format (with its magic cookie, may be empty) to
// interleaved 32-bit float at the format's rate and channels.
OSStatus MakeQueueDecoder(const AudioStreamBasicDescription& format, const std::vector<UInt8>& cookie,
                          std::unique_ptr<Decoder>* out);

// The packets of one enqueued buffer, and how far their decoding has come.
struct QueuePackets {
    const UInt8* data = nullptr;
    UInt32 bytes = 0;
    // Where each packet lies; null for packets of bytesPerPacket each.
    const AudioStreamPacketDescription* descriptions = nullptr;
    UInt32 bytesPerPacket = 0;
    UInt32 count = 0;
    UInt32 next = 0;  // the first packet not yet decoded
};

// Finds the packets of a buffer of format. Descriptions are copied to kept,
// so that the caller may reuse its array while the buffer waits; without
// them the buffer holds packets of the format's constant size.
// kPlatformParamErr when the packets cannot be found: a description outside
// the buffer, or none for a format whose packets vary in size or length.
OSStatus LocateQueuePackets(const AudioStreamBasicDescription& format, const void* data, UInt32 bytes,
                            UInt32 numDescriptions, const AudioStreamPacketDescription* descriptions,
                            std::vector<AudioStreamPacketDescription>* kept, QueuePackets* out);

// The buffer's frames, as its format or its descriptions state them; 0 when
// neither does.
UInt64 QueuePacketFrames(const AudioStreamBasicDescription& format, const QueuePackets& packets);

// Decodes the buffer's next packets, in order, until the decoder has at
// least frames frames to read or no packet is left. A packet the decoder
// rejects is left out.
void DecodeQueuePackets(Decoder& decoder, QueuePackets* packets, UInt32 frames);
