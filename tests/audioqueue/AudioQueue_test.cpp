// Input and output queues on the private sound server: what is played into
// its null sink comes back from the sink's monitor.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioFormat.h"
#include "AudioHardware.h"
#include "AudioQueue.h"
#include "FourCCText.h"
#include "audioformat/Decoder.h"
#include "audioformat/Encoder.h"
#include "audioformat/PcmFormat.h"

// Drives audio queues against a live sound server and checks what comes out against what went in.
// Input tests play a raw file with paplay while RecordBuffer gathers the filled buffers in a
// Recording; output tests let a refill callback feed a queue while parecord writes the monitor to
// a file, which is then searched for the signal. Noise is compared bit for bit, tones by frequency
// and level. Callbacks reach their state through the user pointer, so it must outlive the queue.
// Scenarios without a working server run in child processes and answer through their exit code.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The process id keeps concurrent runs and death-test children from overwriting one another's
// files: process 4321 asking for noise.raw gets audioqueue-4321-noise.raw under BINARY_DIR.
std::string TempPath(const std::string& name)
{
    return std::string(BINARY_DIR) + "/audioqueue-" + std::to_string(getpid()) + "-" + name;
}

// Starts args[0], looked up on PATH, with this process's environment, and returns without waiting
// for it. The caller owns the child and has to pass its pid to Wait, or it stays behind as a
// zombie. args needs at least the program name, since argv[0] is the file to run.
pid_t Spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    // The pointers borrow the strings in args, which live until the call returns. The cast is
    // there because posix_spawnp takes pointers to non-const char.
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    // The argument list has no length of its own; a null pointer ends it.
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

// Blocks until the child ends and folds its fate into one number as a shell does: exit code 3
// gives 3, death by SIGINT (signal 2) gives 128 + 2 = 130. pid must be a child that Spawn did
// start.
int Wait(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunCommand(const std::vector<std::string>& args) { return Wait(Spawn(args)); }

// Deterministic noise, never silent, so that it can be found in a capture.
std::vector<int16_t> MakeNoise(size_t frames, unsigned channels, uint32_t seed)
{
    std::vector<int16_t> samples(frames * channels);
    uint32_t state = seed;
    for (int16_t& sample : samples) {
        // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same samples on each run and
        // different seeds give sounds that Find can tell apart.
        state = state * 1664525u + 1013904223u;
        // The upper 16 bits are used because the low bits of such a generator repeat after short
        // periods. Dividing by four leaves -8192 to 8191, well away from clipping. Values from -3
        // to 3 truncate to 0 here and become 1 on the next line.
        int value = int16_t(state >> 16) / 4;
        sample = int16_t(value == 0 ? 1 : value);
    }
    return samples;
}

// Puts the same value in each channel of a frame, so a mix down to mono keeps the level. amplitude
// is in 16-bit units and must stay within 32767 for the cast: 12000 is about 0.366 of full scale.
std::vector<int16_t> MakeSine(size_t frames, unsigned channels, double rate, double hz, double amplitude)
{
    std::vector<int16_t> samples(frames * channels);
    for (size_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels; ++c)
            samples[i * channels + c] = int16_t(std::lrint(amplitude * std::sin(2 * M_PI * hz * i / rate)));
    return samples;
}

// Writes bare samples in the machine's own byte order with no header; PlayRaw names the layout as
// s16le, so the two agree on a little-endian machine.
void WriteRaw(const std::string& path, const std::vector<int16_t>& samples)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 2));
}

// Reads whatever a recorder left behind. A missing or empty file gives an empty vector, and an odd
// last byte is dropped: 7 bytes make 3 samples.
std::vector<int16_t> ReadRaw(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Returns after paplay has exited, so a recording made around this call spans the whole sound. A
// raw file carries no header, which is why format, rate and channels have to be on the command
// line.
int PlayRaw(const std::string& path, unsigned rate, unsigned channels)
{
    return RunCommand({"paplay", "--raw", "--format=s16le", "--rate=" + std::to_string(rate),
                       "--channels=" + std::to_string(channels), path});
}

// Where needle starts in haystack (frames of `channels`), or -1.
long Find(const std::vector<int16_t>& haystack, const std::vector<int16_t>& needle, unsigned channels)
{
    // Just the first 64 frames are matched, 128 samples or 256 bytes in stereo. Callers compare
    // the rest themselves, so a signal damaged later on is reported as changed and not as missing.
    // A needle shorter than the probe cannot be found.
    const size_t probe = 64 * channels;
    if (needle.size() < probe)
        return -1;
    // Steps by whole frames, so a match cannot begin on the wrong channel. The bound keeps the
    // comparison inside the haystack, and an empty capture falls straight through to -1.
    for (size_t at = 0; at + probe <= haystack.size(); at += channels)
        if (std::memcmp(&haystack[at], needle.data(), probe * 2) == 0)
            return long(at / channels);
    return -1;
}

// How strongly a tone of hz stands out in samples (one channel), relative
// to the signal's power: about 1 for a pure tone.
double ToneStrength(const std::vector<float>& samples, double rate, double hz)
{
    // Correlates the samples with a cosine and a sine of the wanted frequency; summing both
    // squares makes the phase irrelevant. For a sine of amplitude A over N samples one sum is
    // about A*N/2 and the power about N*A*A/2, so the result is 2*(A*A*N*N/4) / (N*N*A*A/2) = 1.
    // Energy at other frequencies raises the power alone and lowers the result.
    double re = 0, im = 0, power = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        re += samples[i] * std::cos(2 * M_PI * hz * i / rate);
        im += samples[i] * std::sin(2 * M_PI * hz * i / rate);
        power += samples[i] * samples[i];
    }
    // Silence and an empty vector both end here, before the division by zero.
    if (power == 0)
        return 0;
    return 2 * (re * re + im * im) / (samples.size() * power);
}

// Tests the condition before the deadline, so one that already holds succeeds even with no time
// left. It sleeps without running this thread's run loop, so it suits queues that call back on
// their own thread; with a run loop the callbacks would not get to run.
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

// Signed 16-bit interleaved samples, the layout MakeNoise and MakeSine already produce, so
// callbacks can copy them with memcpy. Two channels make 4 bytes per frame, a figure the tests use
// in their buffer sizes.
AudioStreamBasicDescription S16(double rate, unsigned channels)
{
    return MakeLinearPcmFormat(rate, channels, 16, false, true, false);
}

UInt32 ReadRunning(AudioQueueRef queue, OSStatus* status)
{
    // Starts at 99, which is neither 0 nor 1, so a failed read that leaves the variable alone
    // cannot pass for a real state.
    UInt32 running = 99, size = sizeof running;
    *status = AudioQueueGetProperty(queue, kAudioQueueProperty_IsRunning, &running, &size);
    return running;
}

// ---- recording ------------------------------------------------------------

struct Recording {
    // Held while RecordBuffer appends. The checks read the vectors without it, which works because
    // they do so after the queue has been stopped.
    std::mutex lock;
    std::vector<UInt8> data;
    std::vector<AudioStreamPacketDescription> packets;  // offsets into data
    // This vector and the next three get one entry per callback, so index i means the same buffer
    // in all four.
    std::vector<UInt32> packetCounts;
    std::vector<UInt32> byteCounts;
    std::vector<Float64> sampleTimes;
    std::vector<std::thread::id> threads;
    // Cleared before a stop, so that the buffers the stop delivers are not handed back to a queue
    // that is ending. A test that returns buffers itself clears it from the start.
    std::atomic<bool> requeue{true};
    // Atomic, like runningReports, because the test's thread polls it while the queue's thread
    // counts.
    std::atomic<int> callbacks{0};
    std::atomic<int> runningReports{0};
    // Written before runningReports leaves 0, so a thread that has seen a count of 1 may read it
    // without the lock.
    std::chrono::steady_clock::time_point firstReport;  // when the queue said it runs
    // Goes false for good at the first buffer that claims more bytes than it can hold, or whose
    // packet descriptions have a gap, an empty packet or a wrong total.
    bool descriptionsOK = true;
    // Bytes each buffer was allocated with, as RecordWhile worked them out; the byte counts are
    // checked against it.
    UInt32 capacity = 0;
};

// Copies a filled buffer into the Recording and then gives it back. The bytes must be copied
// first, since the queue may fill the buffer again as soon as it is enqueued. user has to be a
// Recording; the tests that pass nullptr never start their queue.
void RecordBuffer(void* user, AudioQueueRef queue, AudioQueueBufferRef buffer, const AudioTimeStamp* time,
                  UInt32 packets, const AudioStreamPacketDescription* descriptions)
{
    auto* recording = static_cast<Recording*>(user);
    {
        std::lock_guard<std::mutex> guard(recording->lock);
        // Where this buffer's bytes will begin in data, taken before the insert so that the packet
        // offsets can be shifted by it.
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
            // Packets have to lie end to end from offset 0: sizes 300 and 200 need offsets 0 and
            // 300, and their sum of 500 must equal the byte count of the buffer.
            SInt64 expected = 0;
            for (UInt32 i = 0; i < packets; ++i) {
                if (descriptions[i].mStartOffset != expected || descriptions[i].mDataByteSize == 0)
                    recording->descriptionsOK = false;
                expected += descriptions[i].mDataByteSize;
                AudioStreamPacketDescription d = descriptions[i];
                // Turns an offset within the buffer into one within data. With 1000 bytes already
                // stored, a packet at 300 is kept as 1300, so the whole recording can later be
                // decoded in one call.
                d.mStartOffset += SInt64(base);
                recording->packets.push_back(d);
            }
            if (expected != SInt64(buffer->mAudioDataByteSize))
                recording->descriptionsOK = false;
        }
    }
    // Counted after the data is stored, so a thread that sees the new count finds the buffer's
    // entries in place.
    recording->callbacks++;
    if (recording->requeue)
        AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
}

// Counts the changes of the running state: the first report is the start, the second the stop.
// Other properties are ignored, so the count can be compared with exact numbers.
void CountRunning(void* user, AudioQueueRef, AudioQueuePropertyID property)
{
    if (property != kAudioQueueProperty_IsRunning)
        return;
    auto* recording = static_cast<Recording*>(user);
    if (recording->runningReports.load() == 0)
        recording->firstReport = std::chrono::steady_clock::now();
    recording->runningReports++;
}

