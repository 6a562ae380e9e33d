// Input queues on the private sound server: what is played into its null
// sink is recorded from the sink's monitor.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioFormat.h"
#include "AudioHardware.h"
#include "AudioQueue.h"
#include "QueueTestSupport.h"
#include "audioformat/Decoder.h"
#include "audioformat/Encoder.h"
#include "audioformat/PcmFormat.h"

namespace {

// A buffer size in bytes for half a second of the given format. Linear PCM is plain arithmetic, as
// in 22050 frames of 4 bytes for 88200; for packet formats the packet count is multiplied by the
// largest packet the queue may produce, so the result is an upper bound and not the amount that
// will arrive.
UInt32 HalfSecondBufferBytes(AudioQueueRef queue, const AudioStreamBasicDescription& format)
{
    // Rounded up, so an odd rate does not come out short: 11025 Hz gives 5512.5 and so 5513
    // frames.
    const UInt32 frames = UInt32(std::ceil(0.5 * format.mSampleRate));
    if (format.mBytesPerFrame != 0)
        return frames * format.mBytesPerFrame;
    // Zero bytes per packet means that packets vary in size, and then the queue has to be asked
    // for its upper bound.
    UInt32 largest = format.mBytesPerPacket, size = 4;
    if (largest == 0) {
        EXPECT_EQ(AudioQueueGetProperty(queue, kAudioConverterPropertyMaximumOutputPacketSize, &largest, &size), 0);
    }
    // Whole packets that fit in half a second, rounded down: 22050 / 1024 is 21. A format without
    // a fixed frame count is sized as if one packet held one frame, which also keeps the division
    // from hitting zero.
    UInt32 packets = format.mFramesPerPacket ? frames / format.mFramesPerPacket : frames;
    // At least one packet, since a format whose packets last longer than half a second would
    // otherwise get a buffer of no bytes.
    return std::max<UInt32>(packets, 1) * largest;
}

// Records while `during` runs, three half-second buffers cycling, then
// stops at once and disposes of the queue.
AudioStreamBasicDescription RecordWhile(AudioStreamBasicDescription format, Recording* recording,
                                        const std::function<void()>& during, std::vector<UInt8>* cookie = nullptr)
{
    AudioQueueRef queue = nullptr;
    // EXPECT and not ASSERT: a function that returns a value cannot use gtest's ASSERT macros, so
    // the null check below does the bailing out.
    EXPECT_EQ(AudioQueueNewInput(&format, RecordBuffer, recording, nullptr, nullptr, 0, &queue), 0);
    if (queue == nullptr)
        return format;
    // The caller may have given no more than rate, format and channels. The queue's completed
    // description replaces it, and both the buffer size below and the caller's checks use that.
    UInt32 size = sizeof format;
    EXPECT_EQ(AudioQueueGetProperty(queue, kAudioConverterCurrentOutputStreamDescription, &format, &size), 0);
    // Listening has to begin before the start, or the first running report could be missed and the
    // count of two below would not hold.
    EXPECT_EQ(AudioQueueAddPropertyListener(queue, kAudioQueueProperty_IsRunning, CountRunning, recording), 0);
    recording->capacity = HalfSecondBufferBytes(queue, format);
    for (int i = 0; i < 3; ++i) {
        AudioQueueBufferRef buffer = nullptr;
        EXPECT_EQ(AudioQueueAllocateBuffer(queue, recording->capacity, &buffer), 0);
        EXPECT_EQ(AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr), 0);
    }
    EXPECT_EQ(AudioQueueStart(queue, nullptr), 0);
    // Whatever `during` plays has to be recorded from its beginning, so nothing is played until
    // the queue has reported that it runs.
    EXPECT_TRUE(WaitUntil([&] { return recording->runningReports.load() >= 1; }, 5));
    OSStatus status;
    EXPECT_EQ(ReadRunning(queue, &status), 1u);
    during();
    // From here the callback must keep the buffers it is given, so that those the stop hands over
    // are not enqueued again on a stopping queue.
    recording->requeue = false;
    EXPECT_EQ(AudioQueueStop(queue, true), 0);
    // Read right after the immediate stop returns. Whatever the stop delivers has to be counted by
    // now, and the comparison after the pause below holds the queue to that.
    const int afterStop = recording->callbacks.load();
    // One report for the start and one for the stop, the second already in when the call returns.
    EXPECT_EQ(recording->runningReports.load(), 2);
    EXPECT_EQ(ReadRunning(queue, &status), 0u);
    // The cookie is fetched while the queue still exists. Size zero is a valid answer, for a
    // format that needs none, and leaves the vector empty.
    if (cookie != nullptr) {
        UInt32 cookieSize = 0;
        EXPECT_EQ(AudioQueueGetPropertySize(queue, kAudioConverterCompressionMagicCookie, &cookieSize), 0);
        cookie->resize(cookieSize);
        if (cookieSize > 0) {
            EXPECT_EQ(AudioQueueGetProperty(queue, kAudioConverterCompressionMagicCookie, cookie->data(), &cookieSize),
                      0);
        }
    }
    // Time for a stray callback to show itself before the counts are compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(recording->callbacks.load(), afterStop) << "a callback came after the immediate stop";
    EXPECT_EQ(AudioQueueDispose(queue, true), 0);
    return format;
}

