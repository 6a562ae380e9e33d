// Output queues on the private sound server: what they play into its null
// sink comes back from the sink's monitor.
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

// Notes the state the queue reports from inside the listener, with the thread it came on. The
// vectors have no lock, which holds because the tests using it give their queue this thread's run
// loop.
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
    // Time for the recorder to connect, or the first frames could be missing from the capture.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    AudioStreamBasicDescription format = S16(44100, 2);
    EXPECT_EQ(AudioQueueNewOutput(&format, PlayBuffer, playback, CFRunLoopGetCurrent(), kCFRunLoopCommonModes, 0,
                                  &playback->queue),
              0);
    // Four bytes a frame, 16-bit stereo: 16384 bytes are 4096 frames.
    playback->framesPerBuffer = bufferBytes / 4;
    AudioQueueBufferRef buffers[3];
    // The buffers are filled by calling the refill callback directly, so the queue has sound
    // waiting when it starts.
    for (AudioQueueBufferRef& buffer : buffers) {
        EXPECT_EQ(AudioQueueAllocateBuffer(playback->queue, bufferBytes, &buffer), 0);
        PlayBuffer(playback, playback->queue, buffer);
    }
    // Forgets the three direct calls, so that what is counted and checked afterwards came from the
    // queue.
    playback->threads.clear();
    playback->callbacks = 0;
    EXPECT_EQ(AudioQueueSetParameter(playback->queue, kAudioQueueParam_Volume, volume), 0);
    // Registered before the start so that both reports, running and stopped, are seen.
    EXPECT_EQ(AudioQueueAddPropertyListener(playback->queue, kAudioQueueProperty_IsRunning, WatchRunning, playback), 0);
    EXPECT_EQ(AudioQueueStart(playback->queue, nullptr), 0);
    OSStatus status;
    EXPECT_EQ(ReadRunning(playback->queue, &status), 1u);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // Callbacks arrive while the loop runs. It turns in quarter-second slices until the second
    // report, the stop that follows the last buffer; the deadline keeps a queue that never stops
    // from hanging the test.
    while (playback->runningSeen.size() < 2 && Clock::now() < deadline)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.25, false);
    EXPECT_EQ(AudioQueueDispose(playback->queue, true), 0);
    // Lets the tail travel through the monitor to the recorder.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The recorder has to be gone before the file is read, so that all it captured has been
    // written.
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
    // 16384 bytes are 4096 frames, so the 89434 frames fill 21 buffers and leave 3418 for the
    // last.
    std::vector<int16_t> captured = PlayAndCapture(&playback, 1.0f, 16384);
    EXPECT_TRUE(playback.done);
    ASSERT_EQ(playback.runningSeen.size(), 2u);
    EXPECT_EQ(playback.runningSeen[0], 1u);
    EXPECT_EQ(playback.runningSeen[1], 0u);
    // The signal takes 22 buffers, of which three were filled by hand, so well over ten callbacks
    // must come.
    EXPECT_GT(playback.callbacks, 10);
    for (std::thread::id id : playback.threads)
        EXPECT_EQ(id, std::this_thread::get_id());
    const long at = Find(captured, playback.signal, 2);
    ASSERT_GE(at, 0) << "the signal did not reach the sink";
    // Keeps the comparison inside the capture; a signal found but cut off gets its own message.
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
    // The expected signal is halved here independently and rounded to the nearest integer. The
    // queue or the server may round a half the other way, so the comparison below lets samples
    // differ by one.
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = int16_t(std::lrint(playback.signal[i] * 0.5));
    const long at = Find(captured, expected, 2);
    ASSERT_GE(at, 0) << "the halved signal did not reach the sink";
    ASSERT_LE(size_t(at) * 2 + expected.size(), captured.size());
    // Counted and checked once, so a wrong volume gives one failure and not one for each sample.
    size_t differing = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        if (std::abs(captured[size_t(at) * 2 + i] - expected[i]) > 1)
            ++differing;
    EXPECT_EQ(differing, 0u);
}

