// Capture from the chosen or default input device into the application's buffers,
// as linear PCM of any layout or through an encoder, on a thread of the
// queue's own.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audioformat/Encoder.h"
#include "audioformat/SampleConverter.h"
#include "audioqueue/CallbackDispatcher.h"
#include "audioqueue/CaptureRing.h"
#include "audioqueue/LevelMeter.h"
#include "audioqueue/QueueObject.h"
#include "device/CaptureStream.h"
#include "device/DeviceRoute.h"

class InputQueue : public QueueObject, private CaptureStreamClient {
public:
    // Seconds of captured audio kept while the application holds every
    // buffer, beyond what the server may send at once after a stall.
    static constexpr double kBacklogSeconds = 4.0;

    static OSStatus Create(const AudioStreamBasicDescription& format, AudioQueueInputCallback callback, void* userData,
                           CFRunLoopRef runLoop, CFStringRef mode, std::shared_ptr<InputQueue>* out);
    ~InputQueue() override;

    OSStatus Enqueue(QueueBufferRecord* record, UInt32 numDescriptions,
                     const AudioStreamPacketDescription* descriptions) override;
    OSStatus Start() override;
    OSStatus Stop(bool immediate) override;
    void Dispose(bool immediate) override;

private:
    OSStatus GetQueueProperty(AudioQueuePropertyID property, void* data, UInt32* size) override;
    OSStatus GetQueuePropertySize(AudioQueuePropertyID property, UInt32* size) override;
    OSStatus SetQueueProperty(AudioQueuePropertyID property, const void* data, UInt32 size) override;
    OSStatus RunningValue(UInt32* running) override;

    InputQueue() = default;
    OSStatus PrepareEncoder();

    // Captured audio arrives here, on the server's thread.
    void CaptureData(const void* data, size_t bytes) override;
    void CaptureHole(size_t bytes) override;
    void CaptureLost() override;
    void AppendCaptured(const void* data, size_t bytes);  // mLock held

    // The queue's thread.
    void Run();
    // Moves what can be moved into buffers and hands over the full ones;
    // at the end, everything captured and the partly filled buffer too.
    void Process(std::unique_lock<std::mutex>& guard, bool final);
    void ProcessLinear(std::unique_lock<std::mutex>& guard, bool final);
    void ProcessEncoded(std::unique_lock<std::mutex>& guard, bool final);
    void Deliver(std::unique_lock<std::mutex>& guard, QueueBufferRecord* record, UInt32 packets, bool withDescriptions);
    size_t FragmentFrames() const;       // in a piece of audio from the server
    size_t WakeThreshold() const;        // mLock held
    size_t EncoderFramesWanted() const;  // mLock held, a buffer queued
    UInt32 PacketsSizedFor(const QueueBufferRecord& record) const;
    void KeepEncoderState();             // mLock held, on the queue's thread
    UInt64 FramesByClock() const;        // mLock held
    size_t DueFrames(bool final) const;  // mLock held
    void Finish(std::unique_lock<std::mutex>& guard);
    void StopCapture();
    UInt64 AwaitCaptureUntilNow(std::unique_lock<std::mutex>& guard);
    bool OnQueueThread();

    AudioQueueInputCallback mCallback = nullptr;
    bool mConvert = false;  // device layout differs from mFormat
    SampleConverter mConverter;
    std::unique_ptr<Encoder> mEncoder;
    std::vector<UInt8> mCookie;  // the encoder's, kept after stops
    UInt32 mMaxPacketBytes = 0;

    std::recursive_mutex mStreamLock;  // Start and Stop, one at a time (a callback may stop)
    std::unique_ptr<CaptureStream> mStream;

    std::mutex mLock;  // everything below
    std::condition_variable mWake;
    std::condition_variable mStopped;
    std::condition_variable mCaught;  // more audio arrived, for a stop that waits for it
    CaptureRing mRing;
    std::deque<QueueBufferRecord*> mQueued;
    UInt32 mFill = 0;  // bytes already in the front buffer
    UInt32 mFillPackets = 0;
    Float64 mSampleTime = 0;         // first frame of the front buffer
    Float64 mFillFrames = 0;         // frames in the front buffer
    bool mCapturing = false;         // a stream is open
    bool mArrived = false;           // audio has arrived since the start
    UInt64 mRunningSince = 0;        // when the queue reported that it runs (monotonic nanoseconds)
    UInt64 mCapturedFrames = 0;      // frames that arrived after that first piece
    UInt64 mStopFrame = UINT64_MAX;  // frames kept, once a stop has chosen its moment
    UInt64 mTakenFrames = 0;         // frames moved out of the ring since the start
    UInt64 mMissingFrames = 0;       // frames of time that never arrived, as of the last stop
    bool mStopRequest = false;
    bool mEnding = false;
    bool mEncoderFlushed = false;
    UInt32 mEncoderPendingPackets = 0;  // the encoder's, as last seen by the queue's thread
    UInt32 mEncoderHeldFrames = 0;      // likewise: frames fed that no packet holds yet
    std::thread::id mThreadID;
    std::thread mThread;
    std::vector<UInt8> mScratch;  // captured bytes on their way to the encoder
    bool mMetering = false;
    LevelMeter mMeter;  // what arrives, while metering is on
};