// Linear PCM: each buffer starts at the frame after the previous one's last.
void ExpectContiguous(Recording& recording, const AudioStreamBasicDescription& format)
{
    // Sample times count in frames from zero: with full buffers of 22050 frames they must read 0,
    // 22050, 44100.
    Float64 expected = 0;
    // Formats without a fixed frame size skip the loop, which would divide by zero; for them the
    // thread checks below are all that runs.
    for (size_t i = 0; i < recording.sampleTimes.size() && format.mBytesPerFrame != 0; ++i) {
        EXPECT_EQ(recording.sampleTimes[i], expected) << "buffer " << i;
        EXPECT_EQ(recording.byteCounts[i], recording.packetCounts[i] * format.mBytesPerFrame);
        const UInt32 frames = recording.byteCounts[i] / format.mBytesPerFrame;
        expected += frames;
    }
    std::thread::id first = recording.threads.empty() ? std::thread::id() : recording.threads[0];
    for (std::thread::id id : recording.threads) {
        EXPECT_EQ(id, first) << "callbacks on more than one thread";
        // Meant for queues created without a run loop. One that calls back on the test's own run
        // loop would fail here.
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(InputQueue, RecordsBitExactAtTheServersRate)
{
    // A second and a half of noise, so that a match can be found at one position and a lost or
    // repeated frame shows up.
    const std::vector<int16_t> noise = MakeNoise(44100 * 3 / 2, 2, 7);
    const std::string path = TempPath("noise.raw");
    WriteRaw(path, noise);
    Recording recording;
    AudioStreamBasicDescription format = RecordWhile(S16(44100, 2), &recording, [&] {
        EXPECT_EQ(PlayRaw(path, 44100, 2), 0);
        // Lets the tail of the sound pass through the monitor before the queue is stopped.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    std::remove(path.c_str());
    EXPECT_EQ(format.mBytesPerFrame, 4u);
    EXPECT_EQ(format.mFormatFlags, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked);
    // 1.5 s of sound and 0.3 s of waiting make 1.8 s, which is three full half-second buffers and
    // a partly filled fourth.
    ASSERT_GE(recording.byteCounts.size(), 4u);
    // Every buffer but the last is full; the stop delivers the last part.
    for (size_t i = 0; i + 1 < recording.byteCounts.size(); ++i)
        EXPECT_EQ(recording.byteCounts[i], 88200u);
    EXPECT_GT(recording.byteCounts.back(), 0u);
    EXPECT_LE(recording.byteCounts.back(), 88200u);
    ExpectContiguous(recording, format);

    std::vector<int16_t> captured(recording.data.size() / 2);
    std::memcpy(captured.data(), recording.data.data(), captured.size() * 2);
    // The result is a frame index, negative when there is no match, and is doubled to index the
    // interleaved stereo samples. The two assertions after it keep the comparison within the
    // captured data.
    const long at = Find(captured, noise, 2);
    ASSERT_GE(at, 0) << "the played signal is not in the recording";
    ASSERT_LE(size_t(at) * 2 + noise.size(), captured.size()) << "the recording ends before the signal";
    EXPECT_EQ(std::memcmp(&captured[size_t(at) * 2], noise.data(), noise.size() * 2), 0)
        << "the signal came back changed (a gap or repeat at a buffer boundary?)";
}

// The server sends audio in pieces; a stop still hands over everything up
// to its own moment, however far into a piece it falls.
TEST(InputQueue, AStopHandsOverTheAudioUpToItsMoment)
{
    // Neither time is a multiple of the half-second buffer. 730 ms is 32193 frames, one buffer of
    // 22050 and 10143 more; 1015 ms ends about 660 frames into the third buffer.
    for (int stopAfterMs : {730, 1015}) {
        Recording recording;
        std::chrono::steady_clock::time_point stopAsked;
        const AudioStreamBasicDescription format = RecordWhile(S16(44100, 2), &recording, [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(stopAfterMs));
            // Taken as the last step before RecordWhile asks for the stop, so as a lower bound it
            // can be early but not late.
            stopAsked = std::chrono::steady_clock::now();
        });
        ExpectContiguous(recording, format);
        // The report comes after the first audio, and the stop after stopAsked.
        const double atLeast = std::chrono::duration<double>(stopAsked - recording.firstReport).count() * 44100;
        const double frames = double(recording.data.size()) / format.mBytesPerFrame;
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
        // Shifting the four bytes together gives the right value on a host of either byte order;
        // copying the bits then avoids reading a float through a pointer of another type.
        uint32_t raw = (uint32_t(recording.data[4 * i]) << 24) | (uint32_t(recording.data[4 * i + 1]) << 16) |
                       (uint32_t(recording.data[4 * i + 2]) << 8) | recording.data[4 * i + 3];
        std::memcpy(&samples[i], &raw, 4);
    }
    // The loudest second holds the tone.
    size_t start = 0;
    while (start < samples.size() && std::fabs(samples[start]) < 0.05f)
        ++start;
    ASSERT_LT(start + 11025, samples.size());
    // Skips the first 1000 samples, about 45 ms, where the resampler may still be settling.
    std::vector<float> window(samples.begin() + long(start) + 1000, samples.begin() + long(start) + 11025);
    EXPECT_GT(ToneStrength(window, 22050, 440), 0.95);
    float peak = 0;
    for (float s : window)
        peak = std::max(peak, std::fabs(s));
    // 12000 / 32768 is about 0.366: mixing two channels to one and changing the rate must leave
    // the level alone.
    EXPECT_NEAR(peak, 12000.0 / 32768, 0.02);
}

TEST(InputQueue, EncodesAacWithPacketDescriptions)
{
    const std::vector<int16_t> tone = MakeSine(44100, 2, 44100, 440, 12000);
    const std::string path = TempPath("tone-aac.raw");
    WriteRaw(path, tone);
    // No more than rate, format and channels; the queue has to work out the rest, which the checks
    // on the returned format confirm.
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
    EXPECT_EQ(format.mBytesPerPacket, 0u);
    EXPECT_FALSE(cookie.empty());
    EXPECT_TRUE(recording.descriptionsOK);
    ExpectContiguous(recording, format);
    ASSERT_GT(recording.packets.size(), 30u);
    // Each buffer goes with the half second of packets it was sized for,
    // though they take far fewer bytes than the largest packet allows.
    const UInt32 sizedFor = UInt32(std::ceil(0.5 * 44100)) / 1024;
    ASSERT_GE(recording.packetCounts.size(), 2u);
    for (size_t i = 0; i + 1 < recording.packetCounts.size(); ++i)
        EXPECT_EQ(recording.packetCounts[i], sizedFor) << "buffer " << i;
    // Buffer times advance by packets times 1024, so with 21 packets a buffer the second one
    // starts at 21504.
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
    ASSERT_EQ(decoder->Decode(recording.data.data(), UInt32(recording.data.size()), UInt32(recording.packets.size()),
                              recording.packets.data()),
              0);
    // Flushing first lets the frames the decoder still holds count as available.
    decoder->Flush();
    std::vector<float> decoded(size_t(decoder->AvailableFrames()) * 2);
    decoded.resize(size_t(decoder->Read(decoded.data(), decoder->AvailableFrames())) * 2);
    std::vector<float> left;
    for (size_t i = 0; i < decoded.size(); i += 2)
        left.push_back(decoded[i]);
    size_t start = 0;
    while (start < left.size() && std::fabs(left[start]) < 0.05f)
        ++start;
    ASSERT_LT(start + 22050, left.size());
    // Starts 2048 frames, or two packets, after the onset, to measure the steady tone.
    std::vector<float> window(left.begin() + long(start) + 2048, left.begin() + long(start) + 22050);
    EXPECT_GT(ToneStrength(window, 44100, 440), 0.9);
}

// Decodes what a recording holds back to float PCM, interleaved.
std::vector<float> DecodeRecording(const Recording& recording, const AudioStreamBasicDescription& format,
                                   const std::vector<UInt8>& cookie)
{
    std::unique_ptr<Decoder> decoder;
    const AudioStreamBasicDescription pcm =
        MakeLinearPcmFormat(format.mSampleRate, format.mChannelsPerFrame, 32, true, true, false);
    EXPECT_EQ(Decoder::Create(format, cookie.data(), UInt32(cookie.size()), pcm, &decoder), 0);
    if (!decoder)
        return {};
    // Packets of varying size need their descriptions to be told apart; for a fixed size the byte
    // count gives the number of packets, and none are passed.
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

std::vector<AudioFormatID> EncodeFormats()
{
    UInt32 size = 0;
    EXPECT_EQ(AudioFormatGetPropertyInfo(kAudioFormatProperty_EncodeFormatIDs, 0, nullptr, &size), 0);
    // A format ID is a 32-bit code, so the byte size divided by 4 is the count.
    std::vector<AudioFormatID> formats(size / 4);
    EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_EncodeFormatIDs, 0, nullptr, &size, formats.data()), 0);
    return formats;
}

TEST(InputQueue, RecordsEveryEncodeFormat)
{
    const std::vector<int16_t> tone = MakeSine(44100 * 3 / 2, 2, 44100, 440, 12000);
    const std::string path = TempPath("tone-all.raw");
    WriteRaw(path, tone);
    const std::vector<AudioFormatID> formats = EncodeFormats();
    ASSERT_FALSE(formats.empty());
    for (AudioFormatID id : formats) {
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
    // A single buffer, so that while the test holds it the queue has nowhere to put new audio.
    AudioQueueBufferRef buffer = nullptr;
    ASSERT_EQ(AudioQueueAllocateBuffer(queue, 4410 * 4, &buffer), 0);  // 0.1 s
    ASSERT_EQ(AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr), 0);
    // The queue owns the buffer from the first enqueue until the callback returns it, so a second
    // one is refused.
    ASSERT_EQ(AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr), kPlatformBufferNotOwned);
    ASSERT_EQ(AudioQueueStart(queue, nullptr), 0);
    ASSERT_TRUE(WaitUntil([&] { return recording.callbacks.load() == 1; }, 5));
    // Held for a second: ten buffers' worth waits in the queue.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Nine refills of 0.1 s stay under the second's backlog, so none should have to wait for live
    // audio.
    for (int i = 0; i < 9; ++i) {
        // Read before the enqueue, since the callback can come on the queue's thread before the
        // call returns.
        const int before = recording.callbacks.load();
        ASSERT_EQ(AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr), 0);
        ASSERT_TRUE(WaitUntil([&] { return recording.callbacks.load() == before + 1; }, 0.5))
            << "buffer " << i << " was not filled from the backlog at once";
    }
    EXPECT_EQ(AudioQueueStop(queue, true), 0);
    EXPECT_EQ(AudioQueueDispose(queue, true), 0);
    // Sample times that run on without a jump show that nothing captured during the pause was
    // dropped.
    ExpectContiguous(recording, format);
}