// Sizes a buffer for half a second, rounded down to whole packets when the format is encoded.
// 16-bit stereo at 44100 Hz gives 22050 frames of 4 bytes, 88200 bytes. AAC gives 22050 / 1024 =
// 21 packets, each reckoned at the largest size the encoder may produce.
UInt32 HalfSecondBufferBytes(AudioQueueRef queue, const AudioStreamBasicDescription& format)
{
    const UInt32 frames = UInt32(std::ceil(0.5 * format.mSampleRate));
    if (format.mBytesPerFrame != 0)
        return frames * format.mBytesPerFrame;
    UInt32 largest = format.mBytesPerPacket, size = 4;
    // Zero bytes per packet means the size varies, so the queue is asked for its upper bound. The
    // queue must exist by now and know its full format.
    if (largest == 0) {
        EXPECT_EQ(AudioQueueGetProperty(queue, kAudioConverterPropertyMaximumOutputPacketSize, &largest, &size), 0);
    }
    UInt32 packets = format.mFramesPerPacket ? frames / format.mFramesPerPacket : frames;
    // At least one packet must fit, even when a packet lasts longer than half a second and the
    // division above gives 0.
    return std::max<UInt32>(packets, 1) * largest;
}

// Records while `during` runs, three half-second buffers cycling, then
// stops at once and disposes of the queue.
AudioStreamBasicDescription RecordWhile(AudioStreamBasicDescription format, Recording* recording,
                                        const std::function<void()>& during, std::vector<UInt8>* cookie = nullptr)
{
    // The order matters: the format is read back before buffers are sized from it, the listener is
    // added before the start so that the first report is not missed, and buffers are enqueued
    // before the start so that there is somewhere to put the first audio.
    AudioQueueRef queue = nullptr;
    EXPECT_EQ(AudioQueueNewInput(&format, RecordBuffer, recording, nullptr, nullptr, 0, &queue), 0);
    // The failure is already recorded by the check above; the steps below need a queue.
    if (queue == nullptr)
        return format;
    UInt32 size = sizeof format;
    // The caller may have given just rate, format id and channels. This replaces the description
    // with the complete one, frames and bytes per packet included, and that is what the caller
    // gets back.
    EXPECT_EQ(AudioQueueGetProperty(queue, kAudioConverterCurrentOutputStreamDescription, &format, &size), 0);
    EXPECT_EQ(AudioQueueAddPropertyListener(queue, kAudioQueueProperty_IsRunning, CountRunning, recording), 0);
    recording->capacity = HalfSecondBufferBytes(queue, format);
    for (int i = 0; i < 3; ++i) {
        AudioQueueBufferRef buffer = nullptr;
        EXPECT_EQ(AudioQueueAllocateBuffer(queue, recording->capacity, &buffer), 0);
        EXPECT_EQ(AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr), 0);
    }
    EXPECT_EQ(AudioQueueStart(queue, nullptr), 0);
    // The start returns before the queue reports that it runs; waiting here means that `during`
    // does not begin its sound before the recording does.
    EXPECT_TRUE(WaitUntil([&] { return recording->runningReports.load() >= 1; }, 5));
    OSStatus status;
    EXPECT_EQ(ReadRunning(queue, &status), 1u);
    during();
    // Has to come before the stop, since the stop itself delivers the last, partly filled buffer
    // through RecordBuffer.
    recording->requeue = false;
    EXPECT_EQ(AudioQueueStop(queue, true), 0);
    // Nothing is waited for here: an immediate stop must have made its last callbacks and its
    // second running report by the time it returns.
    const int afterStop = recording->callbacks.load();
    EXPECT_EQ(recording->runningReports.load(), 2);
    EXPECT_EQ(ReadRunning(queue, &status), 0u);
    // Read after the recording but before the queue is disposed of. The size is asked first
    // because it differs by format, and a size of 0 is accepted as a format without a cookie.
    if (cookie != nullptr) {
        UInt32 cookieSize = 0;
        EXPECT_EQ(AudioQueueGetPropertySize(queue, kAudioConverterCompressionMagicCookie, &cookieSize), 0);
        cookie->resize(cookieSize);
        if (cookieSize > 0) {
            EXPECT_EQ(AudioQueueGetProperty(queue, kAudioConverterCompressionMagicCookie, cookie->data(), &cookieSize),
                      0);
        }
    }
    // Time for a stray callback to show itself before the count is compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(recording->callbacks.load(), afterStop) << "a callback came after the immediate stop";
    // The recording belongs to the caller and often lives on its stack, so the queue that points
    // to it must be gone before this function returns.
    EXPECT_EQ(AudioQueueDispose(queue, true), 0);
    return format;
}

