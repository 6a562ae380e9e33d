// The output queue's decode path without a sound server: buffers of packets
// decoded a piece at a time, as the server asks for audio, give exactly
// what decoding each stream whole gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "StreamFormat.h"
#include "audioformat/Encoder.h"
#include "audioformat/PcmFormat.h"
#include "audioqueue/QueueDecoding.h"

namespace {

// A tone on the first channel and noise on the second, 16-bit stereo.
std::vector<int16_t> ToneAndNoise(size_t frames, double rate)
{
    // Channels are interleaved, so frame i fills samples i * 2 and i * 2 + 1.
    std::vector<int16_t> samples(frames * 2);
    uint32_t state = 12345;
    for (size_t i = 0; i < frames; ++i) {
        // Unsigned arithmetic wraps at 2^32, and the seed is fixed, so each run of the tests
        // encodes the same noise.
        state = state * 1664525u + 1013904223u;
        samples[i * 2] = int16_t(std::lrint(9000 * std::sin(2 * M_PI * 440 * double(i) / rate)));
        // The upper 16 bits give 0 to 65535, a quarter of that is 0 to 16383, and taking off 8192
        // leaves -8192 to 8191, well within 16 bits.
        samples[i * 2 + 1] = int16_t(int32_t(state >> 16) / 4 - 8192);
    }
    return samples;
}

// One stream's packets, back to back, each with its place and frames.
struct Stream {
    AudioStreamBasicDescription format{};
    std::vector<UInt8> cookie;
    std::vector<UInt8> data;
    // Left empty for linear PCM. The tests read that as a stream without descriptions, count its
    // packets from mBytesPerPacket and pass null in place of the array.
    std::vector<AudioStreamPacketDescription> packets;
    // Frames the encoder added before and after the real audio. MakeDecoder hands both counts to
    // SetTrim; for linear PCM they stay zero.
    UInt32 leading = 0;
    UInt32 trailing = 0;
};

// Linear PCM is converted by hand and returns early; other formats go through an Encoder. If no
// encoder can be made, the stream comes back with empty data, which the caller has to check before
// decoding.
Stream Encode(AudioFormatID id, double rate, size_t frames, bool declareVariableFrames)
{
    Stream stream;
    const std::vector<int16_t> pcm = ToneAndNoise(frames, rate);
    const AudioStreamBasicDescription s16 = MakeLinearPcmFormat(rate, 2, 16, false, false, true);
    if (id == kAudioFormatLinearPCM) {
        // 64-bit float, which the server does not take: packets of one frame.
        stream.format = MakeLinearPcmFormat(rate, 2, 64, true, true, false);
        stream.data.resize(pcm.size() * 8);
        for (size_t i = 0; i < pcm.size(); ++i) {
            // Dividing by 32768 maps the 16-bit range to -1 up to just under 1, and a double holds
            // each result exactly.
            const double value = pcm[i] / 32768.0;
            std::memcpy(&stream.data[i * 8], &value, 8);
        }
        return stream;
    }
    AudioStreamBasicDescription requested{};
    requested.mSampleRate = rate;
    requested.mFormatID = id;
    requested.mChannelsPerFrame = 2;
    std::unique_ptr<Encoder> encoder;
    // The ASSERT macros return without a value, so a function that returns a Stream can only use
    // EXPECT and then leave by itself.
    EXPECT_EQ(Encoder::Create(s16, requested, &encoder), 0);
    if (!encoder)
        return stream;
    EXPECT_EQ(encoder->Encode(pcm.data(), UInt32(frames)), 0);
    // Flushing pushes out what the encoder still holds. The pending sizes and the remainder are
    // read after it, so that they cover the end of the stream too.
    EXPECT_EQ(encoder->Flush(), 0);
    stream.format = encoder->OutputFormat();
    stream.cookie = encoder->MagicCookie();
    stream.leading = encoder->PrimingFrames();
    stream.trailing = encoder->RemainderFrames();
    stream.data.resize(encoder->PendingBytes());
    stream.packets.resize(encoder->PendingPackets());
    UInt32 bytes = 0, count = 0;
    encoder->TakePackets(stream.data.data(), UInt32(stream.data.size()), UInt32(stream.packets.size()), &bytes, &count,
                         stream.packets.data());
    EXPECT_EQ(count, stream.packets.size());
    if (declareVariableFrames) {
        // As a container that states each packet's length keeps them.
        for (AudioStreamPacketDescription& d : stream.packets)
            if (d.mVariableFramesInPacket == 0)
                d.mVariableFramesInPacket = stream.format.mFramesPerPacket;
        // Zero means that packet length varies, so from here only the descriptions tell it. The
        // loop above has to come first, because it copies the format's count into packets that
        // state none.
        stream.format.mFramesPerPacket = 0;
    }
    return stream;
}

// Each call gives a fresh decoder, so the whole decode and the decode in pieces share no state.
// The result is null if creation fails, and callers check for that.
std::unique_ptr<Decoder> MakeDecoder(const Stream& stream)
{
    std::unique_ptr<Decoder> decoder;
    EXPECT_EQ(MakeQueueDecoder(stream.format, stream.cookie, &decoder), 0);
    if (decoder && (stream.leading || stream.trailing))
        decoder->SetTrim(stream.leading, stream.trailing);
    return decoder;
}

// Appends what the decoder has ready at this moment. It asks for the count only once, so it yields
// the rest of a stream only when called after Flush.
void ReadAll(Decoder& decoder, std::vector<UInt8>* out)
{
    const UInt32 frames = decoder.AvailableFrames();
    const size_t at = out->size();
    out->resize(at + size_t(frames) * decoder.OutputFormat().mBytesPerFrame);
    EXPECT_EQ(decoder.Read(out->data() + at, frames), frames);
}

// Gives the reference output: one Decode call over all packets, one Flush, one read. An empty
// result means that no decoder could be made.
std::vector<UInt8> DecodeWhole(const Stream& stream)
{
    std::vector<UInt8> out;
    std::unique_ptr<Decoder> decoder = MakeDecoder(stream);
    if (!decoder)
        return out;
    const bool described = !stream.packets.empty();
    // Only a stream without descriptions is divided by mBytesPerPacket, as a compressed format may
    // state zero there. In the PCM case 66927 frames of 16 bytes give 66927 packets.
    const UInt32 count =
        described ? UInt32(stream.packets.size()) : UInt32(stream.data.size() / stream.format.mBytesPerPacket);
    decoder->Decode(stream.data.data(), UInt32(stream.data.size()), count, described ? stream.packets.data() : nullptr);
    decoder->Flush();
    ReadAll(*decoder, &out);
    return out;
}

struct PieceCase {
    const char* name;
    AudioFormatID id;
    double rate;
    bool declareVariableFrames;
    // The last buffer takes whatever is left, so a number above the stream's packet count puts the
    // whole stream in one buffer.
    UInt32 packetsPerBuffer;
};

// GoogleTest uses this to print the parameter, so a failure shows the case's name instead of its
// raw bytes.
std::ostream& operator<<(std::ostream& out, const PieceCase& c) { return out << c.name; }

class QueueDecodingPieces : public testing::TestWithParam<PieceCase> {};

// Encodes one stream, decodes it whole for reference, then again buffer by buffer with a second
// decoder. Each buffer is located, decoded in pieces and drained before the next is filled, and
// the collected bytes must equal the reference.
TEST_P(QueueDecodingPieces, GiveWhatTheWholeStreamDecodesTo)
{
    const PieceCase& c = GetParam();
    // This makes 66927 frames at 44100 Hz and 72777 at 48000 Hz. Both are odd, so a packet length
    // of an even number of frames does not divide them.
    const Stream stream = Encode(c.id, c.rate, size_t(c.rate * 1.5) + 777, c.declareVariableFrames);
    ASSERT_FALSE(stream.data.empty());
    const std::vector<UInt8> whole = DecodeWhole(stream);
    ASSERT_FALSE(whole.empty());

    std::unique_ptr<Decoder> decoder = MakeDecoder(stream);
    ASSERT_TRUE(decoder);
    const UInt32 frameBytes = decoder->OutputFormat().mBytesPerFrame;
    const bool described = !stream.packets.empty();
    const UInt32 total =
        described ? UInt32(stream.packets.size()) : UInt32(stream.data.size() / stream.format.mBytesPerPacket);
    // Piece lengths the server might ask for, in turn.
    const UInt32 pieces[] = {1, 7, 441, 4096, 333, 2048};
    // Never reset between buffers, so the cycle of lengths starts at a different place as the
    // stream goes on.
    size_t nextPiece = 0;
    std::vector<UInt8> played;
    std::vector<AudioStreamPacketDescription> kept;
    std::vector<UInt8> buffer;
    for (UInt32 first = 0; first < total; first += c.packetsPerBuffer) {
        const UInt32 count = std::min(c.packetsPerBuffer, total - first);
        // A buffer as a player fills it: its packets from offset 0.
        std::vector<AudioStreamPacketDescription> descriptions;
        if (described) {
            const SInt64 from = stream.packets[first].mStartOffset;
            const AudioStreamPacketDescription& last = stream.packets[first + count - 1];
            // The copy runs from the first packet's start to the last one's end, which relies on
            // the packets lying back to back in order.
            buffer.assign(stream.data.begin() + from, stream.data.begin() + last.mStartOffset + last.mDataByteSize);
            for (UInt32 i = 0; i < count; ++i) {
                descriptions.push_back(stream.packets[first + i]);
                // Offsets in the stream become offsets in the buffer: if the buffer starts at
                // 4800, a packet at 5000 moves to 200.
                descriptions.back().mStartOffset -= from;
            }
        } else {
            const size_t from = size_t(first) * stream.format.mBytesPerPacket;
            buffer.assign(stream.data.begin() + long(from),
                          stream.data.begin() + long(from + size_t(count) * stream.format.mBytesPerPacket));
        }
        QueuePackets packets;
        ASSERT_EQ(LocateQueuePackets(stream.format, buffer.data(), UInt32(buffer.size()), UInt32(descriptions.size()),
                                     descriptions.empty() ? nullptr : descriptions.data(), &kept, &packets),
                  0);
        ASSERT_EQ(packets.count, count);
        // The caller's array may change while the buffer waits.
        std::fill(descriptions.begin(), descriptions.end(), AudioStreamPacketDescription{});
        // Frames can remain after the last packet is decoded, so the loop also waits for the
        // decoder to run empty. The buffer must stay unchanged until then.
        while (packets.next < packets.count || decoder->AvailableFrames() > 0) {
            const UInt32 piece = pieces[nextPiece++ % (sizeof pieces / sizeof pieces[0])];
            const UInt32 before = packets.next;
            DecodeQueuePackets(*decoder, &packets, piece);
            // One piece of up to 4096 frames may rightly need all of a short buffer, so only
            // buffers of more than 8 packets are checked. With one-frame packets, 8192 of them
            // leave at least 4096 after the first piece.
            if (before == 0 && count > 8) {
                EXPECT_LT(packets.next, packets.count) << "the first piece decoded the whole buffer";
            }
            const size_t at = played.size();
            // Room is made for the full piece and cut back to what was read, so a short read
            // leaves no zeros in the middle of the collected audio.
            played.resize(at + size_t(piece) * frameBytes);
            const UInt32 read = decoder->Read(played.data() + at, piece);
            played.resize(at + size_t(read) * frameBytes);
            if (packets.next < packets.count) {
                EXPECT_EQ(read, piece) << "a piece came short with packets left";
            }
        }
    }
    // Flushed once, after the last buffer, just as DecodeWhole does after its single Decode call.
    // The buffers are parts of one stream, and the decoder carries on from one to the next.
    decoder->Flush();
    ReadAll(*decoder, &played);
    ASSERT_EQ(played.size(), whole.size()) << "frames lost or added";
    // Comparing inside EXPECT_TRUE keeps the audio bytes out of the failure message.
    EXPECT_TRUE(played == whole) << "the pieces differ from the whole";
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueueDecodingPieces,
    testing::Values(PieceCase{"FlacOfVariableFrames", kAudioFormatFLAC, 44100, true, 6},
                    PieceCase{"FlacOfVariableFramesOneBuffer", kAudioFormatFLAC, 44100, true, 1000},
                    PieceCase{"AacTrimmed", kAudioFormatMPEG4AAC, 44100, false, 21},
                    PieceCase{"AacOfVariableFrames", kAudioFormatMPEG4AAC, 44100, true, 50},
                    PieceCase{"OpusTrimmed", kAudioFormatOpus, 48000, false, 34},
                    PieceCase{"Float64WithoutDescriptions", kAudioFormatLinearPCM, 44100, false, 8192}),
    [](const testing::TestParamInfo<PieceCase>& test) { return std::string(test.param.name); });

// Checks the bounds of each packet against the buffer, the packet count and the total of frames,
// without decoding, so the data can be all zeros.
TEST(QueueDecoding, LocatesOnlyPacketsThatLieInTheBuffer)
{
    // Bytes and frames per packet both stay zero, so descriptions are needed to find the packets.
    const AudioStreamBasicDescription variable = [] {
        AudioStreamBasicDescription f{};
        f.mSampleRate = 44100;
        f.mFormatID = kAudioFormatFLAC;
        f.mChannelsPerFrame = 2;
        return f;
    }();
    const AudioStreamBasicDescription pcm = MakeLinearPcmFormat(44100, 2, 64, true, true, false);
    UInt8 data[64] = {};
    std::vector<AudioStreamPacketDescription> kept;
    struct Case {
        const char* name;
        const AudioStreamBasicDescription& format;
        UInt32 bytes;
        // Each description is start offset, frames, byte size. A packet of 34 bytes at 30 ends at
        // 64, exactly the buffer's end, while 35 bytes would end at 65 and fail the whole call.
        std::vector<AudioStreamPacketDescription> descriptions;
        OSStatus status;
        UInt32 count;
        // One packet without a stated length makes the total 0, meaning unknown: the second row
        // gives 0, not 100. PCM packets here are 16 bytes and one frame, so 60 bytes hold 3, with
        // 12 bytes ignored.
        UInt64 frames;
    } cases[] = {
        {"inside", variable, 64, {{0, 50, 30}, {30, 100, 34}}, kPlatformNoErr, 2, 150},
        {"a packet's frames not stated", variable, 64, {{0, 0, 30}, {30, 100, 34}}, kPlatformNoErr, 2, 0},
        {"past the end", variable, 64, {{0, 0, 30}, {30, 0, 35}}, kPlatformParamErr, 0, 0},
        {"before the start", variable, 64, {{-1, 0, 10}}, kPlatformParamErr, 0, 0},
        {"variable packets without descriptions", variable, 64, {}, kPlatformParamErr, 0, 0},
        {"constant packets without descriptions", pcm, 64, {}, kPlatformNoErr, 4, 4},
        {"a part of a packet left over", pcm, 60, {}, kPlatformNoErr, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueuePackets packets;
        EXPECT_EQ(LocateQueuePackets(c.format, data, c.bytes, UInt32(c.descriptions.size()),
                                     c.descriptions.empty() ? nullptr : c.descriptions.data(), &kept, &packets),
                  c.status);
        if (c.status != kPlatformNoErr)
            continue;
        EXPECT_EQ(packets.count, c.count);
        EXPECT_EQ(packets.next, 0u);
        EXPECT_EQ(QueuePacketFrames(c.format, packets), c.frames);
    }
}

// A damaged header may state nearly 2^32 frames per packet: the packets that
// a request wants still count at least one, or decoding never moves on.
TEST(QueueDecoding, PacketsOfNearlyFourBillionFramesStillMoveOn)
{
    // The value is chosen to catch rounding up in 32 bits: 2048 + 0xfffff801 - 1 is exactly 2^32,
    // which wraps to 0 and would ask for no packets.
    const AudioStreamBasicDescription ulaw = StreamFormat(44100, kAudioFormatULaw, 0, 1, 0xfffff801, 0, 1, 8);
    std::unique_ptr<Decoder> decoder;
    ASSERT_EQ(MakeQueueDecoder(ulaw, {}, &decoder), kPlatformNoErr);
    std::vector<UInt8> data(4096, 0xff);
    std::vector<AudioStreamPacketDescription> kept;
    QueuePackets packets;
    ASSERT_EQ(LocateQueuePackets(ulaw, data.data(), UInt32(data.size()), 0, nullptr, &kept, &packets), kPlatformNoErr);
    std::vector<float> piece(2048);
    while (packets.next < packets.count) {
        const UInt32 before = packets.next;
        DecodeQueuePackets(*decoder, &packets, UInt32(piece.size()));
        // The audio is thrown away. Draining it leaves the decoder empty, so the next request has
        // to decode at least one more packet.
        while (decoder->Read(piece.data(), UInt32(piece.size())) != 0) {
        }
        // A fatal check, because without progress the outer loop would not end.
        ASSERT_GT(packets.next, before);
    }
}
}  // namespace
