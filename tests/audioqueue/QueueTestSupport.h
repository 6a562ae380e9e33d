// What the queue tests share: signals to play and find, processes, and the
// callbacks that record and play buffers.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioQueue.h"
#include "FourCCText.h"

using Clock = std::chrono::steady_clock;

// A path in the build folder, named after this process.
std::string TempPath(const std::string& name);
pid_t Spawn(const std::vector<std::string>& args);
int Wait(pid_t pid);
int RunCommand(const std::vector<std::string>& args);

// Deterministic noise, never silent, so that it can be found in a capture.
std::vector<int16_t> MakeNoise(size_t frames, unsigned channels, uint32_t seed);
std::vector<int16_t> MakeSine(size_t frames, unsigned channels, double rate, double hz, double amplitude);
void WriteRaw(const std::string& path, const std::vector<int16_t>& samples);
std::vector<int16_t> ReadRaw(const std::string& path);
int PlayRaw(const std::string& path, unsigned rate, unsigned channels);
// Where needle starts in haystack (frames of `channels`), or -1.
long Find(const std::vector<int16_t>& haystack, const std::vector<int16_t>& needle, unsigned channels);
// How strongly a tone of hz stands out in samples (one channel), relative
// to the signal's power: about 1 for a pure tone.
double ToneStrength(const std::vector<float>& samples, double rate, double hz);
bool WaitUntil(const std::function<bool()>& done, double seconds);
// The first channel of a loud stretch: from where the signal begins, one
// third of a second in, for half a second.
std::vector<float> ToneWindow(const std::vector<float>& interleaved, unsigned channels, double rate);

AudioStreamBasicDescription S16(double rate, unsigned channels);
// A format no codec knows, 44.1 kHz stereo.
AudioStreamBasicDescription UnknownFormat();
UInt32 ReadRunning(AudioQueueRef queue, OSStatus* status);

struct Recording {
    std::mutex lock;
    std::vector<UInt8> data;
    std::vector<AudioStreamPacketDescription> packets;  // offsets into data
    std::vector<UInt32> packetCounts;
    std::vector<UInt32> byteCounts;
    std::vector<Float64> sampleTimes;
    std::vector<std::thread::id> threads;
    std::atomic<bool> requeue{true};
    std::atomic<int> callbacks{0};
    std::atomic<int> runningReports{0};
    std::chrono::steady_clock::time_point firstReport;  // when the queue said it runs
    bool descriptionsOK = true;
    UInt32 capacity = 0;
};

// An input callback that keeps what each buffer brings, and requeues it.
void RecordBuffer(void* user, AudioQueueRef queue, AudioQueueBufferRef buffer, const AudioTimeStamp* time,
                  UInt32 packets, const AudioStreamPacketDescription* descriptions);
// A running-state listener that counts reports into a Recording.
void CountRunning(void* user, AudioQueueRef, AudioQueuePropertyID property);

struct Playback {
    AudioQueueRef queue = nullptr;
    std::vector<int16_t> signal;
    size_t nextSample = 0;
    size_t framesPerBuffer = 0;
    unsigned channels = 2;
    bool done = false;
    int callbacks = 0;
    std::vector<std::thread::id> threads;
    std::vector<UInt32> runningSeen;
    std::vector<OSStatus> runningStatus;
};

// An output callback that fills the buffer with the signal's next frames
// and stops the queue after the last.
void PlayBuffer(void* user, AudioQueueRef queue, AudioQueueBufferRef buffer);