// Packets of any format, refilled into buffers whole, as a player does.
struct PacketPlayback {
    // Packets back to back; the offsets in `packets` point into this and not into a queue buffer.
    std::vector<UInt8> data;
    std::vector<AudioStreamPacketDescription> packets;
    // The first packet not yet put in a buffer.
    size_t next = 0;
    // Set when the packets cannot be told apart by size alone, or state their own frame counts,
    // and so must be enqueued with descriptions.
    bool variable = false;
    bool done = false;
    std::vector<UInt32> runningSeen;
};

// Output callback, also called directly to fill buffers before the start. It packs as many whole
// packets as fit; the first call that finds none left asks for a stop that lets the enqueued sound
// play out, and later calls do nothing. A buffer must have room for the largest packet, as one
// that does not fit alone also ends the playback.
void PlayPackets(void* user, AudioQueueRef queue, AudioQueueBufferRef buffer)
{
    auto* playback = static_cast<PacketPlayback*>(user);
    if (playback->done)
        return;
    std::vector<AudioStreamPacketDescription> descriptions;
    UInt32 bytes = 0;
    while (playback->next < playback->packets.size()) {
        // A copy, since the offset is changed below and the stored one must go on pointing into
        // `data`.
        AudioStreamPacketDescription d = playback->packets[playback->next];
        if (bytes + d.mDataByteSize > buffer->mAudioDataBytesCapacity)
            break;
        std::memcpy(static_cast<UInt8*>(buffer->mAudioData) + bytes, &playback->data[size_t(d.mStartOffset)],
                    d.mDataByteSize);
        // Offsets given to the queue count from the start of its buffer.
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
    // For packets of fixed size the byte count says everything, and no descriptions are passed.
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
    if (queue != nullptr) {
        // The cookie goes in before any buffer is enqueued, as the decoder may need it for the
        // first packet.
        if (!cookie.empty()) {
            EXPECT_EQ(
                AudioQueueSetProperty(queue, kAudioQueueProperty_MagicCookie, cookie.data(), UInt32(cookie.size())), 0);
        }
        // A short sound may be used up before the third buffer, and then the stop has already been
        // requested.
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
        if (c.id == kAudioFormatLinearPCM) {
            format = MakeLinearPcmFormat(44100, 2, 64, true, true, false);
            // Eight bytes for each 16-bit sample, which becomes a double between -1 and 1.
            playback.data.resize(tone.size() * 8);
            for (size_t i = 0; i < tone.size(); ++i) {
                double value = tone[i] / 32768.0;
                std::memcpy(&playback.data[i * 8], &value, 8);
            }
            // One packet per stereo frame, 16 bytes each: frame 3 starts at byte 48.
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
            // The encoder may still hold part of a packet. Flushing comes before PendingBytes and
            // PendingPackets are read, as these size the vectors.
            ASSERT_EQ(encoder->Flush(), 0);
            format = encoder->OutputFormat();
            cookie = encoder->MagicCookie();
            playback.data.resize(encoder->PendingBytes());
            playback.packets.resize(encoder->PendingPackets());
            UInt32 bytes = 0, packets = 0;
            encoder->TakePackets(playback.data.data(), UInt32(playback.data.size()), UInt32(playback.packets.size()),
                                 &bytes, &packets, playback.packets.data());
            // All pending packets must come out in one call, since the vectors were sized for
            // them.
            ASSERT_EQ(packets, playback.packets.size());
        }
        // Either zero makes descriptions necessary: packets of unstated size, as AAC's are, or of
        // unstated length.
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
        // The level has to survive too, within the error of the lossy codecs.
        EXPECT_NEAR(peak, 12000.0 / 32768, 0.03);
    }
}

// A tone over faint noise, which FLAC packs tightly (a 64 KiB buffer holds
// about two seconds) and which is never the same twice.
std::vector<int16_t> FaintNoiseOnATone(size_t frames, uint32_t seed)
{
    std::vector<int16_t> samples = MakeSine(frames, 2, 44100, 440, 3000);
    const std::vector<int16_t> noise = MakeNoise(frames, 2, seed);
    // Dividing by 2048 brings the noise to within 16 steps of zero, so the sum stays near 3000 at
    // most and cannot leave the 16-bit range.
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
    // A zero here means the packet follows the format's own count. It has to be replaced by that
    // count before the format's is cleared below, after which nothing would tell the packet's
    // length.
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
    const long at = Find(captured, signal, 2);
    if (at < 0)
        return ::testing::AssertionFailure() << "the signal did not reach the sink";
    // Frame index to sample index, two channels interleaved.
    const size_t start = size_t(at) * 2;
    // Checked before the comparison, which would otherwise read past the capture.
    if (start + signal.size() > captured.size())
        return ::testing::AssertionFailure() << "the tail is missing";
    if (std::memcmp(&captured[start], signal.data(), signal.size() * 2) != 0)
        return ::testing::AssertionFailure() << "frames lost, repeated or changed on the way";
    // The tail must be exactly zero, so one repeated frame or a late scrap of decoder output is
    // enough to fail.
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
        // The buffer size also serves as the seed, so the two rounds play different noise.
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
    // Different seeds, so that a search for one sound does not match the other.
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
    // A full buffer lasts about two seconds, so the stop 0.6 s after the start falls inside the
    // first.
    for (AudioQueueBufferRef& buffer : buffers) {
        ASSERT_EQ(AudioQueueAllocateBuffer(queue, 65536, &buffer), 0);
        PlayPackets(&playback, queue, buffer);
    }
    ASSERT_EQ(AudioQueueAddPropertyListener(queue, kAudioQueueProperty_IsRunning, WatchPacketsRunning, &playback), 0);
    ASSERT_EQ(AudioQueueStart(queue, nullptr), 0);
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.6, false);
    ASSERT_EQ(AudioQueueStop(queue, true), 0);
    // Lets the stop's report arrive before runningSeen is cleared, and puts silence between the
    // two sounds in the capture.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.3, false);

    // The buffers are the application's again: the second sound from its start.
    PacketPlayback again;
    AudioStreamBasicDescription secondFormat;
    std::vector<UInt8> secondCookie;
    EncodeVariableFrameFlac(second, &again, &secondFormat, &secondCookie);
    // The packets alone are replaced: the second sound is encoded with the same settings, and the
    // queue keeps the format and cookie it was given. `next` has to return to zero with them.
    playback.data = again.data;
    playback.packets = again.packets;
    playback.next = 0;
    // The loop below waits for two reports, which must be those of the second start and its stop.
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

    EXPECT_GE(Find(captured, first, 2), 0) << "the first sound did not start";
    EXPECT_TRUE(PlayedExactlyToTheFrame(captured, second));
    const long at = Find(captured, second, 2);
    // Guards the subtraction below as well as the search.
    ASSERT_GE(at, 64);
    // Left-over audio from the first sound would come out just ahead of the second, so the 64
    // frames before it must be silent.
    for (size_t i = size_t(at - 64) * 2; i < size_t(at) * 2; ++i)
        ASSERT_EQ(captured[i], 0) << "sound just before the second start, " << at - long(i / 2) << " frames ahead";
}