// Linear PCM: each buffer starts at the frame after the previous one's last.
void ExpectContiguous(Recording& recording, const AudioStreamBasicDescription& format)
{
    // With full buffers of 88200 bytes at 4 bytes per frame, the expected start times are 0,
    // 22050, 44100 and so on. For encoded formats bytes per frame is 0, the loop does not run, and
    // just the threads are checked.
    Float64 expected = 0;
    for (size_t i = 0; i < recording.sampleTimes.size() && format.mBytesPerFrame != 0; ++i) {
        EXPECT_EQ(recording.sampleTimes[i], expected) << "buffer " << i;
        EXPECT_EQ(recording.byteCounts[i], recording.packetCounts[i] * format.mBytesPerFrame);
        const UInt32 frames = recording.byteCounts[i] / format.mBytesPerFrame;
        expected += frames;
    }
    // The callbacks must share one thread that is not the caller's. That holds for a queue created
    // without a run loop, so the run loop test does its own checks.
    std::thread::id first = recording.threads.empty() ? std::thread::id() : recording.threads[0];
    for (std::thread::id id : recording.threads) {
        EXPECT_EQ(id, first) << "callbacks on more than one thread";
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(InputQueue, RecordsBitExactAtTheServersRate)
{
    // One and a half seconds, 66150 frames, is the length of three buffers, so the sound crosses
    // at least two buffer boundaries wherever it begins.
    const std::vector<int16_t> noise = MakeNoise(44100 * 3 / 2, 2, 7);
    const std::string path = TempPath("noise.raw");
    WriteRaw(path, noise);
    Recording recording;
    AudioStreamBasicDescription format = RecordWhile(S16(44100, 2), &recording, [&] {
        EXPECT_EQ(PlayRaw(path, 44100, 2), 0);
        // paplay may exit before the last of the sound has come back through the monitor; the
        // extra time lets the tail be recorded before the stop.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    std::remove(path.c_str());
    EXPECT_EQ(format.mBytesPerFrame, 4u);
    EXPECT_EQ(format.mFormatFlags, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked);
    // About 1.8 seconds or more in half-second buffers makes at least three full ones and a partly
    // filled last one.
    ASSERT_GE(recording.byteCounts.size(), 4u);
    // Every buffer but the last is full; the stop delivers the last part.
    for (size_t i = 0; i + 1 < recording.byteCounts.size(); ++i)
        EXPECT_EQ(recording.byteCounts[i], 88200u);
    EXPECT_GT(recording.byteCounts.back(), 0u);
    EXPECT_LE(recording.byteCounts.back(), 88200u);
    ExpectContiguous(recording, format);

    std::vector<int16_t> captured(recording.data.size() / 2);
    std::memcpy(captured.data(), recording.data.data(), captured.size() * 2);
    // Find answers in frames, so the position is doubled below to index stereo samples.
    const long at = Find(captured, noise, 2);
    ASSERT_GE(at, 0) << "the played signal is not in the recording";
    // Must be fatal: the comparison below would otherwise read past the end of the capture.
    ASSERT_LE(size_t(at) * 2 + noise.size(), captured.size()) << "the recording ends before the signal";
    EXPECT_EQ(std::memcmp(&captured[size_t(at) * 2], noise.data(), noise.size() * 2), 0)
        << "the signal came back changed (a gap or repeat at a buffer boundary?)";
}

// The server sends audio in pieces; a stop still hands over everything up
// to its own moment, however far into a piece it falls.
TEST(InputQueue, AStopHandsOverTheAudioUpToItsMoment)
{
    // Neither time is a multiple of the half-second buffer. 730 ms is about 32193 frames, one full
    // buffer and 10143 more; 1015 ms is about 44761, two full buffers and some 660 more, so the
    // last buffer is nearly half full once and nearly empty once.
    for (int stopAfterMs : {730, 1015}) {
        Recording recording;
        std::chrono::steady_clock::time_point stopAsked;
        const AudioStreamBasicDescription format = RecordWhile(S16(44100, 2), &recording, [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(stopAfterMs));
            // Taken as the last act of `during`, just before RecordWhile stops the queue, so the
            // time measured is a lower bound for the audio that must arrive.
            stopAsked = std::chrono::steady_clock::now();
        });
        ExpectContiguous(recording, format);
        // The report comes after the first audio, and the stop after stopAsked.
        const double atLeast = std::chrono::duration<double>(stopAsked - recording.firstReport).count() * 44100;
        const double frames = double(recording.data.size()) / format.mBytesPerFrame;
        // The two frames allow for rounding between clock time and whole frames. There is no upper
        // limit, since audio from before the first report and during the stop may be there as
        // well.
        EXPECT_GE(frames, atLeast - 2) << "stopped after " << stopAfterMs << " ms";
    }
}

TEST(InputQueue, ConvertsRateChannelsAndLayout)
{
    const std::vector<int16_t> tone = MakeSine(44100, 2, 44100, 440, 12000);
    const std::string path = TempPath("tone.raw");
    WriteRaw(path, tone);
    // 22.05 kHz mono, 32-bit big-endian float: converted by the server and by us.
    AudioStreamBasicDescription asked = MakeLinearPcmFormat(22050, 1, 32, true, true, true);
    Recording recording;
    AudioStreamBasicDescription format = RecordWhile(asked, &recording, [&] { EXPECT_EQ(PlayRaw(path, 44100, 2), 0); });
    std::remove(path.c_str());
    EXPECT_EQ(format.mSampleRate, 22050.0);
    EXPECT_EQ(format.mBytesPerFrame, 4u);
    ExpectContiguous(recording, format);
    std::vector<float> samples(recording.data.size() / 4);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Puts the big-endian bytes together by value, so the result does not depend on the
        // machine's byte order: 3F 80 00 00 becomes 0x3F800000, the bits of 1.0f.
        uint32_t raw = (uint32_t(recording.data[4 * i]) << 24) | (uint32_t(recording.data[4 * i + 1]) << 16) |
                       (uint32_t(recording.data[4 * i + 2]) << 8) | recording.data[4 * i + 3];
        std::memcpy(&samples[i], &raw, 4);
    }
    // The loudest second holds the tone.
    size_t start = 0;
    // Skips the silence before the sound. The threshold of 0.05 is far below the tone's peak of
    // 0.366 and is passed within its first quarter wave.
    while (start < samples.size() && std::fabs(samples[start]) < 0.05f)
        ++start;
    // 11025 samples are half a second at 22050 Hz; without them the window below would run past
    // the end.
    ASSERT_LT(start + 11025, samples.size());
    // Leaves out the first 1000 samples after the onset, where resampling from a sudden start can
    // disturb the tone.
    std::vector<float> window(samples.begin() + long(start) + 1000, samples.begin() + long(start) + 11025);
    EXPECT_GT(ToneStrength(window, 22050, 440), 0.95);
    float peak = 0;
    for (float s : window)
        peak = std::max(peak, std::fabs(s));
    // Both channels carry the same sine, so mixing them to mono should leave the peak at 12000 /
    // 32768, about 0.366.
    EXPECT_NEAR(peak, 12000.0 / 32768, 0.02);
}

TEST(InputQueue, EncodesAacWithPacketDescriptions)
{
    const std::vector<int16_t> tone = MakeSine(44100, 2, 44100, 440, 12000);
    const std::string path = TempPath("tone-aac.raw");
    WriteRaw(path, tone);
    // Rate, format id and channels are enough for an encoded format; the packet layout stays zero
    // for the queue to fill in.
    AudioStreamBasicDescription asked{};
    asked.mSampleRate = 44100;
    asked.mFormatID = kAudioFormatMPEG4AAC;
    asked.mChannelsPerFrame = 2;
    Recording recording;
    std::vector<UInt8> cookie;
    AudioStreamBasicDescription format = RecordWhile(
        asked, &recording, [&] { EXPECT_EQ(PlayRaw(path, 44100, 2), 0); }, &cookie);
    std::remove(path.c_str());
    EXPECT_EQ(format.mFormatID, kAudioFormatMPEG4AAC);
    EXPECT_EQ(format.mFramesPerPacket, 1024u);
    // Zero says that packet sizes vary, so the data cannot be taken apart without the packet
    // descriptions.
    EXPECT_EQ(format.mBytesPerPacket, 0u);
    EXPECT_FALSE(cookie.empty());
    EXPECT_TRUE(recording.descriptionsOK);
    ExpectContiguous(recording, format);
    // One second is about 43 packets of 1024 frames, so 30 leaves room without letting a largely
    // empty recording pass.
    ASSERT_GT(recording.packets.size(), 30u);
    // Each buffer goes with the half second of packets it was sized for,
    // though they take far fewer bytes than the largest packet allows.
    const UInt32 sizedFor = UInt32(std::ceil(0.5 * 44100)) / 1024;
    ASSERT_GE(recording.packetCounts.size(), 2u);
    for (size_t i = 0; i + 1 < recording.packetCounts.size(); ++i)
        EXPECT_EQ(recording.packetCounts[i], sizedFor) << "buffer " << i;
    // Sample times count frames, not bytes or packets. With 21 packets per buffer they are 0,
    // 21504, 43008 and so on.
    for (size_t i = 0; i < recording.sampleTimes.size(); ++i) {
        Float64 frames = 0;
        for (size_t j = 0; j < i; ++j)
            frames += recording.packetCounts[j] * 1024.0;
        EXPECT_EQ(recording.sampleTimes[i], frames);
    }

    std::unique_ptr<Decoder> decoder;
    ASSERT_EQ(Decoder::Create(format, cookie.data(), UInt32(cookie.size()),
                              MakeLinearPcmFormat(44100, 2, 32, true, true, false), &decoder),
              0);
    // One call takes the whole recording, which works because RecordBuffer made the packet offsets
    // relative to all the data.
    ASSERT_EQ(decoder->Decode(recording.data.data(), UInt32(recording.data.size()), UInt32(recording.packets.size()),
                              recording.packets.data()),
              0);
    // Makes the decoder release what it still holds back; without it the count of available frames
    // could miss the end.
    decoder->Flush();
    std::vector<float> decoded(size_t(decoder->AvailableFrames()) * 2);
    // Trims the vector to what Read delivered, in case that is less than was announced.
    decoded.resize(size_t(decoder->Read(decoded.data(), decoder->AvailableFrames())) * 2);
    std::vector<float> left;
    for (size_t i = 0; i < decoded.size(); i += 2)
        left.push_back(decoded[i]);
    size_t start = 0;
    while (start < left.size() && std::fabs(left[start]) < 0.05f)
        ++start;
    ASSERT_LT(start + 22050, left.size());
    // Starts two packets' worth of frames after the onset, past the encoder's start-up. The limit
    // of 0.9 below is lower than for plain PCM because the coding loses something.
    std::vector<float> window(left.begin() + long(start) + 2048, left.begin() + long(start) + 22050);
    EXPECT_GT(ToneStrength(window, 44100, 440), 0.9);
}

// Decodes what a recording holds back to float PCM, interleaved.
std::vector<float> DecodeRecording(const Recording& recording, const AudioStreamBasicDescription& format,
                                   const std::vector<UInt8>& cookie)
{
    // Follows the same path for packets of constant and of varying size, so a test can loop over
    // formats without knowing which kind it has.
    std::unique_ptr<Decoder> decoder;
    const AudioStreamBasicDescription pcm =
        MakeLinearPcmFormat(format.mSampleRate, format.mChannelsPerFrame, 32, true, true, false);
    EXPECT_EQ(Decoder::Create(format, cookie.data(), UInt32(cookie.size()), pcm, &decoder), 0);
    // The empty result makes ToneWindow return an empty window too, so the calling test fails with
    // its own message.
    if (!decoder)
        return {};
    // Packets of constant size need no descriptions: their number follows from the byte count, so
    // 680 bytes of 68-byte packets are 10. For varying sizes the recorded descriptions are counted
    // and passed along.
    const bool variable = format.mBytesPerPacket == 0;
    const UInt32 packets =
        variable ? UInt32(recording.packets.size()) : UInt32(recording.data.size() / format.mBytesPerPacket);
    EXPECT_EQ(decoder->Decode(recording.data.data(), UInt32(recording.data.size()), packets,
                              variable ? recording.packets.data() : nullptr),
              0);
    decoder->Flush();
    std::vector<float> decoded(size_t(decoder->AvailableFrames()) * format.mChannelsPerFrame);
    decoded.resize(size_t(decoder->Read(decoded.data(), decoder->AvailableFrames())) * format.mChannelsPerFrame);
    return decoded;
}

// The first channel of a loud stretch: from where the signal begins, one
// third of a second in, for half a second.
std::vector<float> ToneWindow(const std::vector<float>& interleaved, unsigned channels, double rate)
{
    // channels must not be 0, or the loop would not advance. Taking one channel is enough, as the
    // tones are the same in both.
    std::vector<float> first;
    for (size_t i = 0; i < interleaved.size(); i += channels)
        first.push_back(interleaved[i]);
    size_t start = 0;
    while (start < first.size() && std::fabs(first[start]) < 0.05f)
        ++start;
    // At 44100 Hz the window begins 14700 frames after the onset and ends 22050 later, so 36750
    // frames of sound are needed. With less, an empty vector comes back and the caller reports it.
    const size_t from = start + size_t(rate / 3), to = from + size_t(rate / 2);
    if (to > first.size())
        return {};
    return std::vector<float>(first.begin() + long(from), first.begin() + long(to));
}

// Asks for the size in bytes first and then for the ids, 4 bytes each. The list comes from the
// library, so a newly added encoder is tested without a change here.
std::vector<AudioFormatID> EncodeFormats()
{
    UInt32 size = 0;
    EXPECT_EQ(AudioFormatGetPropertyInfo(kAudioFormatProperty_EncodeFormatIDs, 0, nullptr, &size), 0);
    std::vector<AudioFormatID> formats(size / 4);
    EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_EncodeFormatIDs, 0, nullptr, &size, formats.data()), 0);
    return formats;
}

TEST(InputQueue, RecordsEveryEncodeFormat)
{
    // At 1.5 seconds the sound has well over the 36750 frames that ToneWindow needs, even if an
    // encoder or the server shortens it a little.
    const std::vector<int16_t> tone = MakeSine(44100 * 3 / 2, 2, 44100, 440, 12000);
    const std::string path = TempPath("tone-all.raw");
    WriteRaw(path, tone);
    const std::vector<AudioFormatID> formats = EncodeFormats();
    ASSERT_FALSE(formats.empty());
    for (AudioFormatID id : formats) {
        // Adds the format's code to each failure message below; the loop would otherwise not show
        // which format failed.
        SCOPED_TRACE(FourCCText(id));
        AudioStreamBasicDescription asked{};
        asked.mSampleRate = 44100;
        asked.mFormatID = id;
        asked.mChannelsPerFrame = 2;
        Recording recording;
        std::vector<UInt8> cookie;
        AudioStreamBasicDescription format = RecordWhile(
            asked, &recording, [&] { EXPECT_EQ(PlayRaw(path, 44100, 2), 0); }, &cookie);
        EXPECT_EQ(format.mFormatID, id);
        EXPECT_TRUE(recording.descriptionsOK);
        for (size_t i = 0; i < recording.byteCounts.size(); ++i) {
            EXPECT_LE(recording.byteCounts[i], recording.capacity);
            // With a constant packet size, bytes and packets must agree exactly; otherwise the
            // capacity and the descriptions are what can be checked.
            if (format.mBytesPerPacket != 0) {
                EXPECT_EQ(recording.byteCounts[i], recording.packetCounts[i] * format.mBytesPerPacket);
            }
        }
        const std::vector<float> window =
            ToneWindow(DecodeRecording(recording, format, cookie), format.mChannelsPerFrame, format.mSampleRate);
        ASSERT_FALSE(window.empty()) << "too little audio came back";
        EXPECT_GT(ToneStrength(window, format.mSampleRate, 440), 0.9);
    }
    std::remove(path.c_str());
}

