#include "audioqueue/QueueObject.h"

#include <new>

OSStatus QueueObject::AllocateBuffer(UInt32 capacity, AudioQueueBufferRef* out)
{
    if (out == nullptr || capacity == 0)
        return kPlatformParamErr;
    if (capacity > kMaximumBufferBytes)
        return kPlatformOutOfMemory;
    UInt8* data = new (std::nothrow) UInt8[capacity]();
    if (data == nullptr)
        return kPlatformOutOfMemory;
    auto record = std::make_unique<QueueBufferRecord>(capacity, data);
    *out = &record->buffer;
    std::lock_guard<std::mutex> guard(mBuffersLock);
    mBuffers.push_back(std::move(record));
    return kPlatformNoErr;
}

QueueBufferRecord* QueueObject::FindBuffer(AudioQueueBufferRef buffer)
{
    std::lock_guard<std::mutex> guard(mBuffersLock);
    for (auto& record : mBuffers)
        if (&record->buffer == buffer)
            return record.get();
    return nullptr;
}

OSStatus QueueObject::AddListener(AudioQueuePropertyID property, AudioQueuePropertyListenerProc proc, void* userData)
{
    if (proc == nullptr)
        return kPlatformParamErr;
    if (property != kAudioQueueProperty_IsRunning)
        return kPlatformUnknownProperty;
    std::lock_guard<std::mutex> guard(mListenersLock);
    mListeners.push_back({proc, userData});
    return kPlatformNoErr;
}

void QueueObject::TellRunningListeners()
{
    std::vector<Listener> listeners;
    {
        std::lock_guard<std::mutex> guard(mListenersLock);
        listeners = mListeners;
    }
    for (const Listener& listener : listeners) {
        if (!mGate.Enter())
            return;
        listener.proc(listener.userData, handle, kAudioQueueProperty_IsRunning);
        mGate.Leave();
    }
}
