// Shared helpers of the audio file tests: URLs, shell tools, generated
// signals and whole-file reads through our calls.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "AudioFile.h"
#include "FourCCText.h"
#include "ProcessRunner.h"
#include "StreamFormat.h"
#include "TemporaryDirectory.h"

// A URL that releases itself.
class Url {
public:
    // The length is passed along, so the path is not read up to a terminator; the final false says
    // that it names a file, not a directory.
    explicit Url(const std::string& path)
        : url_(CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.data()),
                                                       CFIndex(path.size()), false))
    {
    }
    ~Url() { CFRelease(url_); }
    // Two owners would both release the one reference, hence no copying.
    Url(const Url&) = delete;
    Url& operator=(const Url&) = delete;
    // Lends the reference to calls that take a CFURLRef; it is valid as long as this object lives.
    operator CFURLRef() const { return url_; }

private:
    CFURLRef url_;
};

// Runs a shell command; its standard output, and whether it exited 0.
inline bool RunCommand(const std::string& command, std::string* output = nullptr)
{
    // The output is handed over even when the command fails, so callers that need success must
    // look at the result.
    const ProcessResult run = RunShell(command);
    if (output)
        *output = run.out;
    return run.exited && run.exitStatus == 0;
}

inline bool FfmpegHasEncoder(const std::string& name)
{
    std::string out;
    RunCommand("ffmpeg -hide_banner -encoders", &out);
    // The spaces on both sides make it a whole-word match: asking for "aac" is not satisfied by a
    // longer name that begins with it.
    return out.find(" " + name + " ") != std::string::npos;
}