TEST(InputQueue, BacklogWaitsWhileTheApplicationHoldsEveryBuffer)
{
    AudioStreamBasicDescription format = S16(44100, 2);
    Recording recording;
    recording.requeue = false;  // the test hands buffers back itself, late
    AudioQueueRef queue = nullptr;
    ASSERT_EQ(AudioQueueNewInput(&format, RecordBuffer, &recording, nullptr, nullptr, 0, &queue), 0);
    AudioQueueBufferRef buffer = nullptr;
    // 4410 frames of 4 bytes, 17640 bytes. There is just this one buffer, so while the test holds
    // it the queue has nowhere to put new audio and must store it.
    ASSERT_EQ(AudioQueueAllocateBuffer(queue, 4410 * 4, &buffer), 0);  // 0.1 s
    ASSERT_EQ(AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr), 0);
    // The queue already has this buffer, so a second enqueue must be refused and not fill it
    // twice.
    ASSERT_EQ(AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr), kPlatformBufferNotOwned);
    ASSERT_EQ(AudioQueueStart(queue, nullptr), 0);
    ASSERT_TRUE(WaitUntil([&] { return recording.callbacks.load() == 1; }, 5));
    // Held for a second: ten buffers' worth waits in the queue.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Nine refills stay within the roughly ten buffers' worth that has gathered, so they can be
    // met from stored audio.
    for (int i = 0; i < 9; ++i) {
        // Read before the enqueue, since the callback runs on another thread and may be over
        // before the enqueue returns.
        const int before = recording.callbacks.load();
        ASSERT_EQ(AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr), 0);
        ASSERT_TRUE(WaitUntil([&] { return recording.callbacks.load() == before + 1; }, 0.5))
            << "buffer " << i << " was not filled from the backlog at once";
    }
    EXPECT_EQ(AudioQueueStop(queue, true), 0);
    EXPECT_EQ(AudioQueueDispose(queue, true), 0);
    // Holding the buffer must not cost any frames: the start times still have to run 0, 4410, 8820
    // and so on.
    ExpectContiguous(recording, format);
}

TEST(InputQueue, CallbacksOnTheRunLoopWhenGivenOne)
{
    AudioStreamBasicDescription format = S16(44100, 2);
    Recording recording;
    AudioQueueRef queue = nullptr;
    // Given this thread's run loop, the queue calls back while CFRunLoopRunInMode runs on it.
    // Sleeping or WaitUntil would leave the callbacks waiting.
    ASSERT_EQ(
        AudioQueueNewInput(&format, RecordBuffer, &recording, CFRunLoopGetCurrent(), kCFRunLoopCommonModes, 0, &queue),
        0);
    for (int i = 0; i < 3; ++i) {
        AudioQueueBufferRef buffer;
        ASSERT_EQ(AudioQueueAllocateBuffer(queue, 4410 * 4, &buffer), 0);
        ASSERT_EQ(AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr), 0);
    }
    ASSERT_EQ(AudioQueueStart(queue, nullptr), 0);
    // Long enough for several buffers of 0.1 s; at least three callbacks are required below.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.6, false);
    recording.requeue = false;
    EXPECT_EQ(AudioQueueStop(queue, true), 0);
    // Runs the loop once more so that callbacks still posted to it at the stop are made before
    // anything is counted.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, false);
    EXPECT_GE(recording.callbacks.load(), 3);
    for (std::thread::id id : recording.threads)
        EXPECT_EQ(id, std::this_thread::get_id());
    // Repeats the check of ExpectContiguous, which cannot serve here because it demands a thread
    // other than this one.
    Float64 expected = 0;
    for (size_t i = 0; i < recording.sampleTimes.size(); ++i) {
        EXPECT_EQ(recording.sampleTimes[i], expected);
        const UInt32 frames = recording.byteCounts[i] / 4;
        expected += frames;
    }
    EXPECT_EQ(AudioQueueDispose(queue, true), 0);
}

// Records as usual and then stops the queue from inside its own callback. By then RecordBuffer has
// already counted this buffer and enqueued it again, so the queue is stopped while it holds
// buffers.
void StopOnSecondBuffer(void* user, AudioQueueRef queue, AudioQueueBufferRef buffer, const AudioTimeStamp* time,
                        UInt32 packets, const AudioStreamPacketDescription* descriptions)
{
    auto* recording = static_cast<Recording*>(user);
    RecordBuffer(user, queue, buffer, time, packets, descriptions);
    // Tests for exactly 2, so that further buffers delivered by the stop do not ask for another
    // stop.
    if (recording->callbacks.load() == 2) {
        EXPECT_EQ(AudioQueueStop(queue, true), 0);
    }
}

TEST(InputQueue, ACallbackMayStopItsQueue)
{
    AudioStreamBasicDescription format = S16(44100, 2);
    Recording recording;
    AudioQueueRef queue = nullptr;
    ASSERT_EQ(AudioQueueNewInput(&format, StopOnSecondBuffer, &recording, nullptr, nullptr, 0, &queue), 0);
    ASSERT_EQ(AudioQueueAddPropertyListener(queue, kAudioQueueProperty_IsRunning, CountRunning, &recording), 0);
    for (int i = 0; i < 3; ++i) {
        AudioQueueBufferRef buffer;
        // 2205 frames, 0.05 s each, so the second callback comes soon after the start.
        ASSERT_EQ(AudioQueueAllocateBuffer(queue, 2205 * 4, &buffer), 0);
        ASSERT_EQ(AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr), 0);
    }
    ASSERT_EQ(AudioQueueStart(queue, nullptr), 0);
    // The second report is the stop's. Waiting for it, not for the second callback, means that the
    // count read below includes what the stop delivered.
    EXPECT_TRUE(WaitUntil([&] { return recording.runningReports.load() == 2; }, 5));
    // The stop inside the second callback delivers what was captured up to
    // its moment (more buffers when the callback came late), and nothing
    // after its report that the queue no longer runs.
    const int delivered = recording.callbacks.load();
    EXPECT_GE(delivered, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(recording.callbacks.load(), delivered);
    OSStatus status;
    EXPECT_EQ(ReadRunning(queue, &status), 0u);
    EXPECT_EQ(AudioQueueDispose(queue, true), 0);
}

TEST(InputQueue, RejectsWhatItCannotRecord)
{
    AudioQueueRef queue = nullptr;
    AudioStreamBasicDescription none{};
    none.mSampleRate = 44100;
    // No encoder goes by this id. The exact error is left open; the call just must not succeed.
    none.mFormatID = MakeFourCC("zzzz");
    none.mChannelsPerFrame = 2;
    EXPECT_NE(AudioQueueNewInput(&none, RecordBuffer, nullptr, nullptr, nullptr, 0, &queue), 0);
    // The last argument asks for separate channel planes, which a queue buffer with its single
    // data pointer does not offer here.
    AudioStreamBasicDescription planar = MakeLinearPcmFormat(44100, 2, 16, false, true, false, true);
    EXPECT_EQ(AudioQueueNewInput(&planar, RecordBuffer, nullptr, nullptr, nullptr, 0, &queue),
              kPlatformUnsupportedDataFormat);
    AudioStreamBasicDescription pcm = S16(44100, 2);
    // A queue without a callback has no way to hand over its audio, and in the next check a flags
    // value other than 0 is refused as well.
    EXPECT_EQ(AudioQueueNewInput(&pcm, nullptr, nullptr, nullptr, nullptr, 0, &queue), kPlatformParamErr);
    EXPECT_EQ(AudioQueueNewInput(&pcm, RecordBuffer, nullptr, nullptr, nullptr, 1, &queue), kPlatformParamErr);
    ASSERT_EQ(AudioQueueNewInput(&pcm, RecordBuffer, nullptr, nullptr, nullptr, 0, &queue), 0);
    // Starts at 99 to prove that the size is written: for PCM the call succeeds and says 0, where
    // a missing cookie could also have been an error.
    UInt32 cookieSize = 99;
    EXPECT_EQ(AudioQueueGetPropertySize(queue, kAudioConverterCompressionMagicCookie, &cookieSize), 0);
    EXPECT_EQ(cookieSize, 0u);
    AudioQueueBufferRef small = nullptr;
    // Three bytes cannot hold one 4-byte frame. The allocation itself succeeds; the refusal comes
    // at the enqueue. A buffer of 0 bytes is refused at once.
    ASSERT_EQ(AudioQueueAllocateBuffer(queue, 3, &small), 0);
    EXPECT_EQ(AudioQueueEnqueueBuffer(queue, small, 0, nullptr), kPlatformBufferTooSmall);
    EXPECT_EQ(AudioQueueAllocateBuffer(queue, 0, &small), kPlatformParamErr);
    // An address that did not come from AudioQueueAllocateBuffer must be turned away as not owned.
    int stranger = 0;
    EXPECT_EQ(AudioQueueEnqueueBuffer(queue, reinterpret_cast<AudioQueueBufferRef>(&stranger), 0, nullptr),
              kPlatformBufferNotOwned);
    // 40 bytes is the true size of the description, so the error is about writing the property and
    // not about its size.
    EXPECT_EQ(AudioQueueSetProperty(queue, kAudioConverterCurrentOutputStreamDescription, &pcm, 40),
              kPlatformPropertyNotWritable);
    EXPECT_EQ(AudioQueueStop(queue, true), 0);  // never started
    EXPECT_EQ(AudioQueueDispose(queue, true), 0);
}

// ---- playback -------------------------------------------------------------

struct Playback {
    // Playback has no lock. With a run loop, callbacks and checks share the test's thread; with
    // the queue's own thread, the test leaves the fields alone from the start until the queue is
    // disposed of.
    AudioQueueRef queue = nullptr;
    std::vector<int16_t> signal;
    // Counts samples, not frames: in stereo it moves by 2 for each frame.
    size_t nextSample = 0;
    size_t framesPerBuffer = 0;
    unsigned channels = 2;
    // Set once the stop has been requested. From then on returned buffers are kept and not
    // refilled.
    bool done = false;
    int callbacks = 0;
    // Filled by both the buffer callback and the running listener, so one check covers the threads
    // of both.
    std::vector<std::thread::id> threads;
    std::vector<UInt32> runningSeen;
    std::vector<OSStatus> runningStatus;
};

// Serves as the queue's callback and is also called directly by the tests to fill the buffers
// before the start. It copies the next stretch of the signal and enqueues the buffer; when nothing
// is left it asks for a stop that lets the enqueued sound play out.
void PlayBuffer(void* user, AudioQueueRef queue, AudioQueueBufferRef buffer)
{
    auto* playback = static_cast<Playback*>(user);
    playback->threads.push_back(std::this_thread::get_id());
    playback->callbacks++;
    if (playback->done)
        return;
    // Takes a full buffer or whatever remains. With 4096 frames per buffer a signal of 89434
    // frames makes 21 full buffers and a last one of 3418 frames; the call after that finds 0 and
    // ends the playback.
    const size_t samples =
        std::min(playback->framesPerBuffer * playback->channels, playback->signal.size() - playback->nextSample);
    if (samples == 0) {
        EXPECT_EQ(AudioQueueStop(queue, false), 0);
        playback->done = true;
        return;
    }
    std::memcpy(buffer->mAudioData, &playback->signal[playback->nextSample], samples * 2);
    // Has to be set on each refill: the buffer is reused, and the last stretch is usually shorter
    // than the one before.
    buffer->mAudioDataByteSize = UInt32(samples * 2);
    playback->nextSample += samples;
    EXPECT_EQ(AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr), 0);
}

