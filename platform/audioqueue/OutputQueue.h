// Plays the application's buffers to the chosen or default output device:
// linear PCM the device takes as is, everything else through a decoder. Callbacks and
// running-state reports go to the run loop given at creation.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "audioformat/Decoder.h"
#include "audioqueue/CallbackDispatcher.h"
#include "audioqueue/QueueDecoding.h"
#include "audioqueue/QueueObject.h"
#include "audioqueue/SampleGain.h"
#include "device/DeviceRoute.h"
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
    OSStatus SetParameter(AudioQueueParameterID parameter, AudioQueueParameterValue value) override;

private:
    OSStatus GetQueueProperty(AudioQueuePropertyID property, void* data, UInt32* size) override;
    OSStatus GetQueuePropertySize(AudioQueuePropertyID property, UInt32* size) override;
    OSStatus SetQueueProperty(AudioQueuePropertyID property, const void* data, UInt32 size) override;
    OSStatus RunningValue(UInt32* running) override;

    // A buffer on its way to the server: its bytes as they play, or its
    // packets, decoded as the server asks for audio. Record is null for
    // the end of the stream, where the decoder gives what it still holds.
    struct Block {
        QueueBufferRecord* record = nullptr;
        const UInt8* data = nullptr;
        size_t bytes = 0;
        size_t written = 0;
        QueuePackets packets;
        bool flushed = false;
    };

    OutputQueue() = default;
    OSStatus PrepareDecoder();

    OSStatus AddBlock(QueueBufferRecord* record, UInt32 numDescriptions,
                      const AudioStreamPacketDescription* descriptions);  // mLock held
    void RefillStream();                                                  // neither lock held

    // The stream's calls; they take mLock.
    size_t PlaybackFill(void* data, size_t bytes, bool* ended) override;
    void PlaybackDrained() override;
    void PlaybackLost() override;

    // mLock held for these.
    bool Finished(const Block& block) const;
    UInt32 DecodedFrames(Block& block, UInt32 wanted);
    void SetRunning(bool running);
    void PostBufferDone(QueueBufferRecord* record);
    void DropPending();

    AudioQueueOutputCallback mCallback = nullptr;
    bool mPassThrough = false;  // buffers hold the device layout already

    // The cookie and the decoder. Taken after mLock where both are held,
    // never before it.
    std::mutex mDecoderLock;
    std::unique_ptr<Decoder> mDecoder;
    OSStatus mDecoderStatus = kPlatformNoErr;  // why there is no decoder yet
    std::vector<UInt8> mCookie;
    ChannelLabels mLabels;  // of the buffers' channels ("aqcl")
    AudioConverterPrimeInfo mTrim{};

    std::atomic<float> mGain{1.0f};
    SampleGain mGainTable;

    // Opening, closing and refilling the stream, one at a time; never taken
    // in the stream's calls, and taken before mLock where both are held.
    std::recursive_mutex mStreamLock;
    std::unique_ptr<PlaybackStream> mStream;  // set with both locks held
    // Everything below, and what the stream's calls touch.
    std::recursive_mutex mLock;
    std::deque<Block> mBlocks;
    size_t mLargestBlock = 0;
    bool mStarted = false;   // between Start and the end of playback
    bool mDraining = false;  // Stop(false) asked for
    bool mDrainSent = false;
    std::shared_ptr<OutputQueue> mSelfUntilDrained;  // disposed of, playing out
};
