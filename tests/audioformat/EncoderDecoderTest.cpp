/*
 * Sends PCM through Encoder and back through Decoder and checks formats, packet sizes, cookies and
 * frame counts on the way. EncodeAll feeds the sound in uneven chunks and empties the encoder with
 * TakeAll after each one; DecodeAll then hands the collected EncodedStream to a decoder a few
 * packets at a time. The cookie and the remainder are read after Flush, because a FLAC cookie
 * gains its length and checksum only there. Lossless codecs are judged by exact equality, lossy
 * ones by how much of each channel is still its own tone. Other tests drive an encoder or decoder
 * by hand to reach capacity limits, held frames, refused set-ups and damaged input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AudioFormatTestUtil.h"
#include "FfmpegReference.h"
#include "FourCCText.h"
#include "Sanitizer.h"
#include "TemporaryDirectory.h"
#include "audioformat/CodecTable.h"
#include "audioformat/Decoder.h"
#include "audioformat/Encoder.h"
#include "audioformat/MagicCookie.h"
#include "audioformat/PcmFormat.h"

namespace {

// A variableFrames of 0 means that the packet has the format's mFramesPerPacket.
struct Packet {
    std::vector<UInt8> data;
    UInt32 variableFrames;
};

// One encoded stream as an input queue would hand it on: the packets of
// every TakePackets call, and the decoder's view of them.
struct EncodedStream {
    AudioStreamBasicDescription format{};
    std::vector<UInt8> cookie;
    // The encoder's promise, taken before any sound is fed; largestPacket is what really came out
    // and must not exceed it.
    UInt32 maxPacketSize = 0;
    std::vector<Packet> packets;
    UInt32 largestPacket = 0;
    UInt32 remainder = 0;  // frames the packets state beyond the sound
};

// Takes everything waiting, in buffers of a few packets' worth.
void TakeAll(Encoder& encoder, EncodedStream* stream)
{
    // With room for four of the largest packets, a count of 0 should mean that nothing is waiting.
    // If a packet were too big even for this buffer, the loop would stop early and EncodeAll's
    // check of PendingPackets would show it.
    const UInt32 capacity = 4 * encoder.MaximumPacketSize();
    std::vector<UInt8> buffer(capacity);
    std::vector<AudioStreamPacketDescription> descriptions(64);
    for (;;) {
        UInt32 bytes = 0, count = 0;
        encoder.TakePackets(buffer.data(), capacity, UInt32(descriptions.size()), &bytes, &count, descriptions.data());
        if (count == 0)
            break;
        UInt32 end = 0;
        for (UInt32 i = 0; i < count; ++i) {
            const AudioStreamPacketDescription& d = descriptions[i];
            // Offsets start again at 0 in each buffer and leave no gaps: every packet begins where
            // the one before ended, and the last end equals the byte count.
            EXPECT_EQ(d.mStartOffset, SInt64(end));
            end += d.mDataByteSize;
            stream->largestPacket = std::max(stream->largestPacket, d.mDataByteSize);
            // The bytes are copied out because the next call overwrites the buffer.
            stream->packets.push_back(Packet{
                std::vector<UInt8>(buffer.begin() + d.mStartOffset, buffer.begin() + d.mStartOffset + d.mDataByteSize),
                d.mVariableFramesInPacket});
        }
        EXPECT_EQ(end, bytes);
    }
}

// Encodes interleaved PCM in input format, fed in uneven chunks.
OSStatus EncodeAll(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& requested,
                   const std::vector<UInt8>& pcm, EncodedStream* stream)
{
    std::unique_ptr<Encoder> encoder;
    if (OSStatus status = Encoder::Create(input, requested, &encoder))
        return status;
    stream->format = encoder->OutputFormat();
    stream->maxPacketSize = encoder->MaximumPacketSize();
    const size_t frames = pcm.size() / input.mBytesPerFrame;
    // A single frame, and one frame more than a 4096-frame packet, make chunk borders fall at odd
    // places within packets, so the encoder has to carry frames over between calls.
    const UInt32 chunks[] = {1000, 1, 4097, 333};
    size_t done = 0;
    for (size_t k = 0; done < frames; ++k) {
        // The last chunk is cut to the frames that are left.
        UInt32 n = UInt32(std::min<size_t>(chunks[k % 4], frames - done));
        // On failure the stream stays half filled; callers must look at the status first.
        if (OSStatus status = encoder->Encode(pcm.data() + done * input.mBytesPerFrame, n))
            return status;
        done += n;
        TakeAll(*encoder, stream);
    }
    // Counts frames as they were fed, at the input's rate, even if the stream has another rate.
    EXPECT_EQ(encoder->FramesFed(), SInt64(frames));
    if (OSStatus status = encoder->Flush())
        return status;
    // The flush brings out the packets still held back, so the encoder has to be emptied once
    // more.
    TakeAll(*encoder, stream);
    EXPECT_EQ(encoder->PendingPackets(), 0u);
    // Read only now: before Flush a FLAC cookie has neither length nor checksum, and the padding
    // of the last packet is not settled.
    stream->cookie = encoder->MagicCookie();
    stream->remainder = encoder->RemainderFrames();
    return kPlatformNoErr;
}

// Decodes the packets as an output queue would: a few at a time, with
// descriptions.
std::vector<UInt8> DecodeAll(const EncodedStream& stream, const AudioStreamBasicDescription& output)
{
    std::unique_ptr<Decoder> decoder;
    EXPECT_EQ(Decoder::Create(stream.format, stream.cookie.data(), UInt32(stream.cookie.size()), output, &decoder), 0);
    // The failed expectation above does not end the test, so an empty result is returned for the
    // caller's comparison to reject.
    if (!decoder)
        return {};
    std::vector<UInt8> pcm;
    // Reads exactly what is available onto the end of pcm. The old size is kept as an index, since
    // resize may move the storage.
    auto drain = [&] {
        UInt32 n = decoder->AvailableFrames();
        size_t at = pcm.size();
        pcm.resize(at + size_t(n) * output.mBytesPerFrame);
        EXPECT_EQ(decoder->Read(pcm.data() + at, n), n);
    };
    // Five packets share one buffer, fewer in the last round. The offset of each is the buffer's
    // size before its bytes are added, so the first is at 0.
    for (size_t first = 0; first < stream.packets.size(); first += 5) {
        std::vector<UInt8> buffer;
        std::vector<AudioStreamPacketDescription> descriptions;
        for (size_t i = first; i < std::min(first + 5, stream.packets.size()); ++i) {
            const Packet& p = stream.packets[i];
            // In order: start offset, variable frames, byte size.
            descriptions.push_back({SInt64(buffer.size()), p.variableFrames, UInt32(p.data.size())});
            buffer.insert(buffer.end(), p.data.begin(), p.data.end());
        }
        EXPECT_EQ(
            decoder->Decode(buffer.data(), UInt32(buffer.size()), UInt32(descriptions.size()), descriptions.data()), 0);
        drain();
    }
    // Frames that the codec or the rate conversion holds back appear only after Flush, hence the
    // second drain.
    EXPECT_EQ(decoder->Flush(), 0);
    drain();
    return pcm;
}

// The tone peaks at half scale, about 16384, so rounding cannot leave the 16-bit range. Samples
// are stored in host order, which matches the little-endian formats used with them on a
// little-endian host.
std::vector<UInt8> SinesAsS16(double rate, UInt32 channels, size_t frames)
{
    std::vector<double> sines = MakeSines(rate, channels, frames);
    std::vector<UInt8> out(sines.size() * 2);
    for (size_t i = 0; i < sines.size(); ++i) {
        SInt16 v = SInt16(std::lround(sines[i] * 32767));
        std::memcpy(&out[2 * i], &v, 2);
    }
    return out;
}

// memcpy reads each float from the byte buffer without needing it to be aligned; bytes short of a
// whole float at the end are dropped.
std::vector<double> FloatsToDoubles(const std::vector<UInt8>& pcm)
{
    std::vector<double> out(pcm.size() / 4);
    for (size_t i = 0; i < out.size(); ++i) {
        float f;
        std::memcpy(&f, &pcm[4 * i], 4);
        out[i] = f;
    }
    return out;
}

// How one codec is judged. For lossless codecs minShare goes unread, because samples are compared
// exactly.
struct CodecCase {
    AudioFormatID format;
    bool lossless;
    double minShare;  // of each channel's own tone after decoding
};

// The formats the round trip and noise tests run through; each must have a working encoder.
const CodecCase kCodecs[] = {
    {kAudioFormatMPEG4AAC, false, 0.95}, {kAudioFormatALAC, true, 1.0},    {kAudioFormatFLAC, true, 1.0},
    {kAudioFormatOpus, false, 0.95},     {kAudioFormatULaw, false, 0.995}, {kAudioFormatALaw, false, 0.995},
    {kAudioFormatIMA4, false, 0.98},
};

// What "acod" must report for a request at rate with channels.
AudioStreamBasicDescription ExpectedFormat(AudioFormatID format, Float64 rate, UInt32 channels)
{
    AudioStreamBasicDescription f{};
    f.mFormatID = format;
    f.mChannelsPerFrame = channels;
    f.mSampleRate = rate;
    switch (format) {
    case kAudioFormatMPEG4AAC: f.mFramesPerPacket = 1024; break;
    case kAudioFormatALAC:
        f.mFramesPerPacket = 4096;
        // 1 is the flag for 16-bit source data, the depth of the input in the round trip test.
        f.mFormatFlags = 1;
        break;
    // mFramesPerPacket stays 0 here, which the round trip test takes as "any length but zero".
    case kAudioFormatFLAC: f.mFormatFlags = 1; break;  // block size is the encoder's choice
    case kAudioFormatOpus:
        f.mSampleRate = rate == 44100 ? 48000 : rate;  // libopus has no 44.1 kHz
        // A fiftieth of a second: 960 frames at 48000 Hz, 160 at 8000 Hz.
        f.mFramesPerPacket = UInt32(f.mSampleRate / 50);
        break;
    case kAudioFormatMPEGLayer3: f.mFramesPerPacket = rate >= 32000 ? 1152 : 576; break;
    case kAudioFormatULaw:
    case kAudioFormatALaw:
        f.mFramesPerPacket = 1;
        // One byte per sample and one frame per packet, so a packet and a frame are the same size.
        f.mBytesPerPacket = f.mBytesPerFrame = channels;
        f.mBitsPerChannel = 8;
        break;
    case kAudioFormatIMA4:
        f.mFramesPerPacket = 64;
        // 64 samples of 4 bits are 32 bytes; with a 2-byte header that makes 34 for each channel.
        f.mBytesPerPacket = 34 * channels;
        break;
    case kAudioFormatAC3:
        f.mSampleRate = rate < 32000 ? 32000 : rate;
        f.mFramesPerPacket = 1536;
        break;
    }
    return f;
}

// For the formats not named here the round trip test demands an empty cookie.
bool HasCookie(AudioFormatID format)
{
    return format == kAudioFormatMPEG4AAC || format == kAudioFormatALAC || format == kAudioFormatFLAC ||
           format == kAudioFormatOpus;
}

}  // namespace

// Takes each codec through three rates and two channel counts. The decoder is asked for the
// source's rate, so Opus at 44100 Hz, which is coded at 48000, is converted on the way in and
// again on the way out.
TEST(EncoderDecoder, EveryEncodableFormatRoundTrips)
{
    const Float64 rates[] = {44100, 48000, 8000};
    const UInt32 channelCounts[] = {1, 2};
    for (const CodecCase& c : kCodecs) {
        for (Float64 rate : rates) {
            for (UInt32 channels : channelCounts) {
                SCOPED_TRACE(FourCCText(c.format) + " " + std::to_string(int(rate)) + " Hz " +
                             std::to_string(channels) + " ch");
                AudioStreamBasicDescription input = MakeLinearPcmFormat(rate, channels, 16, false, true, false);
                AudioStreamBasicDescription requested{};
                requested.mFormatID = c.format;
                requested.mSampleRate = rate;
                requested.mChannelsPerFrame = channels;
                const size_t frames = size_t(rate);  // one second
                std::vector<UInt8> pcm = SinesAsS16(rate, channels, frames);
                EncodedStream stream;
                ASSERT_EQ(EncodeAll(input, requested, pcm, &stream), 0);

                AudioStreamBasicDescription e = ExpectedFormat(c.format, rate, channels);
                const AudioStreamBasicDescription& f = stream.format;
                EXPECT_EQ(f.mSampleRate, e.mSampleRate);
                EXPECT_EQ(f.mFormatID, e.mFormatID);
                EXPECT_EQ(f.mFormatFlags, e.mFormatFlags);
                EXPECT_EQ(f.mBytesPerPacket, e.mBytesPerPacket);
                // Skipped for FLAC, whose expected value is 0; the check after it still demands a
                // length.
                if (e.mFramesPerPacket) {
                    EXPECT_EQ(f.mFramesPerPacket, e.mFramesPerPacket);
                }
                EXPECT_GT(f.mFramesPerPacket, 0u);
                EXPECT_EQ(f.mBytesPerFrame, e.mBytesPerFrame);
                EXPECT_EQ(f.mChannelsPerFrame, channels);
                EXPECT_EQ(f.mBitsPerChannel, e.mBitsPerChannel);
                EXPECT_EQ(stream.cookie.empty(), !HasCookie(c.format));

                ASSERT_FALSE(stream.packets.empty());
                EXPECT_GT(stream.maxPacketSize, 0u);
                EXPECT_LE(stream.largestPacket, stream.maxPacketSize);
                // A format that states a packet size must keep to it in each packet.
                if (f.mBytesPerPacket) {
                    for (const Packet& p : stream.packets)
                        ASSERT_EQ(p.data.size(), f.mBytesPerPacket);
                }
                // Adds up the lengths that the packets claim, padding included; the lossless
                // branch takes the remainder off again.
                size_t encodedFrames = 0;
                for (const Packet& p : stream.packets)
                    encodedFrames += p.variableFrames ? p.variableFrames : f.mFramesPerPacket;

                AudioStreamBasicDescription output = MakeLinearPcmFormat(rate, channels, 32, true, true, false);
                std::vector<double> decoded = FloatsToDoubles(DecodeAll(stream, output));
                const size_t decodedFrames = decoded.size() / channels;
                if (c.lossless) {
                    // Every frame back, bit for bit.
                    ASSERT_EQ(decodedFrames, frames);
                    // What the packets claim, less the padding, must be the sound itself: lossless
                    // streams have no priming to account for.
                    EXPECT_EQ(encodedFrames - stream.remainder, frames);
                    size_t mismatches = 0;
                    for (size_t i = 0; i < decoded.size(); ++i) {
                        SInt16 original;
                        std::memcpy(&original, &pcm[2 * i], 2);
                        // A float has 24 significant bits, so a 16-bit sample divided by 32768 is
                        // held exactly and multiplying it back restores the integer. The
                        // comparison can therefore be exact, with no tolerance.
                        mismatches += decoded[i] * 32768.0 != double(original);
                    }
                    EXPECT_EQ(mismatches, 0u);
                    continue;
                }
                // The length of one packet in output frames. Opus at 44100 Hz: 960 * 44100 / 48000
                // = 882.
                const double slack = f.mFramesPerPacket * rate / f.mSampleRate;
                // A lossy codec may lose up to one packet's worth of frames and may add some for
                // delay and padding, here up to three packets plus 2048 frames.
                EXPECT_GE(double(decodedFrames), double(frames) - slack);
                EXPECT_LE(double(decodedFrames), double(frames) + 3 * slack + 2048);
                // Leaves out an eighth at either end, or two packets if that is more. For AAC at
                // 8000 Hz two packets are 2048 frames, more than an eighth of the roughly one
                // second decoded.
                const size_t margin = std::max<size_t>(decodedFrames / 8, size_t(2 * slack));
                for (UInt32 ch = 0; ch < channels; ++ch) {
                    EXPECT_GT(SineShare(decoded, channels, ch, TestFrequency(ch), rate, margin, decodedFrames - margin),
                              c.minShare)
                        << "channel " << ch;
                    if (channels == 2) {  // the other channel's tone stays out
                        // Swapped channels already fail the check above; this one catches a mix,
                        // in which a channel has its own tone and a good part of its neighbour's.
                        EXPECT_LT(SineShare(decoded, channels, ch, TestFrequency(1 - ch), rate, margin,
                                            decodedFrames - margin),
                                  0.2)
                            << "channel " << ch;
                    }
                }
            }
        }
    }
}

// Incompressible input drives every encoder to its largest packets.
TEST(EncoderDecoder, MaximumPacketSizeHoldsForNoise)
{
    // The fixed seed gives the same noise in every run, so a failure can be repeated.
    std::mt19937 random(99);
    for (const CodecCase& c : kCodecs) {
        for (UInt32 channels : {1u, 2u}) {
            SCOPED_TRACE(FourCCText(c.format) + " " + std::to_string(channels) + " ch");
            const Float64 rate = 48000;
            AudioStreamBasicDescription input = MakeLinearPcmFormat(rate, channels, 16, false, true, false);
            AudioStreamBasicDescription requested{};
            // The rate is left at 0 on purpose; the check on mSampleRate below depends on it.
            requested.mFormatID = c.format;
            requested.mChannelsPerFrame = channels;
            std::vector<UInt8> pcm(size_t(rate) * channels * 2);
            // Random bytes taken as 16-bit samples cover the full range and leave a codec nothing
            // to predict.
            for (UInt8& b : pcm)
                b = UInt8(random());
            EncodedStream stream;
            ASSERT_EQ(EncodeAll(input, requested, pcm, &stream), 0);
            EXPECT_EQ(stream.format.mSampleRate, rate);  // 0 in the request takes the input's
            ASSERT_FALSE(stream.packets.empty());
            EXPECT_LE(stream.largestPacket, stream.maxPacketSize);
            // With 16-bit output the decoded bytes can be compared with the source directly.
            if (c.lossless) {
                AudioStreamBasicDescription output = MakeLinearPcmFormat(rate, channels, 16, false, true, false);
                EXPECT_EQ(DecodeAll(stream, output), pcm);
            }
        }
    }
}

// 24-bit sources stay 24-bit through the lossless codecs.
TEST(EncoderDecoder, Lossless24BitIsBitExact)
{
    std::mt19937 random(5);
    for (AudioFormatID format : {kAudioFormatALAC, kAudioFormatFLAC}) {
        SCOPED_TRACE(FourCCText(format));
        const UInt32 channels = 2;
        AudioStreamBasicDescription input = MakeLinearPcmFormat(48000, channels, 24, false, true, false);
        std::vector<double> sines = MakeSines(48000, channels, 30000);
        std::vector<UInt8> pcm(sines.size() * 3);
        for (size_t i = 0; i < sines.size(); ++i) {
            // The added noise, -32 to 31, fills the low bits, so a codec that dropped the lowest 8
            // bits could not pass. The tone peaks at half scale, which leaves room for the noise
            // within 24 bits.
            SInt32 v = SInt32(std::lround(sines[i] * 8388607)) + SInt32(random() % 64) - 32;
            // Three bytes per sample, lowest first, as the packed little-endian input format says.
            pcm[3 * i] = UInt8(v);
            pcm[3 * i + 1] = UInt8(v >> 8);
            pcm[3 * i + 2] = UInt8(v >> 16);
        }
        AudioStreamBasicDescription requested{};
        requested.mFormatID = format;
        // The ALAC flag serves FLAC as well: both read the source depth from mFormatFlags.
        requested.mFormatFlags = kALACFormatFlag_24BitSourceData;
        EncodedStream stream;
        ASSERT_EQ(EncodeAll(input, requested, pcm, &stream), 0);
        EXPECT_EQ(stream.format.mFormatFlags, UInt32(kALACFormatFlag_24BitSourceData));
        EXPECT_LE(stream.largestPacket, stream.maxPacketSize);
        EXPECT_EQ(DecodeAll(stream, input), pcm);
        // 24-bit source into big-endian 32-bit words, high aligned.
        AudioStreamBasicDescription s32be = MakeLinearPcmFormat(48000, channels, 32, false, true, true);
        std::vector<UInt8> wide = DecodeAll(stream, s32be);
        // Each 3-byte sample becomes a 4-byte word.
        ASSERT_EQ(wide.size(), pcm.size() / 3 * 4);
        // In a big-endian word with the sample at the top, byte 0 is the sample's highest byte,
        // which is the third in the little-endian source, and byte 3 is the zero fill.
        EXPECT_EQ(wide[3], 0);
        EXPECT_EQ(wide[0], pcm[2]);
    }
}

TEST(EncoderDecoder, FlacCookieCarriesTheLengthAfterFlush)
{
    AudioStreamBasicDescription input = MakeLinearPcmFormat(44100, 1, 16, false, true, false);
    AudioStreamBasicDescription requested{};
    requested.mFormatID = kAudioFormatFLAC;
    std::vector<UInt8> pcm = SinesAsS16(44100, 1, 12345);
    EncodedStream stream;
    ASSERT_EQ(EncodeAll(input, requested, pcm, &stream), 0);
    ASSERT_EQ(stream.cookie.size(), 34u);
    const UInt8* p = stream.cookie.data();
    // The sample count has 36 bits: the low half of byte 13, then bytes 14 to 17. The high half of
    // byte 13 belongs to the sample depth, hence the mask.
    UInt64 total =
        (UInt64(p[13] & 0x0F) << 32) | (UInt64(p[14]) << 24) | (UInt64(p[15]) << 16) | (UInt64(p[16]) << 8) | p[17];
    EXPECT_EQ(total, 12345u);
    // The last packet holds the frames that are left over.
    ASSERT_FALSE(stream.packets.empty());
    // The length is no multiple of the packet size, so the last packet is short and must state its
    // own count: with 4096-frame packets, 12345 - 3 * 4096 = 57.
    EXPECT_EQ(stream.packets.back().variableFrames, 12345u % stream.format.mFramesPerPacket);
}

namespace {

// The fields of a 34-byte STREAMINFO block.
struct StreamInfo {
    UInt32 minBlock = 0, maxBlock = 0, minFrame = 0, maxFrame = 0, rate = 0, channels = 0, bits = 0;
    UInt64 totalSamples = 0;
    std::vector<UInt8> md5;
};

// Picks the fields out of the cookie's big-endian bytes. A cookie of another size fails the test
// and gives back the zeroed struct, so nothing is read past its end.
StreamInfo ReadStreamInfo(const std::vector<UInt8>& c)
{
    StreamInfo s;
    EXPECT_EQ(c.size(), 34u);
    if (c.size() != 34)
        return s;
    // Joins bytes most significant first; at + bytes must stay within the 34.
    const auto get = [&c](size_t at, size_t bytes) {
        UInt64 v = 0;
        for (size_t i = 0; i < bytes; ++i)
            v = v << 8 | c[at + i];
        return v;
    };
    s.minBlock = UInt32(get(0, 2));
    s.maxBlock = UInt32(get(2, 2));
    s.minFrame = UInt32(get(4, 3));
    s.maxFrame = UInt32(get(7, 3));
    // Eight bytes hold four fields from the top down: 20 bits of rate, 3 of channels less one, 5
    // of depth less one and 36 of length. The fields below each one give its shift: 36 + 5 + 3 =
    // 44 for the rate, 36 + 5 = 41 for the channels.
    const UInt64 packed = get(10, 8);
    s.rate = UInt32(packed >> 44);
    s.channels = UInt32((packed >> 41) & 7) + 1;
    s.bits = UInt32((packed >> 36) & 31) + 1;
    s.totalSamples = packed & 0xFFFFFFFFFull;
    // The last 16 of the 34 bytes are the checksum.
    s.md5.assign(c.begin() + 18, c.end());
    return s;
}

// Interleaved samples of bits (16 or 24) as little-endian PCM, and their
// MD5 as FLAC states it: of exactly those bytes.
std::vector<UInt8> LittleEndianPcm(const std::vector<SInt32>& samples, UInt32 bits)
{
    std::vector<UInt8> bytes;
    for (SInt32 v : samples)
        for (UInt32 b = 0; b < bits / 8; ++b)
            bytes.push_back(UInt8(UInt32(v) >> (8 * b)));
    return bytes;
}

std::vector<UInt8> Md5(const std::vector<UInt8>& bytes) { return ReferenceMd5(bytes.data(), bytes.size()); }

}  // namespace

// FLAC packets are whole frames of 4096 sample frames, the last one
// shorter; the first cookie knows the stream's shape, the one after Flush
// also its length, checksum and frame sizes. At any depth, channel count
// and rate FLAC takes, including one a frame header cannot state.
TEST(EncoderDecoder, FlacFramesAndStreamInfoAtEveryShape)
{
    struct Row {
        UInt32 bits, channels, rate;
    };
    // 100001 Hz is the rate that no frame header can state: it is above 65535 and not a multiple
    // of 10 or of 1000, so only the STREAMINFO block carries it.
    const Row rows[] = {{16, 1, 8000},  {16, 2, 44100}, {24, 2, 48000},  {16, 6, 48000},
                        {24, 8, 96000}, {16, 3, 22050}, {24, 1, 192000}, {16, 2, 100001}};
    std::mt19937 random(7);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.bits) + " bits, " + std::to_string(row.channels) + " ch, " +
                     std::to_string(row.rate) + " Hz");
        // 13288 frames: three full packets and one of 1000, which is where the 4 packets and the
        // 1000u below come from.
        const size_t frames = 3 * 4096 + 1000;
        const std::vector<double> sines = MakeSines(row.rate, row.channels, frames);
        std::vector<SInt32> samples(sines.size());
        // Half of this, the tone's peak, plus noise of -8 to 7 stays well inside the range of
        // either depth.
        const double full = row.bits == 16 ? 32000 : 8000000;
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = SInt32(std::lround(sines[i] * full)) + SInt32(random() % 16) - 8;
        const std::vector<UInt8> pcm = LittleEndianPcm(samples, row.bits);
        const AudioStreamBasicDescription input =
            MakeLinearPcmFormat(row.rate, row.channels, row.bits, false, true, false);
        AudioStreamBasicDescription requested{};
        requested.mFormatID = kAudioFormatFLAC;
        requested.mFormatFlags = row.bits == 16 ? kALACFormatFlag_16BitSourceData : kALACFormatFlag_24BitSourceData;

        // A second encoder that never gets any sound shows the cookie as it stands at the start of
        // a stream.
        std::unique_ptr<Encoder> fresh;
        ASSERT_EQ(Encoder::Create(input, requested, &fresh), 0);
        const StreamInfo first = ReadStreamInfo(fresh->MagicCookie());
        EXPECT_EQ(first.rate, row.rate);
        EXPECT_EQ(first.channels, row.channels);
        EXPECT_EQ(first.bits, row.bits);
        EXPECT_EQ(first.totalSamples, 0u);
        // Sixteen zero bytes are FLAC's way of saying that the checksum is not known.
        EXPECT_EQ(first.md5, std::vector<UInt8>(16, 0));

        EncodedStream stream;
        ASSERT_EQ(EncodeAll(input, requested, pcm, &stream), 0);
        EXPECT_EQ(stream.format.mSampleRate, row.rate);
        EXPECT_EQ(stream.format.mFramesPerPacket, 4096u);
        EXPECT_EQ(stream.format.mFormatFlags, requested.mFormatFlags);
        ASSERT_EQ(stream.packets.size(), 4u);
        // Starts at the largest value so that the first packet replaces it.
        UInt32 smallest = ~0u;
        for (size_t i = 0; i < stream.packets.size(); ++i) {
            const std::vector<UInt8>& data = stream.packets[i].data;
            ASSERT_GE(data.size(), 2u);
            // The frame's 14 sync bits span both bytes; the last bit of the second is 0 for a
            // stream of fixed block size.
            EXPECT_EQ(data[0], 0xFF) << "packet " << i << " starts a frame";
            EXPECT_EQ(data[1], 0xF8) << "packet " << i << " starts a frame";
            EXPECT_EQ(stream.packets[i].variableFrames, i + 1 < stream.packets.size() ? 0u : 1000u);
            smallest = std::min(smallest, UInt32(data.size()));
        }
        EXPECT_EQ(stream.remainder, 0u);
        EXPECT_LE(stream.largestPacket, stream.maxPacketSize);

        const StreamInfo last = ReadStreamInfo(stream.cookie);
        // Stays 4096 although the last block has 1000 frames: FLAC leaves the last block out of
        // the minimum block size.
        EXPECT_EQ(last.minBlock, 4096u);
        EXPECT_EQ(last.maxBlock, 4096u);
        // The frame sizes, unlike the block sizes, do take in the short last packet.
        EXPECT_EQ(last.minFrame, smallest);
        EXPECT_EQ(last.maxFrame, stream.largestPacket);
        EXPECT_EQ(last.rate, row.rate);
        EXPECT_EQ(last.channels, row.channels);
        EXPECT_EQ(last.bits, row.bits);
        EXPECT_EQ(last.totalSamples, frames);
        // The checksum covers the samples as little-endian bytes of the source depth, which is
        // just how pcm was built.
        EXPECT_EQ(last.md5, Md5(pcm));
        EXPECT_EQ(DecodeAll(stream, input), pcm);
    }
}

// Three conversions in one set-up: float to the codec's samples, two channels to one and 48000 to
// 44100 Hz. The output has the stream's rate, so the decoder adds no rate change.
TEST(EncoderDecoder, FloatInputAndChannelChange)
{
    // Stereo float capture into a mono AAC stream at another rate.
    AudioStreamBasicDescription input = MakeLinearPcmFormat(48000, 2, 32, true, true, false);
    std::vector<double> sines = MakeSines(48000, 1, 48000);
    std::vector<float> stereo;
    // Both channels carry the same tone, so mixing them to mono keeps it whole.
    for (double s : sines) {
        stereo.push_back(float(s));
        stereo.push_back(float(s));
    }
    std::vector<UInt8> pcm(stereo.size() * 4);
    std::memcpy(pcm.data(), stereo.data(), pcm.size());
    AudioStreamBasicDescription requested{};
    requested.mFormatID = kAudioFormatMPEG4AAC;
    requested.mSampleRate = 44100;
    requested.mChannelsPerFrame = 1;
    EncodedStream stream;
    ASSERT_EQ(EncodeAll(input, requested, pcm, &stream), 0);
    EXPECT_EQ(stream.format.mSampleRate, 44100);
    EXPECT_EQ(stream.format.mChannelsPerFrame, 1u);
    AudioStreamBasicDescription output = MakeLinearPcmFormat(44100, 1, 32, true, true, false);
    std::vector<double> decoded = FloatsToDoubles(DecodeAll(stream, output));
    // One second at the new rate, give or take three packets for delay and padding.
    EXPECT_NEAR(double(decoded.size()), 44100, 3 * 1024);
    EXPECT_GT(SineShare(decoded, 1, 0, TestFrequency(0), 44100, 4096, decoded.size() - 4096), 0.95);
}

TEST(EncoderDecoder, TakePacketsRespectsCapacity)
{
    AudioStreamBasicDescription input = MakeLinearPcmFormat(8000, 2, 16, false, true, false);
    std::vector<UInt8> pcm = SinesAsS16(8000, 2, 1000);

    // u-law packets are single frames: a buffer takes as many as fit.
    AudioStreamBasicDescription ulaw{};
    ulaw.mFormatID = kAudioFormatULaw;
    std::unique_ptr<Encoder> encoder;
    ASSERT_EQ(Encoder::Create(input, ulaw, &encoder), 0);
    ASSERT_EQ(encoder->Encode(pcm.data(), 1000), 0);
    ASSERT_EQ(encoder->Flush(), 0);
    EXPECT_EQ(encoder->PendingPackets(), 1000u);
    EXPECT_EQ(encoder->NextPacketSize(), 2u);
    std::vector<UInt8> buffer(2001);
    UInt32 bytes = 0, count = 0;
    // Seven bytes hold three 2-byte packets; the odd byte stays unused. Descriptions may be left
    // out.
    encoder->TakePackets(buffer.data(), 7, 1000, &bytes, &count, nullptr);
    EXPECT_EQ(bytes, 6u);
    EXPECT_EQ(count, 3u);
    std::vector<AudioStreamPacketDescription> d(10);
    // Here the packet limit of 10 stops the call, not the bytes. The tenth packet starts at 9 * 2
    // = 18, counted from this buffer's start and not from the packets taken earlier.
    encoder->TakePackets(buffer.data(), 2001, 10, &bytes, &count, d.data());
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(d[9].mStartOffset, 18);
    EXPECT_EQ(d[9].mDataByteSize, 2u);
    // 1000 - 3 - 10 = 987 are left, fewer than either limit allows.
    encoder->TakePackets(buffer.data(), 2001, 5000, &bytes, &count, nullptr);
    EXPECT_EQ(count, 987u);
    EXPECT_EQ(encoder->PendingPackets(), 0u);

    // Whole AAC packets only: a buffer smaller than the next one takes none.
    AudioStreamBasicDescription aac{};
    aac.mFormatID = kAudioFormatMPEG4AAC;
    ASSERT_EQ(Encoder::Create(input, aac, &encoder), 0);
    std::vector<UInt8> longer = SinesAsS16(8000, 2, 8000);
    // No Flush follows: 8000 frames are enough for packets to be waiting already.
    ASSERT_EQ(encoder->Encode(longer.data(), 8000), 0);
    ASSERT_GT(encoder->PendingPackets(), 0u);
    UInt32 next = encoder->NextPacketSize();
    ASSERT_GT(next, 0u);
    // One byte short: the packet is not cut but stays in the queue, so the next call can still
    // take it.
    encoder->TakePackets(buffer.data(), next - 1, 100, &bytes, &count, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(bytes, 0u);
    // Exactly enough bytes for one packet, though up to 100 are allowed.
    encoder->TakePackets(buffer.data(), next, 100, &bytes, &count, nullptr);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(bytes, next);
    EXPECT_EQ(encoder->PrimingFrames(), 1024u);
}

namespace {

// The frames the packets waiting in an encoder decode to; takes them.
UInt32 TakeWaitingFrames(Encoder& encoder)
{
    const UInt32 framesPerPacket = encoder.OutputFormat().mFramesPerPacket;
    // The extra byte here, and the extra description below, keep both vectors non-empty when
    // nothing is waiting.
    std::vector<UInt8> bytes(encoder.PendingBytes() + 1);
    std::vector<AudioStreamPacketDescription> descriptions(encoder.PendingPackets() + 1);
    UInt32 taken = 0, packets = 0;
    encoder.TakePackets(bytes.data(), UInt32(bytes.size()), UInt32(descriptions.size()), &taken, &packets,
                        descriptions.data());
    UInt32 frames = 0;
    // Padding is counted too, since a packet states it as part of its length; the caller subtracts
    // RemainderFrames.
    for (UInt32 i = 0; i < packets; ++i)
        frames += descriptions[i].mVariableFramesInPacket ? descriptions[i].mVariableFramesInPacket : framesPerPacket;
    return frames;
}

}  // namespace

// The frames fed that no packet holds yet, which the input queue counts on
// when it waits for the rest of a buffer: what the flush still brings out,
// less its padding, at any point of the stream, and none after the flush.
TEST(EncoderDecoder, BufferedFramesAreWhatTheFlushStillBringsOut)
{
    const AudioFormatID formats[] = {kAudioFormatFLAC, kAudioFormatALAC,     kAudioFormatIMA4,
                                     kAudioFormatULaw, kAudioFormatMPEG4AAC, kAudioFormatOpus};
    const Float64 rate = 48000;  // every codec's own rate: no resampling
    const UInt32 piece = 1000;
    const std::vector<UInt8> pcm = SinesAsS16(rate, 2, piece);
    for (AudioFormatID format : formats) {
        // Measured against packets of 4096 frames, these lengths stop before the first packet is
        // full, shortly after one and after three: 1000, 4096 + 904 and 3 * 4096 + 712.
        for (UInt32 pieces : {1u, 5u, 13u}) {
            SCOPED_TRACE(FourCCText(format) + " after " + std::to_string(pieces * piece) + " frames");
            AudioStreamBasicDescription requested{};
            requested.mFormatID = format;
            std::unique_ptr<Encoder> encoder;
            ASSERT_EQ(Encoder::Create(MakeLinearPcmFormat(rate, 2, 16, false, true, false), requested, &encoder), 0);
            for (UInt32 i = 0; i < pieces; ++i)
                ASSERT_EQ(encoder->Encode(pcm.data(), piece), 0);
            // Clears away the packets that are complete already, so the next take counts only what
            // the flush adds.
            TakeWaitingFrames(*encoder);
            // Has to be read before Flush, which brings the count down to 0.
            const UInt32 held = encoder->BufferedFrames();
            ASSERT_EQ(encoder->Flush(), 0);
            // For IMA4 after 1000 frames: 15 packets of 64 are 960, so 40 frames are held. The
            // flush pads them to a packet of 64 with 24 frames of padding, and 64 - 24 is 40
            // again.
            EXPECT_EQ(TakeWaitingFrames(*encoder) - encoder->RemainderFrames(), held);
            EXPECT_EQ(encoder->BufferedFrames(), 0u);
        }
    }
}

// A format with no encoder gives kPlatformCodecUnavailable; a format that has one, asked for a
// depth or channel count it cannot make, gives kPlatformUnsupportedDataFormat. Nothing is handed
// out in either case.
TEST(EncoderDecoder, EncoderRefusesWhatItCannotMake)
{
    AudioStreamBasicDescription input = MakeLinearPcmFormat(44100, 2, 16, false, true, false);
    struct Case {
        const char* what;
        AudioFormatID format;
        UInt32 flags;
        UInt32 channels;
        OSStatus expected;
    };
    const Case cases[] = {
        {"linear PCM", kAudioFormatLinearPCM, 0, 2, kPlatformCodecUnavailable},
        {"decode-only format", kAudioFormatAC3, 0, 2, kPlatformCodecUnavailable},
        {"unknown format", MakeFourCC("zzzz"), 0, 2, kPlatformCodecUnavailable},
        {"32-bit ALAC", kAudioFormatALAC, kALACFormatFlag_32BitSourceData, 2, kPlatformUnsupportedDataFormat},
        {"nonsense FLAC depth", kAudioFormatFLAC, 9, 2, kPlatformUnsupportedDataFormat},
        {"too many channels", kAudioFormatMPEG4AAC, 0, 9, kPlatformUnsupportedDataFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AudioStreamBasicDescription requested{};
        requested.mFormatID = c.format;
        requested.mFormatFlags = c.flags;
        requested.mChannelsPerFrame = c.channels;
        std::unique_ptr<Encoder> encoder;
        EXPECT_EQ(Encoder::Create(input, requested, &encoder), c.expected);
        EXPECT_EQ(encoder, nullptr);
    }
    AudioStreamBasicDescription aac{};
    aac.mFormatID = kAudioFormatMPEG4AAC;
    // The request is fine here; the source is what is wrong, since an encoder takes only linear
    // PCM.
    AudioStreamBasicDescription notPcm = input;
    notPcm.mFormatID = kAudioFormatULaw;
    std::unique_ptr<Encoder> encoder;
    EXPECT_EQ(Encoder::Create(notPcm, aac, &encoder), kPlatformUnsupportedDataFormat);

    ASSERT_EQ(Encoder::Create(input, aac, &encoder), 0);
    // Flushing without any sound succeeds. After that the stream is closed: more frames are
    // refused, while a second Flush does no harm.
    ASSERT_EQ(encoder->Flush(), 0);
    std::vector<UInt8> pcm(400);
    EXPECT_EQ(encoder->Encode(pcm.data(), 100), kPlatformParamErr);
    EXPECT_EQ(encoder->Flush(), 0);
}

// Each set-up differs from a plausible one in a single point, so the status shows which check
// refused it. No call succeeds, and the one pointer they share must still be null at the end.
TEST(EncoderDecoder, DecoderRefusesBadSetUps)
{
    AudioStreamBasicDescription output = MakeLinearPcmFormat(44100, 2, 32, true, true, false);
    AudioStreamBasicDescription alac{};
    alac.mSampleRate = 44100;
    alac.mFormatID = kAudioFormatALAC;
    alac.mChannelsPerFrame = 2;
    alac.mFramesPerPacket = 4096;
    std::unique_ptr<Decoder> decoder;
    // ALAC cannot be decoded without its cookie.
    EXPECT_EQ(Decoder::Create(alac, nullptr, 0, output, &decoder), kPlatformBadMagicCookie);

    AudioStreamBasicDescription aac = alac;
    aac.mFormatID = kAudioFormatMPEG4AAC;
    aac.mFramesPerPacket = 1024;
    const UInt8 junk[] = {0x03, 0x80};
    EXPECT_EQ(Decoder::Create(aac, junk, sizeof junk, output, &decoder), kPlatformBadMagicCookie);

    AudioStreamBasicDescription unknown = aac;
    unknown.mFormatID = MakeFourCC("zzzz");
    EXPECT_EQ(Decoder::Create(unknown, nullptr, 0, output, &decoder), kPlatformCodecUnavailable);

    // The output must be linear PCM, and interleaved: the two formats here break one rule each.
    AudioStreamBasicDescription ulawOut = output;
    ulawOut.mFormatID = kAudioFormatULaw;
    EXPECT_EQ(Decoder::Create(aac, nullptr, 0, ulawOut, &decoder), kPlatformUnsupportedDataFormat);
    AudioStreamBasicDescription planarOut = MakeLinearPcmFormat(44100, 2, 32, true, true, false, true);
    EXPECT_EQ(Decoder::Create(aac, nullptr, 0, planarOut, &decoder), kPlatformUnsupportedDataFormat);
    // Without a source rate there is nothing to convert from.
    AudioStreamBasicDescription noRate = aac;
    noRate.mSampleRate = 0;
    EXPECT_EQ(Decoder::Create(noRate, nullptr, 0, output, &decoder), kPlatformUnsupportedDataFormat);
    EXPECT_EQ(decoder, nullptr);
}

// A STREAMINFO block for rate and channels, 16-bit, 4096-frame blocks.
std::vector<UInt8> FlacStreamInfo(UInt32 rate, UInt32 channels)
{
    std::vector<UInt8> info(34, 0);
    // The high bytes of the two 16-bit block sizes, smallest and largest: 0x1000 is 4096.
    info[0] = info[2] = 0x10;  // 4096
    // The 20 bits of rate fill bytes 10 and 11 and the upper half of 12. 44100 is 0xAC44 and gives
    // 0A C4 and a 4; stereo adds (2 - 1) << 1, so byte 12 is 0x42.
    info[10] = UInt8(rate >> 12);
    info[11] = UInt8(rate >> 4);
    info[12] = UInt8((rate & 0xF) << 4 | (channels - 1) << 1);
    // The depth is stored less one, as five bits: 15 is 01111, with its leading 0 at the bottom of
    // byte 12 and the four ones here.
    info[13] = 0xF0;  // 16 bits
    return info;
}

// An AAC cookie around the AudioSpecificConfig in bits.
std::vector<UInt8> AacCookie(const char* configBits)
{
    const std::vector<UInt8> config = BytesFromBits(configBits);
    return AacEsDescriptorFromConfig(config.data(), config.size());
}

// The checksum that ends a FLAC frame header, over the header bytes before it: polynomial 0x07,
// highest bit first, starting from 0.
UInt8 FlacCrc8(const UInt8* data, size_t size)
{
    UInt8 crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = UInt8(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

// The checksum that ends a FLAC frame, over everything before it, header checksum included:
// polynomial 0x8005, highest bit first, starting from 0.
UInt16 FlacCrc16(const UInt8* data, size_t size)
{
    UInt16 crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= UInt16(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = UInt16(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

// The FLAC frame with its header saying it is sampled at rate Hz (the
// header's own 16-bit rate), checksums made good again.
std::vector<UInt8> FlacFrameAtRate(const std::vector<UInt8>& frame, UInt16 rate)
{
    // Byte 2 holds two codes, block size in the upper half and sample rate in the lower. Some
    // values mean that the real number follows later in the header.
    const UInt8 sizeCode = frame[2] >> 4, rateCode = frame[2] & 0x0F;
    size_t at = 4;
    const UInt8 lead = frame[at];
    // The frame number is coded in the manner of UTF-8, so its first byte tells how many bytes it
    // takes. The second frame has number 1, below 0x80, and takes one.
    at += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : lead < 0xFC ? 5 : 6;
    // Block size codes 6 and 7 put one or two bytes after the frame number; these are kept.
    at += sizeCode == 6 ? 1 : sizeCode == 7 ? 2 : 0;
    // The length of an old rate field, if there is one, so that it can be dropped below.
    const size_t rateBytes = rateCode == 12 ? 1 : rateCode == 13 || rateCode == 14 ? 2 : 0;
    std::vector<UInt8> header(frame.begin(), frame.begin() + std::ptrdiff_t(at));
    // Rate code 13 says that a 16-bit rate in Hz follows, which the next two lines append.
    header[2] = UInt8((sizeCode << 4) | 13);
    header.push_back(UInt8(rate >> 8));
    header.push_back(UInt8(rate));
    header.push_back(FlacCrc8(header.data(), header.size()));
    std::vector<UInt8> out = header;
    // Takes up the frame after the old rate bytes and the old header checksum, the + 1, and stops
    // before the two bytes of the old frame checksum.
    out.insert(out.end(), frame.begin() + std::ptrdiff_t(at + rateBytes + 1), frame.end() - 2);
    const UInt16 crc = FlacCrc16(out.data(), out.size());
    out.push_back(UInt8(crc >> 8));
    out.push_back(UInt8(crc));
    return out;
}

// A packet whose own header states a rate far below the stream's would
// decode, converted to the stream's rate, to far more audio than a packet
// holds (1 Hz to 44.1 kHz: 1.6 GB for one packet). It is left out without
// making room for it, in a process that has 1 GiB of address space, and the
// packets around it still decode.
TEST(EncoderDecoder, APacketNeverDecodesToMoreThanAPacketHolds)
{
    if (BuiltWithAddressSanitizer())
        GTEST_SKIP() << "AddressSanitizer needs more address space than the limit this test sets";
    const AudioStreamBasicDescription input = MakeLinearPcmFormat(44100, 2, 16, false, true, false);
    AudioStreamBasicDescription requested{};
    requested.mFormatID = kAudioFormatFLAC;
    EncodedStream stream;
    ASSERT_EQ(EncodeAll(input, requested, SinesAsS16(44100, 2, 3 * 4096), &stream), 0);
    ASSERT_EQ(stream.packets.size(), 3u);
    // The middle packet is to be lost: 12288 - 4096 = 8192 frames remain.
    const UInt32 goodFrames = 3 * 4096 - stream.format.mFramesPerPacket;
    const std::vector<UInt8> slow = FlacFrameAtRate(stream.packets[1].data, 1);
    const AudioStreamBasicDescription output = MakeLinearPcmFormat(44100, 2, 32, true, true, false);

    // The limit on address space is set in a child process, so the test runner and later tests
    // keep theirs.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const struct rlimit limit = {1ull << 30, 1ull << 30};
        // The child leaves through _exit with a number for each outcome, so it does not run the
        // runner's exit handlers; the parent turns the number into a test result.
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(2);
        try {
            std::unique_ptr<Decoder> decoder;
            if (Decoder::Create(stream.format, stream.cookie.data(), UInt32(stream.cookie.size()), output, &decoder) !=
                0)
                _exit(3);
            const auto decode = [&decoder](const std::vector<UInt8>& packet) {
                AudioStreamPacketDescription d{0, 0, UInt32(packet.size())};
                return decoder->Decode(packet.data(), UInt32(packet.size()), 1, &d);
            };
            // The packets go in stream order and the altered one must be refused. The two others
            // must decode on the same decoder, which shows that the refusal does not spoil it.
            if (decode(stream.packets[0].data) != 0 || decode(slow) == 0 || decode(stream.packets[2].data) != 0 ||
                decoder->Flush() != 0)
                _exit(4);
            _exit(decoder->AvailableFrames() == goodFrames ? 0 : 5);
        } catch (const std::bad_alloc&) {
            _exit(6);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status, so this has to hold before the status is
    // read.
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no limit, 3: no decoder, 4: a decode's status, 5: the frames, "
                                         "6: out of memory";
}

// A cookie that states its own stream decides what the decoder puts out:
// one at odds with the format (a rate of 1 Hz in a 44.1 kHz file, say) is
// refused, rather than every packet being converted from its rate.
TEST(EncoderDecoder, DecoderRefusesACookieAtOddsWithTheFormat)
{
    // The format's rate and channel count come last with defaults, so only the rows that change
    // them need to state them.
    struct Row {
        const char* name;
        AudioFormatID formatID;
        UInt32 formatFramesPerPacket;
        std::vector<UInt8> cookie;
        OSStatus expected;
        Float64 formatRate = 44100;
        UInt32 formatChannels = 2;
    };
    // The fields not set here keep the defaults of AlacSpecificConfig.
    const auto alacCookie = [](UInt32 rate, UInt8 channels, UInt32 frameLength) {
        AlacSpecificConfig config;
        config.sampleRate = rate;
        config.numChannels = channels;
        config.frameLength = frameLength;
        return AlacConfigBytes(config);
    };
    // Five bits of object type, 2 for AAC LC, four of rate index, 4 for 44100 Hz, four of
    // channels, and then the frame length flag, where 0 means 1024 frames and 1 means 960.
    const char* const kAacLc = "00010 0100 0010 0";
    // Rate index 7 is 22050 Hz, so a config with it fits a 44100 Hz format only because SBR may
    // double the rate. The 88200 Hz row rests on the same doubling of 44100; half the config's
    // rate is refused.
    const Row rows[] = {
        {"alac as stated", kAudioFormatALAC, 4096, alacCookie(44100, 2, 4096), kPlatformNoErr},
        {"alac at 1 Hz", kAudioFormatALAC, 4096, alacCookie(1, 2, 4096), kPlatformBadMagicCookie},
        {"alac at 100 Hz", kAudioFormatALAC, 4096, alacCookie(100, 2, 4096), kPlatformBadMagicCookie},
        {"alac in mono", kAudioFormatALAC, 4096, alacCookie(44100, 1, 4096), kPlatformBadMagicCookie},
        {"alac longer packets", kAudioFormatALAC, 4096, alacCookie(44100, 2, 8192), kPlatformBadMagicCookie},
        {"alac huge packets", kAudioFormatALAC, 0, alacCookie(44100, 2, 1u << 24), kPlatformBadMagicCookie},
        {"flac as stated", kAudioFormatFLAC, 0, FlacStreamInfo(44100, 2), kPlatformNoErr},
        {"flac at 1 Hz", kAudioFormatFLAC, 0, FlacStreamInfo(1, 2), kPlatformBadMagicCookie},
        {"flac in mono", kAudioFormatFLAC, 0, FlacStreamInfo(44100, 1), kPlatformBadMagicCookie},
        // The file's format is what is wrong here: the cookie states 44.1 kHz
        // stereo, 1024 frames per packet.
        {"aac as stated", kAudioFormatMPEG4AAC, 1024, AacCookie(kAacLc), kPlatformNoErr},
        {"aac at 1 Hz", kAudioFormatMPEG4AAC, 1024, AacCookie(kAacLc), kPlatformBadMagicCookie, 1},
        {"aac at 2 Hz", kAudioFormatMPEG4AAC, 1024, AacCookie(kAacLc), kPlatformBadMagicCookie, 2},
        {"aac at half its rate", kAudioFormatMPEG4AAC, 1024, AacCookie(kAacLc), kPlatformBadMagicCookie, 22050},
        {"aac in mono", kAudioFormatMPEG4AAC, 1024, AacCookie(kAacLc), kPlatformBadMagicCookie, 44100, 1},
        {"aac in 3 channels", kAudioFormatMPEG4AAC, 1024, AacCookie(kAacLc), kPlatformBadMagicCookie, 44100, 3},
        {"aac in 6 channels", kAudioFormatMPEG4AAC, 1024, AacCookie(kAacLc), kPlatformBadMagicCookie, 44100, 6},
        {"aac in 8 channels", kAudioFormatMPEG4AAC, 1024, AacCookie(kAacLc), kPlatformBadMagicCookie, 44100, 8},
        {"aac of 1-frame packets", kAudioFormatMPEG4AAC, 1, AacCookie(kAacLc), kPlatformBadMagicCookie},
        {"aac of 2^32-1-frame packets", kAudioFormatMPEG4AAC, 0xFFFFFFFF, AacCookie(kAacLc), kPlatformBadMagicCookie},
        {"aac of 960-frame packets", kAudioFormatMPEG4AAC, 1024, AacCookie("00010 0100 0010 1"),
         kPlatformBadMagicCookie},
        // SBR doubles rate and packet length, found in the packets or stated
        // in the cookie; parametric stereo plays a mono config in stereo.
        {"aac with SBR in its packets", kAudioFormatMPEG4AAC, 2048, AacCookie(kAacLc), kPlatformNoErr, 88200},
        {"aac at twice a 22.05 kHz config", kAudioFormatMPEG4AAC, 1024, AacCookie("00010 0111 0010 0"), kPlatformNoErr},
        {"he-aac stated", kCodecFormatHEAAC, 2048, AacCookie("00101 0111 0010 0100 00010 0"), kPlatformNoErr},
        {"he-aac at its core rate", kCodecFormatHEAAC, 1024, AacCookie("00101 0111 0010 0100 00010 0"), kPlatformNoErr,
         22050},
        {"he-aac v2 stated", kCodecFormatHEAACv2, 2048, AacCookie("11101 0111 0001 0100 00010 0"), kPlatformNoErr},
        {"he-aac v2 at neither of its rates", kCodecFormatHEAACv2, 2048, AacCookie("11101 1000 0001 0101 00010 0"),
         kPlatformBadMagicCookie},
    };
    const AudioStreamBasicDescription output = MakeLinearPcmFormat(44100, 2, 32, true, true, false);
    for (const Row& row : rows) {
        AudioStreamBasicDescription input{};
        input.mSampleRate = row.formatRate;
        input.mFormatID = row.formatID;
        input.mFormatFlags = 1;  // from 16-bit samples
        input.mChannelsPerFrame = row.formatChannels;
        input.mFramesPerPacket = row.formatFramesPerPacket;
        std::unique_ptr<Decoder> decoder;
        EXPECT_EQ(Decoder::Create(input, row.cookie.data(), UInt32(row.cookie.size()), output, &decoder), row.expected)
            << row.name;
        // A decoder exists exactly when the set-up was accepted; no refused row leaves one behind.
        EXPECT_EQ(decoder != nullptr, row.expected == kPlatformNoErr) << row.name;
    }
}

// A Vorbis cookie whose setup header is cut short passes the shape check
// but not the decoder.
TEST(EncoderDecoder, TruncatedVorbisCookieIsRefusedByTheDecoder)
{
    TemporaryDirectory fixtures("vorbis");
    ASSERT_FALSE(fixtures.path().empty());
    const std::string ogg = fixtures.file("tone.ogg");
    ASSERT_EQ(
        std::system(
            ("ffmpeg -nostdin -v error -f lavfi -i sine=duration=0.2 -ac 2 -c:a libvorbis '" + ogg + "'").c_str()),
        0);
    ReferenceStream stream;
    // Takes the codec headers from a real Ogg file, so the setup header below is a genuine one
    // until it is cut.
    ASSERT_TRUE(ReferenceDemux(ogg, &stream));
    std::vector<UInt8> cookie;
    ASSERT_EQ(MagicCookieFromExtradata(kAudioFormatVorbis, stream.extradata.data(), stream.extradata.size(), &cookie),
              0);

    AudioStreamBasicDescription format{};
    format.mSampleRate = 44100;
    format.mFormatID = kAudioFormatVorbis;
    format.mChannelsPerFrame = 2;
    AudioStreamBasicDescription output = MakeLinearPcmFormat(44100, 2, 16, false, true, false);
    std::unique_ptr<Decoder> decoder;
    // The whole cookie has to work first, so that the refusal below can only come from the missing
    // bytes.
    ASSERT_EQ(Decoder::Create(format, cookie.data(), UInt32(cookie.size()), output, &decoder), 0);
    decoder.reset();
    // The setup header is the last of the three Vorbis headers, so taking 100 bytes off the end of
    // the cookie shortens that one.
    EXPECT_EQ(Decoder::Create(format, cookie.data(), UInt32(cookie.size() - 100), output, &decoder),
              kPlatformBadMagicCookie);
    EXPECT_EQ(Decoder::Create(format, nullptr, 0, output, &decoder), kPlatformBadMagicCookie);
}

TEST(EncoderDecoder, DecoderSurvivesDamagedPacketsAndBadDescriptions)
{
    AudioStreamBasicDescription input = MakeLinearPcmFormat(44100, 2, 16, false, true, false);
    AudioStreamBasicDescription requested{};
    requested.mFormatID = kAudioFormatMPEG4AAC;
    EncodedStream stream;
    ASSERT_EQ(EncodeAll(input, requested, SinesAsS16(44100, 2, 44100), &stream), 0);
    // Makes sure that several packets are damaged below: numbers 3, 10 and 17 at the least.
    ASSERT_GT(stream.packets.size(), 20u);

    AudioStreamBasicDescription output = MakeLinearPcmFormat(44100, 2, 16, false, true, false);
    std::unique_ptr<Decoder> decoder;
    ASSERT_EQ(Decoder::Create(stream.format, stream.cookie.data(), UInt32(stream.cookie.size()), output, &decoder), 0);
    std::mt19937 random(3);
    UInt32 failures = 0;
    for (size_t i = 0; i < stream.packets.size(); ++i) {
        // A copy, so the stream keeps its intact packets for the checks after the loop.
        std::vector<UInt8> data = stream.packets[i].data;
        if (i % 7 == 3)
            for (UInt8& b : data)
                b = UInt8(random());
        AudioStreamPacketDescription d{0, 0, UInt32(data.size())};
        // Random bytes may happen to decode, so failures are only counted, and one is enough. What
        // matters is that the decoder goes on.
        failures += decoder->Decode(data.data(), UInt32(data.size()), 1, &d) != 0;
        UInt32 before = decoder->AvailableFrames();
        // Four bytes per frame: two channels of 16 bits. Reading everything in each round leaves
        // nothing over to be mistaken for the output of the packet decoded after the loop.
        std::vector<UInt8> sink(size_t(before) * 4);
        EXPECT_EQ(decoder->Read(sink.data(), before), before);
    }
    EXPECT_GT(failures, 0u);
    // Undamaged packets after the damage still decode.
    const Packet& good = stream.packets[stream.packets.size() / 2];
    AudioStreamPacketDescription d{0, 0, UInt32(good.data.size())};
    EXPECT_EQ(decoder->Decode(good.data.data(), UInt32(good.data.size()), 1, &d), 0);
    EXPECT_GT(decoder->AvailableFrames(), 0u);

    // Descriptions that point outside the data are refused before decoding.
    AudioStreamPacketDescription outside{4, 0, UInt32(good.data.size())};
    EXPECT_EQ(decoder->Decode(good.data.data(), UInt32(good.data.size()), 1, &outside), kPlatformParamErr);
    AudioStreamPacketDescription negative{-1, 0, 1};
    EXPECT_EQ(decoder->Decode(good.data.data(), UInt32(good.data.size()), 1, &negative), kPlatformParamErr);
    // Variable-size packets need descriptions.
    EXPECT_EQ(decoder->Decode(good.data.data(), UInt32(good.data.size()), 1, nullptr), kPlatformParamErr);
}

// Linear PCM goes through the same Decoder calls without a cookie. Depth, byte order, rate and
// channel count all change here, and a tone in both output channels shows that the mono source was
// copied to each.
TEST(EncoderDecoder, LinearPcmDecodesByConversion)
{
    AudioStreamBasicDescription s24be = MakeLinearPcmFormat(22050, 1, 24, false, true, true);
    AudioStreamBasicDescription f32 = MakeLinearPcmFormat(44100, 2, 32, true, true, false);
    std::unique_ptr<Decoder> decoder;
    ASSERT_EQ(Decoder::Create(s24be, nullptr, 0, f32, &decoder), 0);
    std::vector<double> sines = MakeSines(22050, 1, 22050);
    std::vector<UInt8> pcm;
    for (double s : sines) {
        SInt32 v = SInt32(std::lround(s * 8388607));
        // Highest byte first, as the big-endian source format says.
        pcm.push_back(UInt8(v >> 16));
        pcm.push_back(UInt8(v >> 8));
        pcm.push_back(UInt8(v));
    }
    // Constant-size packets go without descriptions.
    ASSERT_EQ(decoder->Decode(pcm.data(), UInt32(pcm.size()), 22050, nullptr), 0);
    ASSERT_EQ(decoder->Flush(), 0);
    UInt32 n = decoder->AvailableFrames();
    // Twice the rate gives twice the 22050 frames, within one frame of rounding.
    EXPECT_NEAR(double(n), 44100, 1);
    // Eight bytes per frame: two channels of 32-bit float.
    std::vector<UInt8> out(size_t(n) * 8);
    ASSERT_EQ(decoder->Read(out.data(), n), n);
    std::vector<double> x = FloatsToDoubles(out);
    for (UInt32 ch = 0; ch < 2; ++ch)
        EXPECT_GT(SineShare(x, 2, ch, TestFrequency(0), 44100, 2000, n - 2000), 0.999);
    // More packets claimed than the bytes hold.
    EXPECT_EQ(decoder->Decode(pcm.data(), 30, 11, nullptr), kPlatformParamErr);
}