// Reads the property inside the listener, so the test sees the state as it was at each report: 1
// at the start, 0 at the end.
void WatchRunning(void* user, AudioQueueRef queue, AudioQueuePropertyID)
{
    auto* playback = static_cast<Playback*>(user);
    playback->threads.push_back(std::this_thread::get_id());
    OSStatus status;
    playback->runningSeen.push_back(ReadRunning(queue, &status));
    playback->runningStatus.push_back(status);
}

// Plays signal through an output queue on this thread's run loop while
// parecord captures the monitor; returns what was captured.
std::vector<int16_t> PlayAndCapture(Playback* playback, float volume, UInt32 bufferBytes)
{
    const std::string path = TempPath("capture.raw");
    pid_t recorder =
        Spawn({"parecord", "--raw", "--format=s16le", "--rate=44100", "--channels=2", "--latency-msec=20", path});
    EXPECT_GT(recorder, 0);
    // parecord needs a moment to connect and begin; sound played earlier would be missing from the
    // head of the capture.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    AudioStreamBasicDescription format = S16(44100, 2);
    EXPECT_EQ(AudioQueueNewOutput(&format, PlayBuffer, playback, CFRunLoopGetCurrent(), kCFRunLoopCommonModes, 0,
                                  &playback->queue),
              0);
    // 4 bytes per frame, so 16384 bytes make 4096 frames.
    playback->framesPerBuffer = bufferBytes / 4;
    AudioQueueBufferRef buffers[3];
    for (AudioQueueBufferRef& buffer : buffers) {
        EXPECT_EQ(AudioQueueAllocateBuffer(playback->queue, bufferBytes, &buffer), 0);
        // Filling the buffers here, before the start, gives the queue sound to begin with and sets
        // their order.
        PlayBuffer(playback, playback->queue, buffer);
    }
    // Forgets the three direct calls above, so that the checks on threads and counts see just what
    // the queue itself called.
    playback->threads.clear();
    playback->callbacks = 0;
    // Set before the start so that it applies from the first frame; the comparison covers the
    // whole signal.
    EXPECT_EQ(AudioQueueSetParameter(playback->queue, kAudioQueueParam_Volume, volume), 0);
    EXPECT_EQ(AudioQueueAddPropertyListener(playback->queue, kAudioQueueProperty_IsRunning, WatchRunning, playback), 0);
    EXPECT_EQ(AudioQueueStart(playback->queue, nullptr), 0);
    OSStatus status;
    // The property must already be 1 when the start returns, although the listener has to wait for
    // the run loop.
    EXPECT_EQ(ReadRunning(playback->queue, &status), 1u);
    // The loop has to keep running, since refills and reports happen inside it. The second report
    // ends the wait, and 20 seconds bound it if the queue never finishes.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (playback->runningSeen.size() < 2 && Clock::now() < deadline)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.25, false);
    EXPECT_EQ(AudioQueueDispose(playback->queue, true), 0);
    // Lets the tail pass through the sink's monitor into the file before the recorder is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // SIGINT makes parecord end in an orderly way; waiting for it afterwards means that the file
    // is complete when it is read.
    kill(recorder, SIGINT);
    Wait(recorder);
    std::vector<int16_t> captured = ReadRaw(path);
    std::remove(path.c_str());
    return captured;
}

TEST(OutputQueue, PlaysEveryFrameInOrderOnTheRunLoop)
{
    Playback playback;
    playback.signal = MakeNoise(44100 * 2 + 1234, 2, 11);  // the last buffer is a short one
    std::vector<int16_t> captured = PlayAndCapture(&playback, 1.0f, 16384);
    EXPECT_TRUE(playback.done);
    ASSERT_EQ(playback.runningSeen.size(), 2u);
    EXPECT_EQ(playback.runningSeen[0], 1u);
    EXPECT_EQ(playback.runningSeen[1], 0u);
    // The signal takes 22 buffers, of which the first three are filled directly, so the queue has
    // to ask for many more than 10 refills.
    EXPECT_GT(playback.callbacks, 10);
    for (std::thread::id id : playback.threads)
        EXPECT_EQ(id, std::this_thread::get_id());
    const long at = Find(captured, playback.signal, 2);
    ASSERT_GE(at, 0) << "the signal did not reach the sink";
    ASSERT_LE(size_t(at) * 2 + playback.signal.size(), captured.size()) << "the tail is missing";
    EXPECT_EQ(std::memcmp(&captured[size_t(at) * 2], playback.signal.data(), playback.signal.size() * 2), 0)
        << "frames lost, repeated or changed on the way";
}

TEST(OutputQueue, VolumeScalesTheSamples)
{
    Playback playback;
    playback.signal = MakeNoise(44100, 2, 5);
    std::vector<int16_t> captured = PlayAndCapture(&playback, 0.5f, 65536);
    std::vector<int16_t> expected(playback.signal.size());
    // Halves that fall between two integers may round either way: 5 becomes 2.5, which lrint turns
    // into 2 and another method into 3. The count below therefore forgives a difference of 1.
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = int16_t(std::lrint(playback.signal[i] * 0.5));
    const long at = Find(captured, expected, 2);
    ASSERT_GE(at, 0) << "the halved signal did not reach the sink";
    ASSERT_LE(size_t(at) * 2 + expected.size(), captured.size());
    size_t differing = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        if (std::abs(captured[size_t(at) * 2 + i] - expected[i]) > 1)
            ++differing;
    EXPECT_EQ(differing, 0u);
}

// Packets of any format, refilled into buffers whole, as a player does.
struct PacketPlayback {
    std::vector<UInt8> data;
    // Offsets count from the start of data; PlayPackets rewrites them for the buffer it fills.
    std::vector<AudioStreamPacketDescription> packets;
    size_t next = 0;
    // True when packets need descriptions, because their size or their number of frames varies.
    bool variable = false;
    bool done = false;
    std::vector<UInt32> runningSeen;
};

// Packs as many whole packets as fit into the buffer. Like PlayBuffer it is called directly before
// the start and by the queue afterwards, and it stops the queue when no packets are left.
void PlayPackets(void* user, AudioQueueRef queue, AudioQueueBufferRef buffer)
{
    auto* playback = static_cast<PacketPlayback*>(user);
    if (playback->done)
        return;
    std::vector<AudioStreamPacketDescription> descriptions;
    UInt32 bytes = 0;
    while (playback->next < playback->packets.size()) {
        AudioStreamPacketDescription d = playback->packets[playback->next];
        // A packet cannot be split, so one that does not fit waits for the next buffer. The buffer
        // must be able to hold the largest packet: if the first one did not fit, nothing would be
        // gathered and the sound would be taken as finished.
        if (bytes + d.mDataByteSize > buffer->mAudioDataBytesCapacity)
            break;
        std::memcpy(static_cast<UInt8*>(buffer->mAudioData) + bytes, &playback->data[size_t(d.mStartOffset)],
                    d.mDataByteSize);
        // The queue expects offsets from the start of this buffer. Packets of 300 and 200 bytes
        // get 0 and 300 wherever they lay in data.
        d.mStartOffset = bytes;
        descriptions.push_back(d);
        bytes += d.mDataByteSize;
        playback->next++;
    }
    if (descriptions.empty()) {
        EXPECT_EQ(AudioQueueStop(queue, false), 0);
        playback->done = true;
        return;
    }
    buffer->mAudioDataByteSize = bytes;
    // For packets of constant size no descriptions are passed; the byte count alone tells the
    // queue how many there are.
    EXPECT_EQ(AudioQueueEnqueueBuffer(queue, buffer, playback->variable ? UInt32(descriptions.size()) : 0,
                                      playback->variable ? descriptions.data() : nullptr),
              0);
}

void WatchPacketsRunning(void* user, AudioQueueRef queue, AudioQueuePropertyID)
{
    OSStatus status;
    static_cast<PacketPlayback*>(user)->runningSeen.push_back(ReadRunning(queue, &status));
}

