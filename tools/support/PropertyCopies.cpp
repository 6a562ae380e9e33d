/*
 * Carries properties between an audio queue and an audio file, as raw bytes or by converting
 * between two structs. Each copy first queries its source and returns quietly when that fails or
 * has nothing to give. Later reads, and writes to a queue, go through the caller's check, which
 * does not return on failure. Writes to a file are left unchecked, so a file type that refuses a
 * property does not stop the caller.
 */
#include "PropertyCopies.h"

#include <vector>

void CopyQueuePropertyToFile(AudioQueueRef queue, AudioQueuePropertyID queueProperty, AudioFileID file,
                             AudioFilePropertyID fileProperty, StatusCheck check, const char* getOperation)
{
    UInt32 size = 0;
    if (AudioQueueGetPropertySize(queue, queueProperty, &size) != 0 || size == 0)
        return;
    std::vector<UInt8> value(size);
    // size goes in as the room in value and comes back as the bytes delivered, which is the amount
    // written to the file.
    check(AudioQueueGetProperty(queue, queueProperty, value.data(), &size), getOperation);
    AudioFileSetProperty(file, fileProperty, size, value.data());
}

void CopyFilePropertyToQueue(AudioFileID file, AudioFilePropertyID fileProperty, AudioQueueRef queue,
                             AudioQueuePropertyID queueProperty, StatusCheck check, const char* getOperation,
                             const char* setOperation)
{
    UInt32 size = 0;
    if (AudioFileGetPropertyInfo(file, fileProperty, &size, nullptr) != 0 || size == 0)
        return;
    std::vector<UInt8> value(size);
    check(AudioFileGetProperty(file, fileProperty, &size, value.data()), getOperation);
    check(AudioQueueSetProperty(queue, queueProperty, value.data(), size), setOperation);
}

void CopyPrimeInfoToFile(AudioQueueRef queue, AudioFileID file)
{
    AudioConverterPrimeInfo prime{};
    UInt32 size = sizeof(prime);
    // A queue that cannot report priming is treated like one with none.
    if (AudioQueueGetProperty(queue, kAudioConverterPrimeInfo, &prime, &size) != 0 ||
        (prime.leadingFrames == 0 && prime.trailingFrames == 0))
        return;
    AudioFilePacketTableInfo info{};
    info.mPrimingFrames = SInt32(prime.leadingFrames);
    info.mRemainderFrames = SInt32(prime.trailingFrames);
    AudioFileSetProperty(file, kAudioFilePropertyPacketTableInfo, sizeof(info), &info);
}

void CopyTrimToQueue(AudioFileID file, AudioQueueRef queue, StatusCheck check)
{
    AudioFilePacketTableInfo info{};
    UInt32 size = sizeof(info);
    // Leaves only if neither count is positive; a file with just one of them still sets a trim.
    if (AudioFileGetProperty(file, kAudioFilePropertyPacketTableInfo, &size, &info) != 0 ||
        (info.mPrimingFrames <= 0 && info.mRemainderFrames <= 0))
        return;
    AudioConverterPrimeInfo trim{};
    // Negative counts become 0 before the cast, since -1 as UInt32 would ask for 4294967295 frames
    // of trim. Priming -1 with remainder 576 gives 0 and 576.
    trim.leadingFrames = UInt32(info.mPrimingFrames > 0 ? info.mPrimingFrames : 0);
    trim.trailingFrames = UInt32(info.mRemainderFrames > 0 ? info.mRemainderFrames : 0);
    check(AudioQueueSetProperty(queue, kAudioConverterPrimeInfo, &trim, sizeof(trim)), "set trim on queue");
}
