/*
 * Makes 16-bit test signals, plays them through child processes or queue callbacks, and examines
 * the samples that come back. A signal is generated in memory, written as raw bytes for paplay or
 * handed to PlayBuffer piece by piece, while RecordBuffer gathers captured bytes into a Recording.
 * Find then locates noise in a capture, and ToneWindow picks a stretch for ToneStrength to
 * measure. Recording is guarded by a mutex and atomics because callbacks may arrive on another
 * thread; Playback has neither.
 */
#include "QueueTestSupport.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "audioformat/PcmFormat.h"

extern char** environ;

// The process id keeps test programs running side by side apart; the same name within one process
// gives the same path again.
std::string TempPath(const std::string& name)
{
    return std::string(BINARY_DIR) + "/audioqueue-" + std::to_string(getpid()) + "-" + name;
}

// Looks args[0] up through PATH and returns without waiting, so the caller must pass the pid to
// Wait to reap the child. args needs at least the program name.
pid_t Spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    // The argument array must end in a null pointer; the others point into args, which outlives
    // the call.
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

int Wait(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    // Follows the shell's convention for a child ended by a signal: signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunCommand(const std::vector<std::string>& args) { return Wait(Spawn(args)); }

std::vector<int16_t> MakeNoise(size_t frames, unsigned channels, uint32_t seed)
{
    std::vector<int16_t> samples(frames * channels);
    uint32_t state = seed;
    for (int16_t& sample : samples) {
        state = state * 1664525u + 1013904223u;
        // Takes the upper 16 bits, the better mixed ones of this kind of generator, and quarters
        // them to the range -8192 to 8191. A result of 0 becomes 1 below, which keeps silence out
        // of the noise.
        int value = int16_t(state >> 16) / 4;
        sample = int16_t(value == 0 ? 1 : value);
    }
    return samples;
}

// Each channel carries the same wave, starting at phase zero. The amplitude is in sample units and
// must stay within 32767 to fit the cast.
std::vector<int16_t> MakeSine(size_t frames, unsigned channels, double rate, double hz, double amplitude)
{
    std::vector<int16_t> samples(frames * channels);
    for (size_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels; ++c)
            samples[i * channels + c] = int16_t(std::lrint(amplitude * std::sin(2 * M_PI * hz * double(i) / rate)));
    return samples;
}

// Writes samples in the host's byte order with no header, which is what PlayRaw's s16le expects on
// a little-endian machine.
void WriteRaw(const std::string& path, const std::vector<int16_t>& samples)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 2));
}

std::vector<int16_t> ReadRaw(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An odd last byte is dropped: 5 bytes give 2 samples. A file that cannot be opened gives an
    // empty vector.
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

int PlayRaw(const std::string& path, unsigned rate, unsigned channels)
{
    return RunCommand({"paplay", "--raw", "--format=s16le", "--rate=" + std::to_string(rate),
                       "--channels=" + std::to_string(channels), path});
}

long Find(const std::vector<int16_t>& haystack, const std::vector<int16_t>& needle, unsigned channels)
{
    // Just the first 64 frames of the needle are compared: 128 samples, or 256 bytes, in stereo. A
    // shorter needle is refused, and stepping by whole frames prevents a match that has the
    // channels swapped.
    const size_t probe = 64 * channels;
    if (needle.size() < probe)
        return -1;
    for (size_t at = 0; at + probe <= haystack.size(); at += channels)
        if (std::memcmp(&haystack[at], needle.data(), probe * 2) == 0)
            return long(at / channels);
    return -1;
}

// Correlates the signal with a cosine and a sine, so the tone's phase does not matter. For a pure
// tone of amplitude A over n samples, re² + im² is about A²n²/4 and power about A²n/2, which makes
// the result 1.
double ToneStrength(const std::vector<float>& samples, double rate, double hz)
{
    double re = 0, im = 0, power = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        re += samples[i] * std::cos(2 * M_PI * hz * double(i) / rate);
        im += samples[i] * std::sin(2 * M_PI * hz * double(i) / rate);
        power += samples[i] * samples[i];
    }
    // Silence or an empty input would otherwise divide zero by zero.
    if (power == 0)
        return 0;
    return 2 * (re * re + im * im) / (double(samples.size()) * power);
}