// Plays the packets while parecord captures the monitor; the capture.
std::vector<int16_t> PlayPacketsAndCaptureSamples(const AudioStreamBasicDescription& format,
                                                  const std::vector<UInt8>& cookie, PacketPlayback* playback,
                                                  UInt32 bufferBytes)
{
    const std::string path = TempPath("packets.raw");
    pid_t recorder =
        Spawn({"parecord", "--raw", "--format=s16le", "--rate=44100", "--channels=2", "--latency-msec=20", path});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    AudioQueueRef queue = nullptr;
    EXPECT_EQ(
        AudioQueueNewOutput(&format, PlayPackets, playback, CFRunLoopGetCurrent(), kCFRunLoopCommonModes, 0, &queue),
        0);
    // Skipped when the queue could not be created, so the recorder below is still stopped and its
    // file removed.
    if (queue != nullptr) {
        // The decoder needs the cookie to make sense of the packets, so it is set before the first
        // buffer is enqueued. Formats without one leave it empty.
        if (!cookie.empty()) {
            EXPECT_EQ(
                AudioQueueSetProperty(queue, kAudioQueueProperty_MagicCookie, cookie.data(), UInt32(cookie.size())), 0);
        }
        // A short sound may be used up before the third buffer. Once done is set the stop has been
        // requested and another buffer would stay unused.
        for (int i = 0; i < 3 && !playback->done; ++i) {
            AudioQueueBufferRef buffer;
            EXPECT_EQ(AudioQueueAllocateBuffer(queue, bufferBytes, &buffer), 0);
            PlayPackets(playback, queue, buffer);
        }
        EXPECT_EQ(AudioQueueAddPropertyListener(queue, kAudioQueueProperty_IsRunning, WatchPacketsRunning, playback),
                  0);
        EXPECT_EQ(AudioQueueStart(queue, nullptr), 0);
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (playback->runningSeen.size() < 2 && Clock::now() < deadline)
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.25, false);
        EXPECT_EQ(playback->runningSeen.size(), 2u);
        EXPECT_EQ(AudioQueueDispose(queue, true), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(recorder, SIGINT);
    Wait(recorder);
    std::vector<int16_t> captured = ReadRaw(path);
    std::remove(path.c_str());
    return captured;
}

// The same capture as float.
std::vector<float> PlayPacketsAndCapture(const AudioStreamBasicDescription& format, const std::vector<UInt8>& cookie,
                                         PacketPlayback* playback, UInt32 bufferBytes)
{
    const std::vector<int16_t> captured = PlayPacketsAndCaptureSamples(format, cookie, playback, bufferBytes);
    std::vector<float> samples(captured.size());
    // Maps -32768 to -1.0 and 12000 to about 0.366, the scale on which the tone checks work.
    for (size_t i = 0; i < captured.size(); ++i)
        samples[i] = captured[i] / 32768.0f;
    return samples;
}

TEST(OutputQueue, DecodesEncodedAndConvertedFormats)
{
    const std::vector<int16_t> tone = MakeSine(44100, 2, 44100, 440, 12000);
    const AudioStreamBasicDescription s16 = S16(44100, 2);
    struct Case {
        AudioFormatID id;
        UInt32 flags;
    } cases[] = {
        {kAudioFormatMPEG4AAC, 0},  {kAudioFormatALAC, kALACFormatFlag_16BitSourceData},
        {kAudioFormatIMA4, 0},      {kAudioFormatULaw, 0},
        {kAudioFormatLinearPCM, 0},  // 64-bit float, which the server does not take
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FourCCText(c.id));
        PacketPlayback playback;
        AudioStreamBasicDescription format;
        std::vector<UInt8> cookie;
        // PCM needs no encoder: the samples are widened to doubles by hand, and each frame of 2 *
        // 8 = 16 bytes is listed as a packet of its own so that PlayPackets can treat it like the
        // other formats.
        if (c.id == kAudioFormatLinearPCM) {
            format = MakeLinearPcmFormat(44100, 2, 64, true, true, false);
            playback.data.resize(tone.size() * 8);
            for (size_t i = 0; i < tone.size(); ++i) {
                double value = tone[i] / 32768.0;
                std::memcpy(&playback.data[i * 8], &value, 8);
            }
            for (size_t i = 0; i < tone.size() / 2; ++i)
                playback.packets.push_back({SInt64(i * 16), 0, 16});
        } else {
            AudioStreamBasicDescription requested{};
            requested.mSampleRate = 44100;
            requested.mFormatID = c.id;
            requested.mFormatFlags = c.flags;
            requested.mChannelsPerFrame = 2;
            std::unique_ptr<Encoder> encoder;
            ASSERT_EQ(Encoder::Create(s16, requested, &encoder), 0);
            ASSERT_EQ(encoder->Encode(tone.data(), UInt32(tone.size() / 2)), 0);
            // Pushes out the last, partly filled packet. The pending sizes below are asked after
            // it, so that they cover the whole sound.
            ASSERT_EQ(encoder->Flush(), 0);
            format = encoder->OutputFormat();
            cookie = encoder->MagicCookie();
            playback.data.resize(encoder->PendingBytes());
            playback.packets.resize(encoder->PendingPackets());
            UInt32 bytes = 0, packets = 0;
            encoder->TakePackets(playback.data.data(), UInt32(playback.data.size()), UInt32(playback.packets.size()),
                                 &bytes, &packets, playback.packets.data());
            // One call must hand over all that was pending, or the sound would be cut short.
            ASSERT_EQ(packets, playback.packets.size());
        }
        // Either a varying size or a varying number of frames makes descriptions necessary.
        playback.variable = format.mBytesPerPacket == 0 || format.mFramesPerPacket == 0;
        // Sized as a player sizes them: half a second, within 16 to 64 KiB.
        const UInt32 bufferBytes = format.mBytesPerFrame != 0 ? 65536 : 16384;
        const std::vector<float> captured = PlayPacketsAndCapture(format, cookie, &playback, bufferBytes);
        EXPECT_TRUE(playback.done);
        const std::vector<float> window = ToneWindow(captured, 2, 44100);
        ASSERT_FALSE(window.empty()) << "too little audio reached the sink";
        EXPECT_GT(ToneStrength(window, 44100, 440), 0.9);
        float peak = 0;
        for (float sample : window)
            peak = std::max(peak, std::fabs(sample));
        EXPECT_NEAR(peak, 12000.0 / 32768, 0.03);
    }
}

// A tone over faint noise, which FLAC packs tightly (a 64 KiB buffer holds
// about two seconds) and which is never the same twice.
std::vector<int16_t> FaintNoiseOnATone(size_t frames, uint32_t seed)
{
    std::vector<int16_t> samples = MakeSine(frames, 2, 44100, 440, 3000);
    const std::vector<int16_t> noise = MakeNoise(frames, 2, seed);
    // The noise lies within -8192 to 8191, so dividing by 2048 leaves -4 to 3. Added to a tone of
    // amplitude 3000 it cannot overflow 16 bits.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(samples[i] + noise[i] / 2048);
    return samples;
}

// Lossless packets of a format that states no frames per packet, each
// description its own count, as Ogg Vorbis comes from a file.
void EncodeVariableFrameFlac(const std::vector<int16_t>& signal, PacketPlayback* playback,
                             AudioStreamBasicDescription* format, std::vector<UInt8>* cookie)
{
    AudioStreamBasicDescription requested{};
    requested.mSampleRate = 44100;
    requested.mFormatID = kAudioFormatFLAC;
    requested.mChannelsPerFrame = 2;
    std::unique_ptr<Encoder> encoder;
    ASSERT_EQ(Encoder::Create(S16(44100, 2), requested, &encoder), 0);
    ASSERT_EQ(encoder->Encode(signal.data(), UInt32(signal.size() / 2)), 0);
    ASSERT_EQ(encoder->Flush(), 0);
    *format = encoder->OutputFormat();
    *cookie = encoder->MagicCookie();
    playback->data.resize(encoder->PendingBytes());
    playback->packets.resize(encoder->PendingPackets());
    UInt32 bytes = 0, packets = 0;
    encoder->TakePackets(playback->data.data(), UInt32(playback->data.size()), UInt32(playback->packets.size()), &bytes,
                         &packets, playback->packets.data());
    ASSERT_EQ(packets, playback->packets.size());
    // A count of 0 stands for the format's own frames per packet. It has to be filled in before
    // that field is cleared below, since afterwards the descriptions are the sole source of the
    // packet lengths.
    for (AudioStreamPacketDescription& d : playback->packets)
        if (d.mVariableFramesInPacket == 0)
            d.mVariableFramesInPacket = format->mFramesPerPacket;
    format->mFramesPerPacket = 0;
    playback->variable = true;
}

// signal occurs whole in captured and only silence follows it.
::testing::AssertionResult PlayedExactlyToTheFrame(const std::vector<int16_t>& captured,
                                                   const std::vector<int16_t>& signal)
{
    // Checks in order of what can be told apart: not found, cut off, changed, and sound after the
    // end. The length test also keeps the comparison inside the capture.
    const long at = Find(captured, signal, 2);
    if (at < 0)
        return ::testing::AssertionFailure() << "the signal did not reach the sink";
    const size_t start = size_t(at) * 2;
    if (start + signal.size() > captured.size())
        return ::testing::AssertionFailure() << "the tail is missing";
    if (std::memcmp(&captured[start], signal.data(), signal.size() * 2) != 0)
        return ::testing::AssertionFailure() << "frames lost, repeated or changed on the way";
    // FLAC is lossless and the sink plays nothing else, so after the signal each sample must be
    // exactly 0. Padding from the last packet or a repeated piece would show here.
    for (size_t i = start + signal.size(); i < captured.size(); ++i)
        if (captured[i] != 0)
            return ::testing::AssertionFailure()
                   << "sound " << (i - start - signal.size()) / 2 << " frames after the end";
    return ::testing::AssertionSuccess();
}

// Whether each buffer holds a fraction of a second or most of the sound,
// every frame arrives once, in order, and nothing after the last.
TEST(OutputQueue, PlaysVariableFramePacketsExactlyToTheFrame)
{
    for (const UInt32 bufferBytes : {16384u, 65536u}) {
        SCOPED_TRACE(bufferBytes);
        // The buffer size doubles as the seed, so the two passes play different sounds. 133534
        // frames is not a multiple of 4, so with a packet length that is one, the last packet is a
        // short one.
        const std::vector<int16_t> signal = FaintNoiseOnATone(44100 * 3 + 1234, bufferBytes);
        PacketPlayback playback;
        AudioStreamBasicDescription format;
        std::vector<UInt8> cookie;
        EncodeVariableFrameFlac(signal, &playback, &format, &cookie);
        const std::vector<int16_t> captured = PlayPacketsAndCaptureSamples(format, cookie, &playback, bufferBytes);
        EXPECT_TRUE(playback.done);
        EXPECT_TRUE(PlayedExactlyToTheFrame(captured, signal));
    }
}

// An immediate stop in the middle of a long encoded buffer: what the queue
// had decoded of it does not play when the queue starts again.
TEST(OutputQueue, ImmediateStopMidBufferLeavesNothingForTheNextStart)
{
    const std::string path = TempPath("restart.raw");
    pid_t recorder =
        Spawn({"parecord", "--raw", "--format=s16le", "--rate=44100", "--channels=2", "--latency-msec=20", path});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The two seeds make the sounds differ, so that each can be found on its own in the one
    // capture.
    const std::vector<int16_t> first = FaintNoiseOnATone(44100 * 4, 21);
    const std::vector<int16_t> second = FaintNoiseOnATone(44100 + 321, 22);
    PacketPlayback playback;
    AudioStreamBasicDescription format;
    std::vector<UInt8> cookie;
    EncodeVariableFrameFlac(first, &playback, &format, &cookie);
    AudioQueueRef queue = nullptr;
    ASSERT_EQ(
        AudioQueueNewOutput(&format, PlayPackets, &playback, CFRunLoopGetCurrent(), kCFRunLoopCommonModes, 0, &queue),
        0);
    ASSERT_EQ(AudioQueueSetProperty(queue, kAudioQueueProperty_MagicCookie, cookie.data(), UInt32(cookie.size())), 0);
    AudioQueueBufferRef buffers[3];
    for (AudioQueueBufferRef& buffer : buffers) {
        ASSERT_EQ(AudioQueueAllocateBuffer(queue, 65536, &buffer), 0);
        PlayPackets(&playback, queue, buffer);
    }
    ASSERT_EQ(AudioQueueAddPropertyListener(queue, kAudioQueueProperty_IsRunning, WatchPacketsRunning, &playback), 0);
    ASSERT_EQ(AudioQueueStart(queue, nullptr), 0);
    // With about two seconds in a 64 KiB buffer, the stop after 0.6 s falls inside the first one,
    // when part of it may be decoded but not yet played.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.6, false);
    ASSERT_EQ(AudioQueueStop(queue, true), 0);
    // Lets the reports of the start and the stop run now, so that they do not count towards the
    // second playback.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.3, false);

    // The buffers are the application's again: the second sound from its start.
    PacketPlayback again;
    AudioStreamBasicDescription secondFormat;
    std::vector<UInt8> secondCookie;
    EncodeVariableFrameFlac(second, &again, &secondFormat, &secondCookie);
    // Just the packets are replaced; the queue keeps its format and its cookie, as both sounds
    // were encoded from the same request. next has to go back to 0 with them.
    playback.data = again.data;
    playback.packets = again.packets;
    playback.next = 0;
    // Cleared so that the loop below waits for the two reports of this second start.
    playback.runningSeen.clear();
    for (AudioQueueBufferRef buffer : buffers)
        PlayPackets(&playback, queue, buffer);
    ASSERT_EQ(AudioQueueStart(queue, nullptr), 0);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (playback.runningSeen.size() < 2 && Clock::now() < deadline)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.25, false);
    EXPECT_TRUE(playback.done);
    EXPECT_EQ(AudioQueueDispose(queue, true), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(recorder, SIGINT);
    Wait(recorder);
    const std::vector<int16_t> captured = ReadRaw(path);
    std::remove(path.c_str());

    // Find matches the first 64 frames alone, so it succeeds although the stop cut the first sound
    // short.
    EXPECT_GE(Find(captured, first, 2), 0) << "the first sound did not start";
    EXPECT_TRUE(PlayedExactlyToTheFrame(captured, second));
    const long at = Find(captured, second, 2);
    // The 64 frames before the second sound must be silent. Leftovers of the first would come out
    // right there, and the check above looks just at the sound itself and what follows.
    ASSERT_GE(at, 64);
    for (size_t i = size_t(at - 64) * 2; i < size_t(at) * 2; ++i)
        ASSERT_EQ(captured[i], 0) << "sound just before the second start, " << at - long(i / 2) << " frames ahead";
}

