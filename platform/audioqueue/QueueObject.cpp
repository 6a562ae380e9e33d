/*
 * Buffers, running-state listeners and property requests are handled here on behalf of the derived
 * queues. Property calls answer the shared cases first and pass the others to the virtual Get,
 * GetSize and SetQueueProperty methods. Buffers and listeners have a lock each, held only while
 * their vector is touched, never during a listener's call.
 */
#include "audioqueue/QueueObject.h"

#include <cmath>
#include <cstring>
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
    // The record owns data from here on. The vector holds pointers to records, so its growth never
    // moves a record and the address given to the caller stays valid.
    auto record = std::make_unique<QueueBufferRecord>(capacity, data);
    *out = &record->buffer;
    std::lock_guard<std::mutex> guard(mBuffersLock);
    mBuffers.push_back(std::move(record));
    return kPlatformNoErr;
}

// Compares addresses without reading through the argument, so a pointer from elsewhere just yields
// null.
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
    // Listeners are called from a copy with the lock released, since one that calls AddListener
    // would otherwise deadlock on the non-recursive mutex.
    std::vector<Listener> listeners;
    {
        std::lock_guard<std::mutex> guard(mListenersLock);
        listeners = mListeners;
    }
    for (const Listener& listener : listeners) {
        // The gate is entered anew for each listener; once it refuses, the remaining listeners are
        // not called.
        if (!mGate.Enter())
            return;
        listener.proc(listener.userData, handle, kAudioQueueProperty_IsRunning);
        mGate.Leave();
    }
}

OSStatus QueueObject::GetPropertySize(AudioQueuePropertyID property, UInt32* size)
{
    switch (property) {
    case kAudioQueueProperty_IsRunning: *size = sizeof(UInt32); return kPlatformNoErr;
    case kAudioConverterCurrentOutputStreamDescription: *size = sizeof mFormat; return kPlatformNoErr;
    // Only the size is answered here; the layout itself, like the prime info, comes from
    // GetQueueProperty.
    case kAudioQueueProperty_ChannelLayout: *size = AudioChannelLayoutSize(mDevice.channels); return kPlatformNoErr;
    case kAudioConverterPrimeInfo: *size = sizeof(AudioConverterPrimeInfo); return kPlatformNoErr;
    default: return GetQueuePropertySize(property, size);
    }
}

OSStatus QueueObject::GetProperty(AudioQueuePropertyID property, void* data, UInt32* size)
{
    switch (property) {
    case kAudioQueueProperty_IsRunning: {
        if (*size < sizeof(UInt32))
            return kPlatformBadPropertySize;
        UInt32 running = 0;
        // On failure the caller's data and size are left as they were.
        OSStatus status = RunningValue(&running);
        if (status != kPlatformNoErr)
            return status;
        return CopyPropertyValue(&running, sizeof running, data, size);
    }
    case kAudioConverterCurrentOutputStreamDescription: return CopyPropertyValue(&mFormat, sizeof mFormat, data, size);
    default: return GetQueueProperty(property, data, size);
    }
}

OSStatus QueueObject::SetProperty(AudioQueuePropertyID property, const void* data, UInt32 size)
{
    switch (property) {
    case kAudioQueueProperty_IsRunning:
    case kAudioConverterCurrentOutputStreamDescription: return kPlatformPropertyNotWritable;
    default: return SetQueueProperty(property, data, size);
    }
}

OSStatus QueueObject::SetParameter(AudioQueueParameterID, AudioQueueParameterValue) { return kPlatformUnknownProperty; }

bool DeviceTakesChannels(UInt32 channels) { return channels != 0 && channels <= kDeviceMaxChannels; }

// NaN fails the first comparison, and 44100.5 fails the floor test.
bool DeviceTakesRate(Float64 rate) { return rate >= 1 && rate <= kDeviceMaxRate && rate == std::floor(rate); }

// On success size becomes the bytes written; when the room is too small, neither data nor size
// changes.
OSStatus CopyPropertyValue(const void* value, size_t bytes, void* data, UInt32* size)
{
    if (*size < bytes)
        return kPlatformBadPropertySize;
    if (bytes > 0)
        std::memcpy(data, value, bytes);
    *size = UInt32(bytes);
    return kPlatformNoErr;
}