// Tests the condition before the deadline, so it is tried at least once even with zero seconds.
bool WaitUntil(const std::function<bool()>& done, double seconds)
{
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

AudioStreamBasicDescription S16(double rate, unsigned channels)
{
    return MakeLinearPcmFormat(rate, channels, 16, false, true, false);
}

AudioStreamBasicDescription UnknownFormat()
{
    AudioStreamBasicDescription format{};
    format.mSampleRate = 44100;
    format.mFormatID = MakeFourCC("zzzz");
    format.mChannelsPerFrame = 2;
    return format;
}

UInt32 ReadRunning(AudioQueueRef queue, OSStatus* status)
{
    // Starts at 99, neither 0 nor 1, so a call that leaves the value unwritten cannot pass for a
    // real answer.
    UInt32 running = 99, size = sizeof running;
    *status = AudioQueueGetProperty(queue, kAudioQueueProperty_IsRunning, &running, &size);
    return running;
}

// ---- recording ------------------------------------------------------------

void RecordBuffer(void* user, AudioQueueRef queue, AudioQueueBufferRef buffer, const AudioTimeStamp* time,
                  UInt32 packets, const AudioStreamPacketDescription* descriptions)
{
    auto* recording = static_cast<Recording*>(user);
    {
        std::lock_guard<std::mutex> guard(recording->lock);
        // The size before the insert is where this buffer's bytes begin, and it turns packet
        // offsets within the buffer into offsets within data.
        const size_t base = recording->data.size();
        const auto* bytes = static_cast<const UInt8*>(buffer->mAudioData);
        recording->data.insert(recording->data.end(), bytes, bytes + buffer->mAudioDataByteSize);
        recording->packetCounts.push_back(packets);
        recording->byteCounts.push_back(buffer->mAudioDataByteSize);
        recording->sampleTimes.push_back(time->mSampleTime);
        recording->threads.push_back(std::this_thread::get_id());
        if (buffer->mAudioDataByteSize > buffer->mAudioDataBytesCapacity)
            recording->descriptionsOK = false;
        if (descriptions != nullptr) {
            // Packets must lie end to end, none empty, and fill the buffer exactly. With base 500
            // and packets of 100 and 120 bytes, offsets 0 and 100 are stored as 500 and 600, and
            // the buffer must hold 220 bytes.
            SInt64 expected = 0;
            for (UInt32 i = 0; i < packets; ++i) {
                if (descriptions[i].mStartOffset != expected || descriptions[i].mDataByteSize == 0)
                    recording->descriptionsOK = false;
                expected += descriptions[i].mDataByteSize;
                AudioStreamPacketDescription d = descriptions[i];
                d.mStartOffset += SInt64(base);
                recording->packets.push_back(d);
            }
            if (expected != SInt64(buffer->mAudioDataByteSize))
                recording->descriptionsOK = false;
        }
    }
    // Counted after the data is stored, so whoever sees the new count finds the buffer's entries
    // in place. The lock is already released when the queue is called.
    recording->callbacks++;
    if (recording->requeue)
        AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
}

void CountRunning(void* user, AudioQueueRef, AudioQueuePropertyID property)
{
    if (property != kAudioQueueProperty_IsRunning)
        return;
    auto* recording = static_cast<Recording*>(user);
    // The time is stored before the count rises, so a thread that sees a nonzero count can read
    // firstReport.
    if (recording->runningReports.load() == 0)
        recording->firstReport = std::chrono::steady_clock::now();
    recording->runningReports++;
}

void PlayBuffer(void* user, AudioQueueRef queue, AudioQueueBufferRef buffer)
{
    auto* playback = static_cast<Playback*>(user);
    playback->threads.push_back(std::this_thread::get_id());
    playback->callbacks++;
    if (playback->done)
        return;
    // The last buffer may be short: with 10 samples left and 4 stereo frames per buffer,
    // successive calls take 8, then 2, then 0. The buffer must have room for framesPerBuffer whole
    // frames.
    const size_t samples =
        std::min(playback->framesPerBuffer * playback->channels, playback->signal.size() - playback->nextSample);
    if (samples == 0) {
        // Passing false lets the buffers already queued play out. Once done is set, returned
        // buffers are no longer enqueued.
        EXPECT_EQ(AudioQueueStop(queue, false), 0);
        playback->done = true;
        return;
    }
    std::memcpy(buffer->mAudioData, &playback->signal[playback->nextSample], samples * 2);
    buffer->mAudioDataByteSize = UInt32(samples * 2);
    playback->nextSample += samples;
    EXPECT_EQ(AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr), 0);
}

std::vector<float> ToneWindow(const std::vector<float>& interleaved, unsigned channels, double rate)
{
    std::vector<float> first;
    for (size_t i = 0; i < interleaved.size(); i += channels)
        first.push_back(interleaved[i]);
    size_t start = 0;
    while (start < first.size() && std::fabs(first[start]) < 0.05f)
        ++start;
    // Skips a third of a second past the first sample of at least 0.05, leaving the onset out. At
    // 48000 Hz the window runs from 16000 to 40000 frames after that point; a capture that ends
    // sooner gives an empty result.
    const size_t from = start + size_t(rate / 3), to = from + size_t(rate / 2);
    if (to > first.size())
        return {};
    return std::vector<float>(first.begin() + long(from), first.begin() + long(to));
}
