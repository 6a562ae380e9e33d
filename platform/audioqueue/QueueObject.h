// What input and output queues share: buffers, running-state listeners,
// the callback gate, the device stream, the properties both answer, and the
// handle the API hands out.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "AudioQueue.h"
#include "audioqueue/CallbackDispatcher.h"
#include "audioqueue/CallbackGate.h"
#include "device/DeviceFormat.h"
#include "device/DeviceRoute.h"

// One buffer and what the queue keeps with it.
struct QueueBufferRecord {
    QueueBufferRecord(UInt32 capacity, UInt8* data)
        : buffer{capacity, data, 0},
          storage(data)
    {
    }

    AudioQueueBuffer buffer;
    std::unique_ptr<UInt8[]> storage;
    bool enqueued = false;
    // Descriptions of the packets delivered with the buffer (input) or
    // enqueued with it (output).
    std::vector<AudioStreamPacketDescription> descriptions;
};

class QueueObject : public std::enable_shared_from_this<QueueObject> {
public:
    virtual ~QueueObject() = default;

    AudioQueueRef handle = nullptr;

    OSStatus AllocateBuffer(UInt32 capacity, AudioQueueBufferRef* out);
    // The record of a buffer this queue allocated; null for any other.
    QueueBufferRecord* FindBuffer(AudioQueueBufferRef buffer);

    OSStatus AddListener(AudioQueuePropertyID property, AudioQueuePropertyListenerProc proc, void* userData);

    virtual OSStatus Enqueue(QueueBufferRecord* record, UInt32 numDescriptions,
                             const AudioStreamPacketDescription* descriptions) = 0;
    virtual OSStatus Start() = 0;
    virtual OSStatus Stop(bool immediate) = 0;
    // Ends all activity; no callback runs after it returns.
    virtual void Dispose(bool immediate) = 0;
    // Volume, the one parameter, shapes what is played: only a queue that
    // plays takes it.
    virtual OSStatus SetParameter(AudioQueueParameterID parameter, AudioQueueParameterValue value);

    // The properties both queues answer, then the queue's own.
    OSStatus GetProperty(AudioQueuePropertyID property, void* data, UInt32* size);
    OSStatus GetPropertySize(AudioQueuePropertyID property, UInt32* size);
    OSStatus SetProperty(AudioQueuePropertyID property, const void* data, UInt32 size);

protected:
    // The queue's own properties.
    virtual OSStatus GetQueueProperty(AudioQueuePropertyID property, void* data, UInt32* size) = 0;
    virtual OSStatus GetQueuePropertySize(AudioQueuePropertyID property, UInt32* size) = 0;
    virtual OSStatus SetQueueProperty(AudioQueuePropertyID property, const void* data, UInt32 size) = 0;
    // 1 while the queue runs; kPlatformNoSoundServer once the server is lost.
    virtual OSStatus RunningValue(UInt32* running) = 0;

    // Calls every running-state listener, through the gate, on the calling thread.
    void TellRunningListeners();

    // RunningValue from mRunning and mLost, which lock guards.
    template <typename Mutex>
    OSStatus RunningUnder(Mutex& lock, UInt32* running)
    {
        std::lock_guard<Mutex> guard(lock);
        if (mLost)
            return kPlatformNoSoundServer;
        *running = mRunning ? 1 : 0;
        return kPlatformNoErr;
    }

    void* mUserData = nullptr;
    std::unique_ptr<CallbackDispatcher> mDispatcher;
    AudioStreamBasicDescription mFormat{};  // what the application's buffers hold
    DeviceStreamFormat mDevice;             // what the device takes or gives
    UInt32 mDeviceFrameBytes = 0;
    DeviceRoute mRoute;  // the device played to or captured from
    // Guarded by the queue's own lock.
    bool mRunning = false;  // what kAudioQueueProperty_IsRunning reports
    bool mLost = false;     // the server went away

    CallbackGate mGate;
    std::mutex mBuffersLock;
    std::vector<std::unique_ptr<QueueBufferRecord>> mBuffers;

private:
    struct Listener {
        AudioQueuePropertyListenerProc proc;
        void* userData;
    };
    std::mutex mListenersLock;
    std::vector<Listener> mListeners;
};

struct OpaqueAudioQueue {
    std::shared_ptr<QueueObject> object;
};

// Largest buffer a queue allocates.
constexpr UInt32 kMaximumBufferBytes = 64u << 20;

// Channels and a rate a queue can ask the device for: a whole rate in
// the device's range.
bool DeviceTakesChannels(UInt32 channels);
bool DeviceTakesRate(Float64 rate);

// Copies a property's value out, if the caller's room is large enough.
OSStatus CopyPropertyValue(const void* value, size_t bytes, void* data, UInt32* size);