TEST(OutputQueue, CallbacksOnItsOwnThreadWithoutRunLoop)
{
    Playback playback;
    playback.signal = MakeNoise(22050, 2, 9);
    AudioStreamBasicDescription format = S16(44100, 2);
    std::atomic<int> reports{0};
    // Without a run loop the queue calls back on a thread of its own, so this thread may simply
    // wait.
    ASSERT_EQ(AudioQueueNewOutput(&format, PlayBuffer, &playback, nullptr, nullptr, 0, &playback.queue), 0);
    playback.framesPerBuffer = 4096;
    ASSERT_EQ(AudioQueueAddPropertyListener(
                  playback.queue, kAudioQueueProperty_IsRunning,
                  [](void* user, AudioQueueRef, AudioQueuePropertyID) { ++*static_cast<std::atomic<int>*>(user); },
                  &reports),
              0);
    for (int i = 0; i < 3; ++i) {
        AudioQueueBufferRef buffer;
        ASSERT_EQ(AudioQueueAllocateBuffer(playback.queue, 16384, &buffer), 0);
        PlayBuffer(&playback, playback.queue, buffer);
    }
    // Drops the entries of the direct calls above. It must happen before the start, since from
    // then on the queue's thread adds to the vector.
    playback.threads.clear();
    ASSERT_EQ(AudioQueueStart(playback.queue, nullptr), 0);
    // Polls the atomic counter alone; the plain fields of playback are read after the queue has
    // been disposed of.
    EXPECT_TRUE(WaitUntil([&] { return reports.load() == 2; }, 5));
    EXPECT_EQ(AudioQueueDispose(playback.queue, true), 0);
    EXPECT_TRUE(playback.done);
    ASSERT_FALSE(playback.threads.empty());
    for (std::thread::id id : playback.threads) {
        EXPECT_NE(id, std::this_thread::get_id());
        EXPECT_EQ(id, playback.threads[0]);
    }
}

TEST(OutputQueue, DisposeWhenNotImmediatePlaysOutWhatItHolds)
{
    const std::string path = TempPath("dispose.raw");
    pid_t recorder =
        Spawn({"parecord", "--raw", "--format=s16le", "--rate=44100", "--channels=2", "--latency-msec=20", path});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Playback playback;
    // Five seconds, far more than plays in this test, so the queue still holds sound when it is
    // disposed of.
    playback.signal = MakeNoise(44100 * 5, 2, 13);
    AudioStreamBasicDescription format = S16(44100, 2);
    ASSERT_EQ(AudioQueueNewOutput(&format, PlayBuffer, &playback, CFRunLoopGetCurrent(), kCFRunLoopCommonModes, 0,
                                  &playback.queue),
              0);
    playback.framesPerBuffer = 8192;
    for (int i = 0; i < 3; ++i) {
        AudioQueueBufferRef buffer;
        ASSERT_EQ(AudioQueueAllocateBuffer(playback.queue, 32768, &buffer), 0);
        PlayBuffer(&playback, playback.queue, buffer);
    }
    ASSERT_EQ(AudioQueueStart(playback.queue, nullptr), 0);
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.4, false);
    // How far the signal has been handed over. With a run loop the refills happen inside
    // CFRunLoopRunInMode, so this cannot change between here and the dispose.
    const size_t enqueued = playback.nextSample;
    const int callbacks = playback.callbacks;
    EXPECT_EQ(AudioQueueDispose(playback.queue, false), 0);
    // Three buffers of 8192 frames last about 0.56 s, so a second is enough for them to play out.
    // The loop runs in that time so that a wrong callback would have its chance.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, false);
    EXPECT_EQ(playback.callbacks, callbacks) << "a callback came after the queue was disposed of";
    kill(recorder, SIGINT);
    Wait(recorder);
    std::vector<int16_t> captured = ReadRaw(path);
    std::remove(path.c_str());
    // Exactly the part that was enqueued: it must play to its last frame, though the queue was
    // disposed of in the middle.
    const std::vector<int16_t> expected(playback.signal.begin(), playback.signal.begin() + long(enqueued));
    const long at = Find(captured, expected, 2);
    ASSERT_GE(at, 0);
    ASSERT_LE(size_t(at) * 2 + expected.size(), captured.size()) << "what was enqueued did not all play";
    EXPECT_EQ(std::memcmp(&captured[size_t(at) * 2], expected.data(), expected.size() * 2), 0);
}

TEST(OutputQueue, ImmediateStopEndsPlaybackAtOnce)
{
    Playback playback;
    playback.signal = MakeNoise(44100 * 10, 2, 3);
    AudioStreamBasicDescription format = S16(44100, 2);
    ASSERT_EQ(AudioQueueNewOutput(&format, PlayBuffer, &playback, CFRunLoopGetCurrent(), kCFRunLoopCommonModes, 0,
                                  &playback.queue),
              0);
    playback.framesPerBuffer = 16384;
    ASSERT_EQ(AudioQueueAddPropertyListener(playback.queue, kAudioQueueProperty_IsRunning, WatchRunning, &playback), 0);
    for (int i = 0; i < 3; ++i) {
        AudioQueueBufferRef buffer;
        ASSERT_EQ(AudioQueueAllocateBuffer(playback.queue, 65536, &buffer), 0);
        PlayBuffer(&playback, playback.queue, buffer);
    }
    ASSERT_EQ(AudioQueueStart(playback.queue, nullptr), 0);
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.5, false);
    const auto before = Clock::now();
    EXPECT_EQ(AudioQueueStop(playback.queue, true), 0);
    // About a second of sound is still enqueued here, so a stop that waited for it would take
    // longer than this limit.
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(500));
    OSStatus status;
    EXPECT_EQ(ReadRunning(playback.queue, &status), 0u);
    // The call has returned and the property is already 0, but the report goes through the run
    // loop.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.3, false);
    ASSERT_EQ(playback.runningSeen.size(), 2u);
    EXPECT_EQ(playback.runningSeen[1], 0u);
    // The stop must not have run through the rest of the signal by way of refills.
    EXPECT_FALSE(playback.done);
    EXPECT_EQ(AudioQueueDispose(playback.queue, true), 0);
    // Work the queue posted before it was disposed of runs harmlessly.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.2, false);
}

TEST(OutputQueue, EmptyPlaybackStartsAndStops)
{
    Playback playback;  // no samples at all: the first refill stops the queue
    AudioStreamBasicDescription format = S16(44100, 2);
    ASSERT_EQ(AudioQueueNewOutput(&format, PlayBuffer, &playback, CFRunLoopGetCurrent(), kCFRunLoopCommonModes, 0,
                                  &playback.queue),
              0);
    playback.framesPerBuffer = 4096;
    AudioQueueBufferRef buffer;
    ASSERT_EQ(AudioQueueAllocateBuffer(playback.queue, 16384, &buffer), 0);
    // The signal is empty, so this call enqueues nothing and requests the stop before the queue
    // was ever started. The start must still succeed and be followed by two reports, ending with
    // 0.
    PlayBuffer(&playback, playback.queue, buffer);
    EXPECT_TRUE(playback.done);
    ASSERT_EQ(AudioQueueAddPropertyListener(playback.queue, kAudioQueueProperty_IsRunning, WatchRunning, &playback), 0);
    ASSERT_EQ(AudioQueueStart(playback.queue, nullptr), 0);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (playback.runningSeen.size() < 2 && Clock::now() < deadline)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, false);
    ASSERT_EQ(playback.runningSeen.size(), 2u);
    EXPECT_EQ(playback.runningSeen[1], 0u);
    EXPECT_EQ(AudioQueueDispose(playback.queue, true), 0);
}

TEST(OutputQueue, RejectsFormatsWithoutDecoder)
{
    AudioQueueRef queue = nullptr;
    AudioStreamBasicDescription unknown{};
    unknown.mSampleRate = 44100;
    unknown.mFormatID = MakeFourCC("zzzz");
    unknown.mChannelsPerFrame = 2;
    EXPECT_EQ(
        AudioQueueNewOutput(&unknown, PlayBuffer, nullptr, CFRunLoopGetCurrent(), kCFRunLoopCommonModes, 0, &queue),
        kPlatformCodecUnavailable);
    // A known format, but a rate of 0 gives the server nothing to play at, so the error is about
    // the format and not about a missing codec.
    AudioStreamBasicDescription noRate = S16(0, 2);
    EXPECT_EQ(
        AudioQueueNewOutput(&noRate, PlayBuffer, nullptr, CFRunLoopGetCurrent(), kCFRunLoopCommonModes, 0, &queue),
        kPlatformUnsupportedDataFormat);
    AudioStreamBasicDescription pcm = S16(44100, 2);
    ASSERT_EQ(AudioQueueNewOutput(&pcm, PlayBuffer, nullptr, CFRunLoopGetCurrent(), kCFRunLoopCommonModes, 0, &queue),
              0);
    EXPECT_EQ(AudioQueueSetParameter(queue, 77, 1.0f), kPlatformUnknownProperty);
    // A size of 2 is too small for the 4-byte value, so the read must be refused.
    UInt32 small = 0, size = 2;
    EXPECT_EQ(AudioQueueGetProperty(queue, kAudioQueueProperty_IsRunning, &small, &size), kPlatformBadPropertySize);
    EXPECT_EQ(AudioQueueDispose(queue, true), 0);
}

