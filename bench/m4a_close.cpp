// m4a_close: writes an M4A recording of the given minutes of AAC the way
// Ostrell does, faster than real time, and times its AudioFileClose alone.
//
//   m4a_close <file.m4a> [minutes]      (default 60)
//
// The packets are real AAC: ten seconds of a tone (left) and noise (right)
// encoded once by the encoder Ostrell's input queue uses, then repeated.
// The file gets the format, cookie and priming that the queue hands
// Ostrell, and the packets in writes of the size its buffers hold. Prints
// one JSON object: the packets and bytes written, the close's seconds, the
// resident size before the close and the peak during it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AudioFile.h"
#include "CFServices.h"
#include "RecordingBuffers.h"
#include "audioformat/Encoder.h"
#include "audioformat/PcmFormat.h"

namespace {

const Float64 kRate = 44100;
const UInt32 kChannels = 2;
const Float64 kBufferSeconds = 0.5;  // Ostrell's buffer length
const Float64 kUnitSeconds = 10;     // the encoded stretch that is repeated

struct EncodedUnit {
    AudioStreamBasicDescription format{};
    std::vector<UInt8> cookie;
    UInt32 maxPacketSize = 0;
    UInt32 primingFrames = 0;
    std::vector<UInt8> data;
    std::vector<AudioStreamPacketDescription> packets;
};

struct CloseResult {
    double seconds = 0;
    long rssBeforeKb = 0;
    long peakKb = 0;         // the peak resident size during the close
    bool peakReset = false;  // false: peakKb is the process's whole peak
};

[[noreturn]] void Fail(const char* what, OSStatus status)
{
    std::fprintf(stderr, "m4a_close: %s failed (%d)\n", what, int(status));
    std::exit(1);
}

void Check(OSStatus status, const char* what)
{
    if (status != 0)
        Fail(what, status);
}

// Interleaved float frames: a 440 Hz tone on the left, white noise on the
// right, both at half scale.
std::vector<float> ToneAndNoise(UInt32 frames)
{
    std::vector<float> samples(size_t(frames) * kChannels);
    UInt32 noise = 1;
    for (UInt32 i = 0; i < frames; ++i) {
        samples[size_t(i) * 2] = float(0.5 * std::sin(2 * M_PI * 440 * i / kRate));
        noise = noise * 1664525u + 1013904223u;
        samples[size_t(i) * 2 + 1] = float(0.5 * (double(noise >> 8) / double(1u << 24) * 2 - 1));
    }
    return samples;
}

// The AAC encoder as Ostrell's input queue makes it: float input at the
// device's rate, the request built from the recording format.
EncodedUnit EncodeUnit()
{
    const AudioStreamBasicDescription input = MakeLinearPcmFormat(kRate, kChannels, 32, true, true, HostIsBigEndian());
    AudioStreamBasicDescription recording{};
    recording.mFormatID = kAudioFormatMPEG4AAC;
    recording.mSampleRate = kRate;
    recording.mChannelsPerFrame = kChannels;
    std::unique_ptr<Encoder> encoder;
    Check(Encoder::Create(input, EncoderRequest(recording, kRate, kChannels), &encoder), "creating the AAC encoder");
    const std::vector<float> pcm = ToneAndNoise(UInt32(kUnitSeconds * kRate));
    Check(encoder->Encode(pcm.data(), UInt32(pcm.size() / kChannels)), "encoding");

    EncodedUnit unit;
    unit.format = encoder->OutputFormat();
    unit.cookie = encoder->MagicCookie();
    unit.maxPacketSize = encoder->MaximumPacketSize();
    unit.primingFrames = encoder->PrimingFrames();
    // Unflushed: every packet taken is a full one from the middle of a stream.
    const UInt32 count = encoder->PendingPackets();
    unit.data.resize(encoder->PendingBytes());
    unit.packets.resize(count);
    UInt32 bytes = 0, taken = 0;
    encoder->TakePackets(unit.data.data(), UInt32(unit.data.size()), count, &bytes, &taken, unit.packets.data());
    if (taken == 0)
        Fail("encoding (no packets)", 0);
    unit.packets.resize(taken);
    return unit;
}

// The packet table Ostrell sets: priming from the start, the remainder
// once the encoder has been drained.
void SetPacketTable(AudioFileID file, UInt32 priming, UInt32 remainder)
{
    AudioFilePacketTableInfo table{};
    table.mPrimingFrames = SInt32(priming);
    table.mRemainderFrames = SInt32(remainder);
    Check(AudioFileSetProperty(file, kAudioFilePropertyPacketTableInfo, sizeof table, &table),
          "setting the packet table");
}

void SetCookie(AudioFileID file, const EncodedUnit& unit)
{
    if (!unit.cookie.empty())
        Check(AudioFileSetProperty(file, kAudioFilePropertyMagicCookieData, UInt32(unit.cookie.size()),
                                   unit.cookie.data()),
              "setting the magic cookie");
}

// How long written pages stay dirty before the kernel writes them back
// (vm.dirty_expire_centisecs; 30 s by default). During a recording in real
// time, all but that last stretch is on disk when it closes.
Float64 DirtySeconds()
{
    std::ifstream setting("/proc/sys/vm/dirty_expire_centisecs");
    long centiseconds = 0;
    if (!(setting >> centiseconds) || centiseconds <= 0)
        return 30;
    return Float64(centiseconds) / 100;
}

// Writes back what is written so far, as the kernel would have by then.
void WriteBack(const char* path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fdatasync(fd) != 0)
        Fail("writing the recording back", errno);
    close(fd);
}

