// Encoded fixtures of the audio file tests: a signal through our encoder,
// and the top-level boxes of an MPEG-4 file.
#pragma once

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "AudioFileTestSupport.h"
#include "audioformat/Encoder.h"

// Encoded packets as a recorder gets them, with the PCM that went in.
struct Encoded {
    AudioStreamBasicDescription format{};
    std::vector<UInt8> cookie;
    std::vector<UInt8> data;
    std::vector<AudioStreamPacketDescription> descriptions;
    std::vector<double> input;  // the PCM fed, as doubles
    UInt32 maxPacket = 0;
    UInt32 primingFrames = 0;
    UInt32 remainderFrames = 0;

    std::vector<UInt8> Packet(size_t i) const
    {
        const AudioStreamPacketDescription& d = descriptions[i];
        return std::vector<UInt8>(data.begin() + d.mStartOffset, data.begin() + d.mStartOffset + d.mDataByteSize);
    }
    // The bytes of packets [first, first + count).
    UInt32 Bytes(UInt32 first, UInt32 count) const
    {
        const AudioStreamPacketDescription& last = descriptions[first + count - 1];
        return UInt32(last.mStartOffset + last.mDataByteSize - descriptions[first].mStartOffset);
    }
};

// The signal in 16 bits (24 for the bit depth code 3 of 'alac' and 'flac'),
// encoded whole.
inline OSStatus EncodeSignal(UInt32 formatID, double rate, UInt32 channels, UInt32 flags, double seconds, Encoded* out)
{
    const UInt32 bits = flags == 3 ? 24 : 16;
    const AudioStreamBasicDescription pcm = PackedPcmFormat(rate, channels, bits, kAudioFormatFlagIsSignedInteger);
    AudioStreamBasicDescription requested{};
    requested.mFormatID = formatID;
    requested.mSampleRate = rate;
    requested.mChannelsPerFrame = channels;
    requested.mFormatFlags = flags;
    std::unique_ptr<Encoder> encoder;
    if (OSStatus status = Encoder::Create(pcm, requested, &encoder))
        return status;
    std::vector<UInt8> bytes;
    MakePcm(pcm, UInt32(rate * seconds), &bytes, &out->input);
    const UInt32 frames = UInt32(bytes.size() / pcm.mBytesPerFrame);
    for (UInt32 at = 0; at < frames; at += 4000) {
        const UInt32 n = std::min<UInt32>(4000, frames - at);
        if (OSStatus status = encoder->Encode(bytes.data() + size_t(at) * pcm.mBytesPerFrame, n))
            return status;
    }
    if (OSStatus status = encoder->Flush())
        return status;
    out->format = encoder->OutputFormat();
    out->cookie = encoder->MagicCookie();
    out->maxPacket = encoder->MaximumPacketSize();
    out->primingFrames = encoder->PrimingFrames();
    out->remainderFrames = encoder->RemainderFrames();
    const UInt32 packets = encoder->PendingPackets();
    out->data.resize(encoder->PendingBytes());
    out->descriptions.resize(packets);
    UInt32 gotBytes = 0, gotPackets = 0;
    encoder->TakePackets(out->data.data(), UInt32(out->data.size()), packets, &gotBytes, &gotPackets,
                         out->descriptions.data());
    EXPECT_EQ(gotPackets, packets);
    return 0;
}

// Creates path and writes enc's packets in writes of `perWrite` packets, as
// the recorder does, with the encoder's priming and remainder; the file
// stays open.
inline AudioFileID WriteEncodedRecording(const std::string& path, AudioFileTypeID type, const Encoded& enc,
                                         UInt32 perWrite)
{
    Url url(path);
    AudioFileID file = nullptr;
    EXPECT_EQ(AudioFileCreateWithURL(url, type, &enc.format, kAudioFileFlags_EraseFile, &file), 0);
    if (!file)
        return nullptr;
    if (!enc.cookie.empty()) {
        EXPECT_EQ(
            AudioFileSetProperty(file, kAudioFilePropertyMagicCookieData, UInt32(enc.cookie.size()), enc.cookie.data()),
            0);
    }
    AudioFilePacketTableInfo table{};
    table.mPrimingFrames = SInt32(enc.primingFrames);
    table.mRemainderFrames = SInt32(enc.remainderFrames);
    EXPECT_EQ(AudioFileSetProperty(file, kAudioFilePropertyPacketTableInfo, sizeof table, &table), 0);
    const UInt32 packets = UInt32(enc.descriptions.size());
    for (UInt32 next = 0; next < packets;) {
        const UInt32 n = std::min(perWrite, packets - next);
        const SInt64 base = enc.descriptions[next].mStartOffset;
        std::vector<AudioStreamPacketDescription> d(enc.descriptions.begin() + next,
                                                    enc.descriptions.begin() + next + n);
        for (auto& x : d)
            x.mStartOffset -= base;
        UInt32 count = n;
        EXPECT_EQ(AudioFileWritePackets(file, false, UInt32(d.back().mStartOffset + d.back().mDataByteSize), d.data(),
                                        next, &count, enc.data.data() + base),
                  0);
        next += n;
    }
    return file;
}

// An MPEG-4 file's top-level boxes in order: each one's type and offset.
inline std::vector<std::pair<std::string, UInt64>> TopLevelBoxList(const std::string& bytes)
{
    std::vector<std::pair<std::string, UInt64>> boxes;
    for (size_t at = 0; at + 8 <= bytes.size();) {
        UInt64 size = 0;
        for (int i = 0; i < 4; ++i)
            size = size << 8 | UInt8(bytes[at + size_t(i)]);
        if (size == 1 && at + 16 <= bytes.size()) {
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = size << 8 | UInt8(bytes[at + size_t(i)]);
        }
        boxes.emplace_back(bytes.substr(at + 4, 4), at);
        if (size < 8)
            break;
        at += size_t(size);
    }
    return boxes;
}

// The types of an MPEG-4 file's top-level boxes, with how often each occurs.
inline std::map<std::string, int> TopLevelBoxes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<std::string, int> boxes;
    for (const auto& box : TopLevelBoxList(bytes))
        ++boxes[box.first];
    return boxes;
}