// ---- the hardware service ---------------------------------------------------

TEST(HardwareService, DefaultInputDeviceAndItsRate)
{
    AudioObjectPropertyAddress address{kAudioHardwarePropertyDefaultInputDevice, kAudioObjectPropertyScopeGlobal,
                                       kAudioObjectPropertyElementMaster};
    AudioObjectID device = 0;
    UInt32 size = sizeof device;
    ASSERT_EQ(AudioHardwareServiceGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, &device), 0);
    EXPECT_EQ(size, 4u);
    EXPECT_NE(device, 0u);
    // The same address is used again with another selector; scope and element stay as they are.
    address.mSelector = kAudioDevicePropertyNominalSampleRate;
    Float64 rate = 0;
    size = sizeof rate;
    ASSERT_EQ(AudioHardwareServiceGetPropertyData(device, &address, 0, nullptr, &size, &rate), 0);
    EXPECT_EQ(rate, 44100.0);
    // 4 bytes cannot hold a Float64. The size is set back below, so that the later calls fail for
    // their own reasons.
    size = 4;
    EXPECT_EQ(AudioHardwareServiceGetPropertyData(device, &address, 0, nullptr, &size, &rate),
              kPlatformBadPropertySize);
    size = sizeof rate;
    // An id well away from the one just returned, so that it names no device.
    EXPECT_EQ(AudioHardwareServiceGetPropertyData(device + 1000, &address, 0, nullptr, &size, &rate),
              kPlatformNoDevice);
    address.mSelector = MakeFourCC("what");
    EXPECT_EQ(AudioHardwareServiceGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, &rate),
              kPlatformUnknownProperty);
}

// ---- without a server, and losing it ---------------------------------------
// These run in a fresh process (a death test re-runs the program), since a
// process keeps one connection, made on first use.

void PointAt(const std::string& server) { setenv("PULSE_SERVER", server.c_str(), 1); }

// Each failed check sets its own bit in the exit code, so one run names all of them: 5 means that
// the input queue (1) and the hardware service (4) gave the wrong answer.
[[noreturn]] void NoServerScenario()
{
    PointAt("unix:/nonexistent-sound-server/native");
    const auto start = Clock::now();
    AudioStreamBasicDescription pcm = S16(44100, 2);
    AudioQueueRef queue = nullptr;
    int failures = 0;
    if (AudioQueueNewInput(&pcm, RecordBuffer, nullptr, nullptr, nullptr, 0, &queue) != kPlatformNoSoundServer)
        failures |= 1;
    if (AudioQueueNewOutput(&pcm, PlayBuffer, nullptr, CFRunLoopGetCurrent(), kCFRunLoopCommonModes, 0, &queue) !=
        kPlatformNoSoundServer)
        failures |= 2;
    AudioObjectPropertyAddress address{kAudioHardwarePropertyDefaultInputDevice, kAudioObjectPropertyScopeGlobal, 0};
    AudioObjectID device;
    UInt32 size = 4;
    if (AudioHardwareServiceGetPropertyData(1, &address, 0, nullptr, &size, &device) != kPlatformNoSoundServer)
        failures |= 4;
    // One limit for the three calls together: a server that is not there must not cost a long wait
    // each time.
    if (Clock::now() - start > std::chrono::seconds(6))
        failures |= 8;
    // Ends at once, without destructors or exit handlers, so the code that the test sees comes
    // from the checks alone.
    std::_Exit(failures);
}

TEST(NoServerDeathTest, EveryCallFailsWithNoSoundServerPromptly)
{
    // In this style the child starts the program afresh, so it does not inherit a connection or
    // threads from the tests before it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(NoServerScenario(), testing::ExitedWithCode(0), "");
}

// A socket that takes connections but never answers: the queue gives up
// after its timeout instead of waiting for ever.
[[noreturn]] void MuteServerScenario()
{
    // A short path in /tmp, because the name has to fit in sun_path, which is much smaller than a
    // file path may be.
    const std::string path = "/tmp/aq-mute-" + std::to_string(getpid());
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the structure was zeroed, so the name
    // stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // A socket file left by an earlier process with the same id would make bind fail.
    unlink(path.c_str());
    // accept is not called. The system completes connections from the listen queue by itself, so
    // the client connects and then waits for an answer that does not come.
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 8) != 0)
        std::_Exit(100);
    PointAt("unix:" + path);
    const auto start = Clock::now();
    AudioStreamBasicDescription pcm = S16(44100, 2);
    AudioQueueRef queue = nullptr;
    const OSStatus status = AudioQueueNewInput(&pcm, RecordBuffer, nullptr, nullptr, nullptr, 0, &queue);
    const auto took = Clock::now() - start;
    unlink(path.c_str());
    int failures = 0;
    if (status != kPlatformNoSoundServer)
        failures |= 1;
    // The lower limit shows that the queue did connect and wait, since a refused connection would
    // fail at once. The upper one shows that it gave up.
    if (took < std::chrono::milliseconds(1500) || took > std::chrono::seconds(4))
        failures |= 2;
    std::_Exit(failures);
}

TEST(NoServerDeathTest, SilentServerTimesOutAfterAboutTwoSeconds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(MuteServerScenario(), testing::ExitedWithCode(0), "");
}

// Counts running reports. It is atomic because with an input queue they come from the queue's own
// thread while the scenario polls.
struct LostRun {
    std::atomic<int> reports{0};
};

void CountLost(void* user, AudioQueueRef, AudioQueuePropertyID) { static_cast<LostRun*>(user)->reports++; }

const std::string kSoundServerScript = std::string(SOURCE_DIR) + "/scripts/sound-server";

// Named after the test's own process, the parent of the death test's, so
// that the test can stop a server its child left behind.
std::string LostServerDir(pid_t testProcess, bool input)
{
    // Parent and child must build the same name: the child passes getppid(), the test getpid().
    // Process 4321 gives /tmp/aq-lost-4321-in for the input case.
    return "/tmp/aq-lost-" + std::to_string(testProcess) + (input ? "-in" : "-out");
}

// Starts a server of its own, runs a queue on it, stops the server and checks how the queue takes
// it: one more running report, an error from the property, and a stop and dispose that still
// succeed. Failed checks are added up as bits in the exit code.
[[noreturn]] void LostServerScenario(bool input)
{
    const std::string dir = LostServerDir(getppid(), input);
    const std::string& script = kSoundServerScript;
    if (RunCommand({script, "start", dir}) != 0)
        std::_Exit(100);
    // Before the first queue call, so that this process connects to the server just started.
    PointAt("unix:" + dir + "/native");
    int failures = 0;
    AudioStreamBasicDescription pcm = S16(44100, 2);
    AudioQueueRef queue = nullptr;
    Recording recording;
    LostRun lost;
    Playback playback;
    // Thirty seconds, so the signal cannot run out during the test; the second report can then be
    // put down to the lost server.
    playback.signal = MakeNoise(44100 * 30, 2, 1);
    playback.framesPerBuffer = 8192;
    OSStatus status = input ? AudioQueueNewInput(&pcm, RecordBuffer, &recording, nullptr, nullptr, 0, &queue)
                            : AudioQueueNewOutput(&pcm, PlayBuffer, &playback, CFRunLoopGetCurrent(),
                                                  kCFRunLoopCommonModes, 0, &queue);
    if (status != 0) {
        // The server runs apart from this process and would go on after it, so it is stopped
        // before leaving.
        RunCommand({script, "stop", dir});
        std::_Exit(101);
    }
    playback.queue = queue;
    AudioQueueAddPropertyListener(queue, kAudioQueueProperty_IsRunning, CountLost, &lost);
    for (int i = 0; i < 3; ++i) {
        AudioQueueBufferRef buffer;
        AudioQueueAllocateBuffer(queue, 32768, &buffer);
        if (input)
            AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
        else
            PlayBuffer(&playback, queue, buffer);
    }
    if (AudioQueueStart(queue, nullptr) != 0)
        failures |= 1;
    // An input queue here calls back on its own thread, so sleeping is enough. The output queue
    // was given the run loop, which has to run for its refills and reports.
    auto runFor = [&](double seconds) {
        if (input)
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        else
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, seconds, false);
    };
    runFor(0.6);
    // Just the start has been reported so far; a second report now would mean that the queue
    // stopped while the server was still there.
    if (lost.reports.load() != 1)
        failures |= 2;
    RunCommand({script, "stop", dir});
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // Waits in short steps, up to 5 seconds, for the queue to notice the loss and report it.
    while (lost.reports.load() < 2 && Clock::now() < deadline)
        runFor(0.05);
    if (lost.reports.load() != 2)
        failures |= 4;
    UInt32 running, size = 4;
    // With the server gone the property does not read 0; the call fails and says why, which sets
    // this case apart from an ordinary stop.
    if (AudioQueueGetProperty(queue, kAudioQueueProperty_IsRunning, &running, &size) != kPlatformNoSoundServer)
        failures |= 8;
    // In 0.6 s several buffers of 8192 frames, about 0.19 s each, should have been filled.
    if (input && recording.callbacks.load() == 0)
        failures |= 16;
    // An application cleans up the same way after a loss, so stop and dispose must not return
    // errors.
    if (AudioQueueStop(queue, true) != 0)
        failures |= 32;
    if (AudioQueueDispose(queue, true) != 0)
        failures |= 64;
    std::_Exit(failures);
}

TEST(LostServerDeathTest, InputQueueDeliversWhatItHadAndStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(LostServerScenario(true), testing::ExitedWithCode(0), "");
    // Runs in the parent once the child has ended, in case it died before stopping its server. The
    // result is ignored, since the server has normally been stopped by then.
    RunCommand({kSoundServerScript, "stop", LostServerDir(getpid(), true)});
}

TEST(LostServerDeathTest, OutputQueueStopsAndReportsIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(LostServerScenario(false), testing::ExitedWithCode(0), "");
    // The same clean-up for the output case, whose directory has its own name, so the two tests
    // cannot stop each other's server.
    RunCommand({kSoundServerScript, "stop", LostServerDir(getpid(), false)});
}

}  // namespace
