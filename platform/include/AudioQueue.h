// Audio queues: capture from the default input, play to the default output.
#pragma once

#include "AudioTypes.h"
#include "CFServices.h"
#include "PlatformStatus.h"

typedef struct OpaqueAudioQueue* AudioQueueRef;
typedef UInt32 AudioQueuePropertyID;
typedef UInt32 AudioQueueParameterID;
typedef Float32 AudioQueueParameterValue;

// A buffer belongs to the queue that allocated it and goes with the queue.
struct AudioQueueBuffer {
    const UInt32 mAudioDataBytesCapacity;
    void* const mAudioData;
    UInt32 mAudioDataByteSize;  // bytes of valid data
};
typedef AudioQueueBuffer* AudioQueueBufferRef;

// Input: called for every filled buffer, on a thread of the queue's own when
// no run loop was given.
typedef void (*AudioQueueInputCallback)(void* userData, AudioQueueRef queue, AudioQueueBufferRef buffer,
                                        const AudioTimeStamp* startTime, UInt32 numPackets,
                                        const AudioStreamPacketDescription* packetDescriptions);
// Output: called when a buffer has been played and may be refilled, on the
// run loop given at creation.
typedef void (*AudioQueueOutputCallback)(void* userData, AudioQueueRef queue, AudioQueueBufferRef buffer);
typedef void (*AudioQueuePropertyListenerProc)(void* userData, AudioQueueRef queue, AudioQueuePropertyID property);

enum : AudioQueuePropertyID {
    kAudioQueueProperty_IsRunning = MakeFourCC("aqrn"),                   // UInt32, 1 while running
    kAudioQueueProperty_MagicCookie = MakeFourCC("aqmc"),                 // bytes, for an output queue's decoder
    kAudioConverterCurrentOutputStreamDescription = MakeFourCC("acod"),   // AudioStreamBasicDescription
    kAudioConverterPropertyMaximumOutputPacketSize = MakeFourCC("xops"),  // UInt32, bytes
    kAudioConverterCompressionMagicCookie = MakeFourCC("cmgc"),           // bytes, an input queue's encoder
    // Float64, input queues: seconds of the time from the running report to
    // the last stop for which no audio arrived (a stalled server, a
    // suspended source). The buffers hold what did arrive, back to back.
    kAudioQueueProperty_InputGapSeconds = MakeFourCC("aqig"),
    // Input queues: UInt32, 1 to measure the levels of what is captured.
    kAudioQueueProperty_EnableLevelMetering = MakeFourCC("aqme"),
    // Input queues with metering on: one AudioQueueLevelMeterState per
    // channel, over what was captured since the last read.
    kAudioQueueProperty_CurrentLevelMeterDB = MakeFourCC("aqmd"),
    // The order of the channels in the queue's buffers: what an output
    // queue plays to which speaker (for encoded data whose codec names its
    // order, the codec's order), what an input queue asks the server for
    // (one with an encoder takes only the encoder's order). Set before the
    // start; one description per channel when read.
    kAudioQueueProperty_ChannelLayout = MakeFourCC("aqcl"),  // AudioChannelLayout
    // Input: the encoder's priming and, once stopped, its remainder (read
    // only). Output: frames the decoded stream drops at its start and end.
    kAudioConverterPrimeInfo = MakeFourCC("prim"),  // AudioConverterPrimeInfo
};

// Levels in dB relative to full scale (0 is full scale, -infinity silence).
struct AudioQueueLevelMeterState {
    Float32 mAveragePower;  // root mean square
    Float32 mPeakPower;
};

enum : AudioQueueParameterID {
    // Output queues: a linear gain on the samples, 1 by default, applied to
    // what is handed to the server from then on. Below 0 counts as 0
    // (silence), above 8 as 8, NaN as 1. Integer samples saturate at full
    // scale; float samples are clipped to [-1, 1] unless the gain is 1.
    kAudioQueueParam_Volume = 1,
};

OSStatus AudioQueueNewInput(const AudioStreamBasicDescription* format, AudioQueueInputCallback callback, void* userData,
                            CFRunLoopRef callbackRunLoop, CFStringRef callbackRunLoopMode, UInt32 flags,
                            AudioQueueRef* outQueue);
OSStatus AudioQueueNewOutput(const AudioStreamBasicDescription* format, AudioQueueOutputCallback callback,
                             void* userData, CFRunLoopRef callbackRunLoop, CFStringRef callbackRunLoopMode,
                             UInt32 flags, AudioQueueRef* outQueue);
// Frees the queue and its buffers; no callback runs after it returns. An
// output queue disposed of not immediately plays out what it holds first,
// unseen.
OSStatus AudioQueueDispose(AudioQueueRef queue, Boolean immediate);

OSStatus AudioQueueAllocateBuffer(AudioQueueRef queue, UInt32 bufferByteSize, AudioQueueBufferRef* outBuffer);
OSStatus AudioQueueEnqueueBuffer(AudioQueueRef queue, AudioQueueBufferRef buffer, UInt32 numPacketDescs,
                                 const AudioStreamPacketDescription* packetDescs);

// Input queues report "aqrn" 1 once audio arrives from the server. Output
// queues play the buffers enqueued before the start first.
OSStatus AudioQueueStart(AudioQueueRef queue, const AudioTimeStamp* startTime);
// Input, either way: the buffer in progress comes back with what was
// captured so far, on the queue's thread before the call returns (posted
// when the queue was given a run loop); no callback follows. Output,
// immediate: playback ends at once and the buffers still enqueued return
// to the caller unplayed, without callbacks.
// Output, not immediate: returns at once; everything enqueued plays to its
// last frame, then "aqrn" becomes 0 and the listeners are told.
// After the server went away, a queue reports "aqrn" as
// kPlatformNoSoundServer; stopping and disposing still succeed.
OSStatus AudioQueueStop(AudioQueueRef queue, Boolean immediate);

OSStatus AudioQueueGetProperty(AudioQueueRef queue, AudioQueuePropertyID property, void* outData, UInt32* ioDataSize);
OSStatus AudioQueueGetPropertySize(AudioQueueRef queue, AudioQueuePropertyID property, UInt32* outDataSize);
OSStatus AudioQueueSetProperty(AudioQueueRef queue, AudioQueuePropertyID property, const void* data, UInt32 dataSize);
OSStatus AudioQueueSetParameter(AudioQueueRef queue, AudioQueueParameterID parameter, AudioQueueParameterValue value);
OSStatus AudioQueueAddPropertyListener(AudioQueueRef queue, AudioQueuePropertyID property,
                                       AudioQueuePropertyListenerProc listener, void* userData);
