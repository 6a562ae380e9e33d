// The queue calls: argument checks, then the queue object's own work.
#include "AudioQueue.h"

#include <new>

#include "audioqueue/InputQueue.h"
#include "audioqueue/OutputQueue.h"

namespace {

// Creates the queue object first, then a separately allocated handle that holds it by shared
// pointer. A failure at either step leaves outQueue unwritten.
template <typename Queue, typename Callback>
OSStatus NewQueue(const AudioStreamBasicDescription* format, Callback callback, void* userData, CFRunLoopRef runLoop,
                  CFStringRef mode, UInt32 flags, AudioQueueRef* outQueue)
{
    if (format == nullptr || callback == nullptr || outQueue == nullptr || flags != 0)
        return kPlatformParamErr;
    std::shared_ptr<Queue> queue;
    OSStatus status = Queue::Create(*format, callback, userData, runLoop, mode, &queue);
    if (status != kPlatformNoErr)
        return status;
    auto* handle = new (std::nothrow) OpaqueAudioQueue;
    if (handle == nullptr) {
        // Dropping the pointer would not be enough: an input queue's thread holds a reference of
        // its own and ends only once Dispose tells it to.
        queue->Dispose(true);
        return kPlatformOutOfMemory;
    }
    // Callbacks are passed this handle as their queue, so it is set before the caller has anything
    // to start the queue with.
    queue->handle = handle;
    handle->object = std::move(queue);
    *outQueue = handle;
    return kPlatformNoErr;
}

// A null handle gives null, which the calls below turn into kPlatformParamErr. Any other value is
// dereferenced, so a handle must not be used once AudioQueueDispose has deleted it.
QueueObject* Object(AudioQueueRef queue) { return queue != nullptr ? queue->object.get() : nullptr; }

}  // namespace

OSStatus AudioQueueNewInput(const AudioStreamBasicDescription* format, AudioQueueInputCallback callback, void* userData,
                            CFRunLoopRef callbackRunLoop, CFStringRef callbackRunLoopMode, UInt32 flags,
                            AudioQueueRef* outQueue)
{
    return NewQueue<InputQueue>(format, callback, userData, callbackRunLoop, callbackRunLoopMode, flags, outQueue);
}

OSStatus AudioQueueNewOutput(const AudioStreamBasicDescription* format, AudioQueueOutputCallback callback,
                             void* userData, CFRunLoopRef callbackRunLoop, CFStringRef callbackRunLoopMode,
                             UInt32 flags, AudioQueueRef* outQueue)
{
    return NewQueue<OutputQueue>(format, callback, userData, callbackRunLoop, callbackRunLoopMode, flags, outQueue);
}

OSStatus AudioQueueDispose(AudioQueueRef queue, Boolean immediate)
{
    QueueObject* object = Object(queue);
    if (object == nullptr)
        return kPlatformParamErr;
    // Dispose comes before the delete because callbacks receive the handle: an input queue closes
    // its gate here, after which none runs on another thread. The delete drops the handle's
    // reference; a callback still posted to a run loop keeps the object alive through its own.
    object->Dispose(immediate != 0);
    delete queue;
    return kPlatformNoErr;
}

OSStatus AudioQueueAllocateBuffer(AudioQueueRef queue, UInt32 bufferByteSize, AudioQueueBufferRef* outBuffer)
{
    QueueObject* object = Object(queue);
    if (object == nullptr)
        return kPlatformParamErr;
    return object->AllocateBuffer(bufferByteSize, outBuffer);
}

OSStatus AudioQueueEnqueueBuffer(AudioQueueRef queue, AudioQueueBufferRef buffer, UInt32 numPacketDescs,
                                 const AudioStreamPacketDescription* packetDescs)
{
    QueueObject* object = Object(queue);
    if (object == nullptr || buffer == nullptr)
        return kPlatformParamErr;
    // Descriptions may be left out only with a count of zero: a count of 3 with a null array is
    // refused before the queue object sees it.
    if (numPacketDescs > 0 && packetDescs == nullptr)
        return kPlatformParamErr;
    // Turns the caller's pointer into this queue's own record, so a buffer the queue does not know
    // is refused.
    QueueBufferRecord* record = object->FindBuffer(buffer);
    if (record == nullptr)
        return kPlatformBufferNotOwned;
    return object->Enqueue(record, numPacketDescs, packetDescs);
}

OSStatus AudioQueueStart(AudioQueueRef queue, const AudioTimeStamp*)
{
    QueueObject* object = Object(queue);
    if (object == nullptr)
        return kPlatformParamErr;
    return object->Start();
}

OSStatus AudioQueueStop(AudioQueueRef queue, Boolean immediate)
{
    QueueObject* object = Object(queue);
    if (object == nullptr)
        return kPlatformParamErr;
    return object->Stop(immediate != 0);
}

OSStatus AudioQueueGetProperty(AudioQueueRef queue, AudioQueuePropertyID property, void* outData, UInt32* ioDataSize)
{
    QueueObject* object = Object(queue);
    // ioDataSize is read as the room in outData and may be rewritten with the size used, as an
    // input queue does for its level meters.
    if (object == nullptr || outData == nullptr || ioDataSize == nullptr)
        return kPlatformParamErr;
    return object->GetProperty(property, outData, ioDataSize);
}

OSStatus AudioQueueGetPropertySize(AudioQueueRef queue, AudioQueuePropertyID property, UInt32* outDataSize)
{
    QueueObject* object = Object(queue);
    if (object == nullptr || outDataSize == nullptr)
        return kPlatformParamErr;
    return object->GetPropertySize(property, outDataSize);
}

OSStatus AudioQueueSetProperty(AudioQueueRef queue, AudioQueuePropertyID property, const void* data, UInt32 dataSize)
{
    QueueObject* object = Object(queue);
    // Null data passes with a size of zero and is judged by property: an input queue refuses it
    // for level metering, which needs exactly a UInt32.
    if (object == nullptr || (data == nullptr && dataSize > 0))
        return kPlatformParamErr;
    return object->SetProperty(property, data, dataSize);
}

OSStatus AudioQueueSetParameter(AudioQueueRef queue, AudioQueueParameterID parameter, AudioQueueParameterValue value)
{
    QueueObject* object = Object(queue);
    if (object == nullptr)
        return kPlatformParamErr;
    return object->SetParameter(parameter, value);
}

OSStatus AudioQueueAddPropertyListener(AudioQueueRef queue, AudioQueuePropertyID property,
                                       AudioQueuePropertyListenerProc listener, void* userData)
{
    QueueObject* object = Object(queue);
    if (object == nullptr)
        return kPlatformParamErr;
    return object->AddListener(property, listener, userData);
}