TEST(OutputQueue, CallbacksOnItsOwnThreadWithoutRunLoop)
{
    Playback playback;
    playback.signal = MakeNoise(22050, 2, 9);
    AudioStreamBasicDescription format = S16(44100, 2);
    // Atomic because the listener runs on the queue's thread while the test polls.
    std::atomic<int> reports{0};
    ASSERT_EQ(AudioQueueNewOutput(&format, PlayBuffer, &playback, nullptr, nullptr, 0, &playback.queue), 0);
    playback.framesPerBuffer = 4096;
    // A lambda without captures converts to the plain function pointer the API takes, so the
    // counter travels through the user pointer.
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
    // No refill callback is under way before the start, so the test may still touch the vector.
    playback.threads.clear();
    ASSERT_EQ(AudioQueueStart(playback.queue, nullptr), 0);
    EXPECT_TRUE(WaitUntil([&] { return reports.load() == 2; }, 5));
    // Disposing first ends the callbacks, so `playback` can then be read without a lock.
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
    // How far into the signal the callback got, in samples. It cannot move between here and the
    // dispose, as the callbacks need this thread's run loop.
    const size_t enqueued = playback.nextSample;
    const int callbacks = playback.callbacks;
    EXPECT_EQ(AudioQueueDispose(playback.queue, false), 0);
    // Three buffers of 8192 frames hold about 0.56 s, so one second is enough to play them out,
    // and a late callback would have its chance to run.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, false);
    EXPECT_EQ(playback.callbacks, callbacks) << "a callback came after the queue was disposed of";
    kill(recorder, SIGINT);
    Wait(recorder);
    std::vector<int16_t> captured = ReadRaw(path);
    std::remove(path.c_str());
    // What had been enqueued and no more; the rest of the five seconds was not handed over.
    const std::vector<int16_t> expected(playback.signal.begin(), playback.signal.begin() + long(enqueued));
    const long at = Find(captured, expected, 2);
    ASSERT_GE(at, 0);
    ASSERT_LE(size_t(at) * 2 + expected.size(), captured.size()) << "what was enqueued did not all play";
    EXPECT_EQ(std::memcmp(&captured[size_t(at) * 2], expected.data(), expected.size() * 2), 0);
}