// Fills buffers as the input queue does, as many packets as a buffer is
// sized for, and writes each with one AudioFileWritePackets.
void WritePackets(AudioFileID file, const EncodedUnit& unit, SInt64 total, SInt64 writeBackAt, const char* path)
{
    const UInt32 capacity = RecordBufferByteSize(unit.format, kBufferSeconds, unit.maxPacketSize);
    const UInt32 perBuffer = std::max<UInt32>(1, capacity / unit.maxPacketSize);
    std::vector<UInt8> buffer(capacity);
    std::vector<AudioStreamPacketDescription> descriptions(perBuffer);
    SInt64 written = 0;
    size_t next = 0;
    bool wroteBack = false;
    while (written < total) {
        UInt32 packets = 0, bytes = 0;
        while (packets < perBuffer && written + packets < total) {
            const AudioStreamPacketDescription& p = unit.packets[next];
            if (bytes + p.mDataByteSize > capacity)
                break;
            std::memcpy(buffer.data() + bytes, unit.data.data() + p.mStartOffset, p.mDataByteSize);
            descriptions[packets] = p;
            descriptions[packets].mStartOffset = bytes;
            bytes += p.mDataByteSize;
            ++packets;
            next = (next + 1) % unit.packets.size();
        }
        UInt32 count = packets;
        Check(AudioFileWritePackets(file, false, bytes, descriptions.data(), written, &count, buffer.data()),
              "AudioFileWritePackets");
        written += count;
        if (!wroteBack && written >= writeBackAt && writeBackAt > 0) {
            WriteBack(path);
            wroteBack = true;
        }
    }
}

// A field of /proc/self/status in kB, or -1.
long StatusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::strtol(line.c_str() + length + 1, nullptr, 10);
    return -1;
}

// Writing 5 to clear_refs resets the peak resident size to the current one.
bool ResetPeakResident()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

CloseResult TimeClose(AudioFileID file)
{
    CloseResult result;
    result.rssBeforeKb = StatusKb("VmRSS");
    result.peakReset = ResetPeakResident();
    const auto start = std::chrono::steady_clock::now();
    Check(AudioFileClose(file), "AudioFileClose");
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.peakKb = StatusKb("VmHWM");
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: m4a_close <file.m4a> [minutes]\n");
        return 2;
    }
    const char* path = argv[1];
    char* end = nullptr;
    const double minutes = argc == 3 ? std::strtod(argv[2], &end) : 60;
    if (!(minutes > 0) || (end != nullptr && *end != '\0')) {
        std::fprintf(stderr, "m4a_close: minutes must be a number more than 0\n");
        return 2;
    }

    const EncodedUnit unit = EncodeUnit();
    const SInt64 frames = SInt64(std::llround(minutes * 60 * kRate));
    const UInt32 perPacket = unit.format.mFramesPerPacket;
    const SInt64 packets = (frames + unit.primingFrames + perPacket - 1) / perPacket;
    const UInt32 remainder = UInt32(packets * perPacket - unit.primingFrames - frames);

    CFURLRef url = CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path),
                                                           CFIndex(std::strlen(path)), false);
    AudioFileID file = nullptr;
    Check(AudioFileCreateWithURL(url, kAudioFileM4AType, &unit.format, kAudioFileFlags_EraseFile, &file),
          "AudioFileCreateWithURL");
    CFRelease(url);
    SetCookie(file, unit);
    SetPacketTable(file, unit.primingFrames, 0);

    const Float64 dirtySeconds = std::min(DirtySeconds(), minutes * 60);
    const SInt64 writeBackAt = packets - SInt64(dirtySeconds * kRate / perPacket);
    const auto start = std::chrono::steady_clock::now();
    WritePackets(file, unit, packets, writeBackAt, path);
    const double writeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SetCookie(file, unit);
    SetPacketTable(file, unit.primingFrames, remainder);

    const CloseResult closing = TimeClose(file);
    struct stat info {};
    stat(path, &info);
    std::printf("{\"packets\": %lld, \"frames\": %lld, \"file_bytes\": %lld, \"write_seconds\": %.6f, "
                "\"dirty_seconds\": %.1f, \"close_seconds\": %.6f, \"rss_before_kb\": %ld, \"close_peak_kb\": %ld, "
                "\"peak_reset\": %s}\n",
                static_cast<long long>(packets), static_cast<long long>(frames), static_cast<long long>(info.st_size),
                writeSeconds, dirtySeconds, closing.seconds, closing.rssBeforeKb, closing.peakKb,
                closing.peakReset ? "true" : "false");
    return 0;
}