// One value of ffprobe's first audio stream (e.g. "sample_rate").
inline std::string ProbeStream(const std::string& path, const std::string& entry, bool countPackets = false)
{
    std::string out;
    // The nw and nk options leave the bare value without section or key. The path stands in single
    // quotes and so must not contain one.
    RunCommand(std::string("ffprobe -v error -select_streams a:0 ") + (countPackets ? "-count_packets " : "") +
                   "-show_entries stream=" + entry + " -of default=nw=1:nk=1 '" + path + "'",
               &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// The packet sizes ffprobe sees in the first audio stream.
inline std::vector<UInt32> ProbePacketSizes(const std::string& path)
{
    std::string out;
    RunCommand("ffprobe -v error -select_streams a:0 -show_entries packet=size -of csv=p=0 '" + path + "'", &out);
    std::vector<UInt32> sizes;
    size_t at = 0;
    while (at < out.size()) {
        // The last line counts even without a newline: "100\n200" gives 100 and 200. Empty lines
        // are passed over, since std::stoul throws when it finds no digits.
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(at, end - at);
        if (!line.empty())
            sizes.push_back(UInt32(std::stoul(line)));
        at = end + 1;
    }
    return sizes;
}

// What a command writes as interleaved 64-bit floats of this machine's order.
inline std::vector<double> DecodedSamples(const std::string& command)
{
    std::string out;
    RunCommand(command, &out);
    // A partial sample at the end is dropped: 20 bytes of output give two doubles.
    std::vector<double> samples(out.size() / sizeof(double));
    if (!samples.empty())
        std::memcpy(samples.data(), out.data(), samples.size() * sizeof(double));
    return samples;
}

// The file decoded by ffmpeg to interleaved 64-bit floats.
inline std::vector<double> FfmpegDecode(const std::string& path)
{
    return DecodedSamples("ffmpeg -v error -i '" + path + "' -map 0:a:0 -f f64le -c:a pcm_f64le -");
}

// Every packet of a file read through our calls, in reads of `chunk`
// packets into a buffer of chunk times the packet size upper bound.
struct PacketsRead {
    // Stays 0 after a read to the end of the file. After an error it holds that error, and packets
    // holds what was read before it.
    OSStatus status = 0;
    AudioStreamBasicDescription format{};
    UInt32 upperBound = 0;
    std::vector<UInt8> cookie;
    std::vector<std::vector<UInt8>> packets;
    // One entry for each packet, parallel to packets; 0 where the packet size is constant.
    std::vector<UInt32> variableFrames;
    std::vector<UInt8> Joined() const
    {
        std::vector<UInt8> all;
        for (const auto& p : packets)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    }
};

inline PacketsRead ReadWholeFile(const std::string& path, UInt32 chunk = 7)
{
    PacketsRead result;
    AudioFileID file = nullptr;
    Url url(path);
    // The assignment is meant: any status but 0 ends the function, and no file is open yet to be
    // closed.
    if ((result.status = AudioFileOpenURL(url, kAudioFileReadPermission, 0, &file)))
        return result;
    UInt32 size = sizeof(result.format);
    if ((result.status = AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &size, &result.format))) {
        AudioFileClose(file);
        return result;
    }
    size = sizeof(result.upperBound);
    if ((result.status =
             AudioFileGetProperty(file, kAudioFilePropertyPacketSizeUpperBound, &size, &result.upperBound))) {
        AudioFileClose(file);
        return result;
    }
    UInt32 cookieSize = 0;
    // A file without a cookie is no error here; the field then stays empty and status is not
    // touched.
    if (AudioFileGetPropertyInfo(file, kAudioFilePropertyMagicCookieData, &cookieSize, nullptr) == 0 &&
        cookieSize > 0) {
        result.cookie.resize(cookieSize);
        AudioFileGetProperty(file, kAudioFilePropertyMagicCookieData, &cookieSize, result.cookie.data());
        // The second call may report fewer bytes than the first one promised, so the vector is cut
        // to the size actually given.
        result.cookie.resize(cookieSize);
    }
    std::vector<UInt8> buffer(size_t(chunk) * result.upperBound);
    std::vector<AudioStreamPacketDescription> descriptions(chunk);
    SInt64 next = 0;
    for (;;) {
        // count goes in as the packets wanted and comes back as the packets read, so it is set
        // anew for each read.
        UInt32 count = chunk, bytes = 0;
        if ((result.status =
                 AudioFileReadPackets(file, false, &bytes, descriptions.data(), next, &count, buffer.data())))
            break;
        // Success with no packets marks the end of the file.
        if (count == 0)
            break;
        EXPECT_LE(bytes, buffer.size());
        for (UInt32 i = 0; i < count; ++i) {
            // Packets of constant size lie back to back, so the index gives the position; for
            // others the description has to.
            if (result.format.mBytesPerPacket > 0) {
                const UInt8* p = buffer.data() + size_t(i) * result.format.mBytesPerPacket;
                result.packets.emplace_back(p, p + result.format.mBytesPerPacket);
                result.variableFrames.push_back(0);
            } else {
                const AudioStreamPacketDescription& d = descriptions[i];
                EXPECT_LE(d.mDataByteSize, result.upperBound);
                // Widened to 64 bits so that the sum cannot wrap and pass the check.
                EXPECT_LE(UInt64(d.mStartOffset) + d.mDataByteSize, bytes);
                const UInt8* p = buffer.data() + d.mStartOffset;
                result.packets.emplace_back(p, p + d.mDataByteSize);
                result.variableFrames.push_back(d.mVariableFramesInPacket);
            }
        }
        next += count;
    }
    AudioFileClose(file);
    return result;
}

// The packet table info of the file at path: the status of opening it or,
// once open, of asking for the property.
inline OSStatus ReadPacketTableInfo(const std::string& path, AudioFilePacketTableInfo* table)
{
    AudioFileID file = nullptr;
    Url url(path);
    OSStatus status = AudioFileOpenURL(url, kAudioFileReadPermission, 0, &file);
    if (status)
        return status;
    UInt32 size = sizeof *table;
    status = AudioFileGetProperty(file, kAudioFilePropertyPacketTableInfo, &size, table);
    AudioFileClose(file);
    return status;
}

// A deterministic test signal: a few sines and some noise, full scale 0.8.
inline double SignalSample(UInt64 frame, UInt32 channel, double rate)
{
    const double t = double(frame) / rate;
    // The noise depends on frame and channel alone, so repeated runs give the same signal. It lies
    // within 0.025 either way, which with the sines of 0.5 and 0.25 bounds the sum at 0.775, clear
    // of clipping.
    UInt64 x = (frame * 2654435761u + channel * 40503u) & 0xFFFF;
    const double noise = (double(x) / 65535.0 - 0.5) * 0.05;
    return 0.5 * std::sin(2 * M_PI * (440.0 + 110.0 * channel) * t) + 0.25 * std::sin(2 * M_PI * 3000.0 * t) + noise;
}

// Interleaved samples of the signal in a linear PCM format, and the same
// samples as the doubles a decoder gives for them.
inline void MakePcm(const AudioStreamBasicDescription& f, UInt32 frames, std::vector<UInt8>* bytes,
                    std::vector<double>* asDoubles)
{
    const UInt32 bits = f.mBitsPerChannel;
    // Whole bytes per sample are assumed, so bits has to be a multiple of 8.
    const UInt32 width = bits / 8;
    const bool isFloat = f.mFormatFlags & kAudioFormatFlagIsFloat;
    const bool big = f.mFormatFlags & kAudioFormatFlagIsBigEndian;
    const bool isSigned = f.mFormatFlags & kAudioFormatFlagIsSignedInteger;
    bytes->assign(size_t(frames) * f.mBytesPerFrame, 0);
    asDoubles->clear();
    for (UInt32 i = 0; i < frames; ++i)
        for (UInt32 c = 0; c < f.mChannelsPerFrame; ++c) {
            const double v = SignalSample(i, c, f.mSampleRate);
            UInt64 word = 0;
            if (isFloat && bits == 32) {
                float x = float(v);
                UInt32 w;
                std::memcpy(&w, &x, 4);
                word = w;
                // The expected value is the one after rounding to 32 bits, as that is what a
                // decoder can give back.
                asDoubles->push_back(double(x));
            } else if (isFloat) {
                std::memcpy(&word, &v, 8);
                asDoubles->push_back(v);
            } else {
                // With 16 bits scale is 32768: a sample of 0.5 becomes 16383.5, rounds to 16384
                // and is expected back as 16384 / 32768 = 0.5. Unsigned formats store the same
                // number shifted up by scale.
                const double scale = std::ldexp(1.0, int(bits) - 1);
                SInt64 q = SInt64(std::lround(v * (scale - 1)));
                asDoubles->push_back(double(q) / scale);
                word = isSigned ? UInt64(q) : UInt64(q + SInt64(scale));
            }
            UInt8* at = bytes->data() + size_t(i) * f.mBytesPerFrame + size_t(c) * width;
            // b counts from the least significant byte. The word 0x1234 is laid out as 34 12, or
            // as 12 34 when big is set.
            for (UInt32 b = 0; b < width; ++b)
                at[big ? width - 1 - b : b] = UInt8(word >> (8 * b));
        }
}