TEST(OutputQueue, ImmediateStopEndsPlaybackAtOnce)
{
    Playback playback;
    // Ten seconds, so the sound cannot run out by itself during the test.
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
    // Three buffers hold about 1.1 s, so a stop that played them out would take longer than this.
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(500));
    OSStatus status;
    EXPECT_EQ(ReadRunning(playback.queue, &status), 0u);
    // The listener's calls come through the run loop, so the report of the stop needs another
    // turn.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.3, false);
    ASSERT_EQ(playback.runningSeen.size(), 2u);
    EXPECT_EQ(playback.runningSeen[1], 0u);
    // The stop came from the test and not from the callback reaching the end of the signal.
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
    // The stop is requested here before the queue has been started; the start below must still
    // report both running and stopped.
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
    AudioStreamBasicDescription unknown = UnknownFormat();
    EXPECT_EQ(
        AudioQueueNewOutput(&unknown, PlayBuffer, nullptr, CFRunLoopGetCurrent(), kCFRunLoopCommonModes, 0, &queue),
        kPlatformCodecUnavailable);
    // Ordinary PCM except for a sample rate of zero, which gets a different error from a format
    // without a decoder.
    AudioStreamBasicDescription noRate = S16(0, 2);
    EXPECT_EQ(
        AudioQueueNewOutput(&noRate, PlayBuffer, nullptr, CFRunLoopGetCurrent(), kCFRunLoopCommonModes, 0, &queue),
        kPlatformUnsupportedDataFormat);
    AudioStreamBasicDescription pcm = S16(44100, 2);
    // A null user pointer will do, as this queue is given no buffer and is not started.
    ASSERT_EQ(AudioQueueNewOutput(&pcm, PlayBuffer, nullptr, CFRunLoopGetCurrent(), kCFRunLoopCommonModes, 0, &queue),
              0);
    EXPECT_EQ(AudioQueueSetParameter(queue, 77, 1.0f), kPlatformUnknownProperty);
    // A size of 2 is less than the four bytes of the property.
    UInt32 small = 0, size = 2;
    EXPECT_EQ(AudioQueueGetProperty(queue, kAudioQueueProperty_IsRunning, &small, &size), kPlatformBadPropertySize);
    EXPECT_EQ(AudioQueueDispose(queue, true), 0);
}

// ---- the hardware service ---------------------------------------------------

}  // namespace