TEST(InputQueue, CallbacksOnTheRunLoopWhenGivenOne)
{
    AudioStreamBasicDescription format = S16(44100, 2);
    Recording recording;
    AudioQueueRef queue = nullptr;
    // The common modes include the default mode, the one the test runs the loop in.
    ASSERT_EQ(
        AudioQueueNewInput(&format, RecordBuffer, &recording, CFRunLoopGetCurrent(), kCFRunLoopCommonModes, 0, &queue),
        0);
    for (int i = 0; i < 3; ++i) {
        AudioQueueBufferRef buffer;
        ASSERT_EQ(AudioQueueAllocateBuffer(queue, 4410 * 4, &buffer), 0);
        ASSERT_EQ(AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr), 0);
    }
    ASSERT_EQ(AudioQueueStart(queue, nullptr), 0);
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.6, false);
    recording.requeue = false;
    EXPECT_EQ(AudioQueueStop(queue, true), 0);
    // Another turn of the loop for callbacks that the stop may have left waiting on it.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, false);
    EXPECT_GE(recording.callbacks.load(), 3);
    for (std::thread::id id : recording.threads)
        EXPECT_EQ(id, std::this_thread::get_id());
    // The times are checked here because ExpectContiguous insists on callbacks away from the
    // test's thread.
    Float64 expected = 0;
    for (size_t i = 0; i < recording.sampleTimes.size(); ++i) {
        EXPECT_EQ(recording.sampleTimes[i], expected);
        const UInt32 frames = recording.byteCounts[i] / 4;
        expected += frames;
    }
    EXPECT_EQ(AudioQueueDispose(queue, true), 0);
}

