// How an output queue turns buffers of a format the server does not take
// into what it plays: the decoder it makes for the format, and one buffer
// decoded. Kept apart from the queue so that the whole decode path can be
// driven without a sound server.
#pragma once

#include <memory>
#include <vector>

#include "audioformat/Decoder.h"

// A decoder from format (with its magic cookie, may be empty) to
// interleaved 32-bit float at the format's rate and channels.
OSStatus MakeQueueDecoder(const AudioStreamBasicDescription& format, const std::vector<UInt8>& cookie,
                          std::unique_ptr<Decoder>* out);

// Decodes one enqueued buffer of format into rendered (replacing what it
// held). Without descriptions the buffer holds packets of the format's
// constant size. kPlatformParamErr when the packets cannot be found; a
// packet the decoder rejects is left out and the rest is rendered.
OSStatus DecodeQueueBuffer(Decoder& decoder, const AudioStreamBasicDescription& format, const void* data, UInt32 bytes,
                           UInt32 numDescriptions, const AudioStreamPacketDescription* descriptions,
                           std::vector<UInt8>* rendered);

// What the decoder still holds at the end of the stream, into rendered.
void FlushQueueDecoder(Decoder& decoder, std::vector<UInt8>* rendered);
