// Plays the application's buffers to the server's default sink: linear PCM
// the server takes as is, everything else through a decoder. Callbacks and
// running-state reports go to the run loop given at creation.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "audioformat/Decoder.h"
#include "audioqueue/CallbackDispatcher.h"
#include "audioqueue/QueueObject.h"
#include "audioqueue/SampleGain.h"
#include "device/PlaybackStream.h"

class OutputQueue : public QueueObject, private PlaybackStreamClient {
public:
    // The server is asked to hold this much ahead of what it plays, at
    // most; less when buffers are short (see Start).
    static constexpr double kLatencySeconds = 0.5;
    static constexpr double kMinimumLatencySeconds = 0.01;

    static OSStatus Create(const AudioStreamBasicDescription& format, AudioQueueOutputCallback callback, void* userData,
                           CFRunLoopRef runLoop, CFStringRef mode, std::shared_ptr<OutputQueue>* out);
    ~OutputQueue() override;

    OSStatus Enqueue(QueueBufferRecord* record, UInt32 numDescriptions,
                     const AudioStreamPacketDescription* descriptions) override;
    OSStatus Start() override;
    OSStatus Stop(bool immediate) override;
    void Dispose(bool immediate) override;
    OSStatus GetProperty(AudioQueuePropertyID property, void* data, UInt32* size) override;
    OSStatus GetPropertySize(AudioQueuePropertyID property, UInt32* size) override;
    OSStatus SetProperty(AudioQueuePropertyID property, const void* data, UInt32 size) override;
    OSStatus SetParameter(AudioQueueParameterID parameter, AudioQueueParameterValue value) override;

private:
    // Audio on its way to the server; record is null for what a decoder
    // still held at the end.
    struct Block {
        QueueBufferRecord* record;
        const UInt8* data;
        size_t bytes;
        size_t written;
    };

    OutputQueue() = default;
    OSStatus PrepareDecoder();
    OSStatus Render(QueueBufferRecord* record, UInt32 numDescriptions,
                    const AudioStreamPacketDescription* descriptions);

    // Server lock held for all of these.
    void PlaybackWritable(size_t bytes) override;
    void PlaybackDrained() override;
    void PlaybackLost() override;
    void Feed();
    void SetRunning(bool running);
    void PostBufferDone(QueueBufferRecord* record);
    void DropPending();

    AudioQueueOutputCallback mCallback = nullptr;
    void* mUserData = nullptr;
    std::unique_ptr<CallbackDispatcher> mDispatcher;

    AudioStreamBasicDescription mFormat{};
    DeviceStreamFormat mDevice;
    UInt32 mDeviceFrameBytes = 0;
    bool mPassThrough = false;  // buffers hold the device layout already

    std::mutex mDecoderLock;  // enqueues, the cookie and the decoder
    std::unique_ptr<Decoder> mDecoder;
    OSStatus mDecoderStatus = kPlatformNoErr;  // why there is no decoder yet
    std::vector<UInt8> mCookie;
    std::vector<UInt8> mTail;  // what the decoder gave at the end
    ChannelLabels mLabels;     // of the buffers' channels ("aqcl")
    AudioConverterPrimeInfo mTrim{};

    std::atomic<float> mGain{1.0f};
    SampleGain mGainTable;

    // Guarded by the server lock.
    std::unique_ptr<PlaybackStream> mStream;
    std::deque<Block> mBlocks;
    size_t mLargestBlock = 0;
    bool mStarted = false;   // between Start and the end of playback
    bool mRunning = false;   // what "aqrn" reports
    bool mDraining = false;  // Stop(false) asked for
    bool mDrainSent = false;
    bool mLost = false;
    std::shared_ptr<OutputQueue> mSelfUntilDrained;  // disposed of, playing out
};