// Records first, so the callback is already counted when the comparison is made. Testing for
// exactly 2 makes the stop happen once, even if it brings further callbacks.
void StopOnSecondBuffer(void* user, AudioQueueRef queue, AudioQueueBufferRef buffer, const AudioTimeStamp* time,
                        UInt32 packets, const AudioStreamPacketDescription* descriptions)
{
    auto* recording = static_cast<Recording*>(user);
    RecordBuffer(user, queue, buffer, time, packets, descriptions);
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
        ASSERT_EQ(AudioQueueAllocateBuffer(queue, 2205 * 4, &buffer), 0);
        ASSERT_EQ(AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr), 0);
    }
    ASSERT_EQ(AudioQueueStart(queue, nullptr), 0);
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
    AudioStreamBasicDescription none = UnknownFormat();
    EXPECT_NE(AudioQueueNewInput(&none, RecordBuffer, nullptr, nullptr, nullptr, 0, &queue), 0);
    AudioStreamBasicDescription planar = MakeLinearPcmFormat(44100, 2, 16, false, true, false, true);
    EXPECT_EQ(AudioQueueNewInput(&planar, RecordBuffer, nullptr, nullptr, nullptr, 0, &queue),
              kPlatformUnsupportedDataFormat);
    AudioStreamBasicDescription pcm = S16(44100, 2);
    EXPECT_EQ(AudioQueueNewInput(&pcm, nullptr, nullptr, nullptr, nullptr, 0, &queue), kPlatformParamErr);
    EXPECT_EQ(AudioQueueNewInput(&pcm, RecordBuffer, nullptr, nullptr, nullptr, 1, &queue), kPlatformParamErr);
    ASSERT_EQ(AudioQueueNewInput(&pcm, RecordBuffer, nullptr, nullptr, nullptr, 0, &queue), 0);
    // Preset to 99 so that the zero checked below must have been written by the call.
    UInt32 cookieSize = 99;
    EXPECT_EQ(AudioQueueGetPropertySize(queue, kAudioConverterCompressionMagicCookie, &cookieSize), 0);
    EXPECT_EQ(cookieSize, 0u);
    AudioQueueBufferRef small = nullptr;
    // Three bytes cannot hold one 4-byte frame: allocating works, and the refusal comes at the
    // enqueue.
    ASSERT_EQ(AudioQueueAllocateBuffer(queue, 3, &small), 0);
    EXPECT_EQ(AudioQueueEnqueueBuffer(queue, small, 0, nullptr), kPlatformBufferTooSmall);
    EXPECT_EQ(AudioQueueAllocateBuffer(queue, 0, &small), kPlatformParamErr);
    // An address that did not come from AudioQueueAllocateBuffer. Just an int lies behind it, so
    // the queue has to know its buffers by address.
    int stranger = 0;
    EXPECT_EQ(AudioQueueEnqueueBuffer(queue, reinterpret_cast<AudioQueueBufferRef>(&stranger), 0, nullptr),
              kPlatformBufferNotOwned);
    // 40 is the size of the description, one double and eight 32-bit fields, so the refusal is
    // about writing and not about the size.
    EXPECT_EQ(AudioQueueSetProperty(queue, kAudioConverterCurrentOutputStreamDescription, &pcm, 40),
              kPlatformPropertyNotWritable);
    EXPECT_EQ(AudioQueueStop(queue, true), 0);  // never started
    EXPECT_EQ(AudioQueueDispose(queue, true), 0);
}

}  // namespace
