/*
 * Plays application buffers in order by answering a playback stream's requests for data. Enqueue
 * turns a buffer into a block and nudges the stream; PlaybackFill copies the front block's bytes
 * or decodes its packets, applies the gain and posts the buffer's callback once the block is used
 * up. Stop drops what is queued at once or lets it play out until PlaybackDrained. Locks nest in
 * the order mStreamLock, mLock, mDecoderLock: the first guards the stream's lifetime, the second
 * the blocks and state flags, the third the decoder, cookie, labels and trim.
 */
#include "audioqueue/OutputQueue.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audioformat/CodecBackEnd.h"
#include "audioformat/PcmFormat.h"
#include "audioqueue/QueueDecoding.h"

OSStatus OutputQueue::Create(const AudioStreamBasicDescription& format, AudioQueueOutputCallback callback,
                             void* userData, CFRunLoopRef runLoop, CFStringRef mode, std::shared_ptr<OutputQueue>* out)
{
    if (!DeviceTakesRate(format.mSampleRate) || !DeviceTakesChannels(format.mChannelsPerFrame))
        return kPlatformUnsupportedDataFormat;
    DeviceRoute route;
    OSStatus routed = DeviceRouteFor(DeviceDirection::Playback, &route);
    if (routed != kPlatformNoErr)
        return routed;
    std::shared_ptr<OutputQueue> queue(new OutputQueue);
    queue->mRoute = route;
    queue->mCallback = callback;
    queue->mUserData = userData;
    queue->mFormat = format;
    queue->mDevice.rate = UInt32(format.mSampleRate);
    queue->mDevice.channels = format.mChannelsPerFrame;
    queue->mLabels = ConventionalChannelLabels(format.mChannelsPerFrame);
    DeviceSample sample;
    // A format the device takes as it stands is copied through without a decoder. Other formats,
    // including linear PCM in other layouts, are decoded to host float.
    if (DeviceSampleForFormat(format, &sample)) {
        queue->mDevice.sample = sample;
        queue->mPassThrough = true;
    } else {
        if (format.mFormatID == kAudioFormatLinearPCM) {
            if (!LinearPcmLayoutFromFormat(format, nullptr))
                return kPlatformUnsupportedDataFormat;
        } else {
            if (!CodecCanDecode(format.mFormatID))
                return kPlatformCodecUnavailable;
        }
        queue->mDevice.sample = kDeviceHostFloat;
        // Formats that need a magic cookie get their decoder once it is set.
        queue->mDecoderStatus = queue->PrepareDecoder();
        // Only these two statuses make creation fail. Any other stays in mDecoderStatus, and
        // Enqueue or a new cookie tries again.
        if (queue->mDecoderStatus == kPlatformCodecUnavailable ||
            queue->mDecoderStatus == kPlatformUnsupportedDataFormat)
            return queue->mDecoderStatus;
    }
    queue->mDeviceFrameBytes = DeviceBytesPerFrame(queue->mDevice);
    queue->mDispatcher = std::make_unique<CallbackDispatcher>(runLoop, mode);
    *out = std::move(queue);
    return kPlatformNoErr;
}

// The stream goes first, while the members its callbacks use still exist.
OutputQueue::~OutputQueue() { mStream.reset(); }

void OutputQueue::RefillStream()
{
    // Keeps Start and Stop from replacing the stream during Refill. Callers let go of mLock
    // beforehand, because taking these two locks in the opposite order to Start could deadlock.
    std::lock_guard<std::recursive_mutex> streamGuard(mStreamLock);
    if (mStream)
        mStream->Refill();
}

// Once the queue is in use the caller must hold mDecoderLock, which guards the cookie and trim
// read here.
OSStatus OutputQueue::PrepareDecoder()
{
    std::unique_ptr<Decoder> decoder;
    OSStatus status = MakeQueueDecoder(mFormat, mCookie, &decoder);
    if (status != kPlatformNoErr)
        return status;
    if (mFormat.mFormatID != kAudioFormatLinearPCM && (mTrim.leadingFrames || mTrim.trailingFrames))
        decoder->SetTrim(mTrim.leadingFrames, mTrim.trailingFrames);
    // Replaced only on success, so a failed attempt leaves the present decoder in place.
    mDecoder = std::move(decoder);
    return status;
}

OSStatus OutputQueue::Enqueue(QueueBufferRecord* record, UInt32 numDescriptions,
                              const AudioStreamPacketDescription* descriptions)
{
    if (record->buffer.mAudioDataByteSize > record->buffer.mAudioDataBytesCapacity)
        return kPlatformParamErr;
    if (!mPassThrough) {
        std::lock_guard<std::mutex> guard(mDecoderLock);
        // A decoder that could not be made earlier is tried again with each buffer, so a cookie
        // set in the meantime takes effect; until then the buffer is refused and stays the
        // application's.
        if (!mDecoder) {
            mDecoderStatus = PrepareDecoder();
            if (mDecoderStatus != kPlatformNoErr)
                return mDecoderStatus;
        }
    }
    {
        std::lock_guard<std::recursive_mutex> guard(mLock);
        OSStatus status = AddBlock(record, numDescriptions, descriptions);
        if (status != kPlatformNoErr)
            return status;
    }
    RefillStream();
    return kPlatformNoErr;
}

OSStatus OutputQueue::AddBlock(QueueBufferRecord* record, UInt32 numDescriptions,
                               const AudioStreamPacketDescription* descriptions)
{
    // A record can be queued only once at a time; the flag is cleared when its block is used up or
    // dropped.
    if (record->enqueued)
        return kPlatformBufferNotOwned;
    Block block;
    block.record = record;
    block.data = static_cast<const UInt8*>(record->buffer.mAudioData);
    if (mPassThrough) {
        // Only whole frames are played: with 4-byte frames, 10 bytes of data become 8 and the last
        // 2 are ignored.
        block.bytes = record->buffer.mAudioDataByteSize - record->buffer.mAudioDataByteSize % mDeviceFrameBytes;
        mLargestBlock = std::max(mLargestBlock, block.bytes);
    } else {
        OSStatus status = LocateQueuePackets(mFormat, block.data, record->buffer.mAudioDataByteSize, numDescriptions,
                                             descriptions, &record->descriptions, &block.packets);
        if (status != kPlatformNoErr)
            return status;
        const UInt64 frames = QueuePacketFrames(mFormat, block.packets);
        // The size is counted in decoded bytes, as the device sees them, because Start derives the
        // latency from it. The frame count is capped before the multiplication so that a huge one
        // cannot inflate the result.
        mLargestBlock =
            std::max(mLargestBlock, size_t(std::min<UInt64>(frames, kMaximumBufferBytes)) * mDeviceFrameBytes);
    }
    // Set only after the packets were located, so a refused buffer can be enqueued again.
    record->enqueued = true;
    mBlocks.push_back(block);
    return kPlatformNoErr;
}

OSStatus OutputQueue::Start()
{
    std::lock_guard<std::recursive_mutex> streamGuard(mStreamLock);
    std::unique_lock<std::recursive_mutex> guard(mLock);
    {
        std::lock_guard<std::mutex> decoding(mDecoderLock);
        if (!mPassThrough && !mDecoder)
            return mDecoderStatus;
        // Decoded channels come in the order the codec names, where it
        // names one; otherwise in the order the queue was told. The codec
        // names it with its first decoded frame.
        ChannelLabels labels;
        // Asking for a single frame is enough to make the codec name its channels. The audio is
        // not lost: it waits in the decoder, and the block's packet position has moved past it.
        if (mDecoder && !mDecoder->OutputChannelLabels(&labels) && !mBlocks.empty() && mBlocks.front().record)
            DecodeQueuePackets(*mDecoder, &mBlocks.front().packets, 1);
        // Labels that do not match the device's channel count are passed over, as is a missing
        // decoder.
        if (!mDecoder || !mDecoder->OutputChannelLabels(&labels) || labels.size() != mDevice.channels)
            labels = mLabels;
        mDevice.labels = labels;
    }
    if (mStarted && mStream && !mLost)
        return kPlatformNoErr;
    // At most two buffers ahead: of the three a player keeps in circulation,
    // one comes back while the next still waits here. The device asks for
    // more four times per latency, so a shorter one wakes both sides more
    // often for nothing (64 KiB of float stereo lasts 0.19 s).
    const double bytesPerSecond = double(mDevice.rate) * mDeviceFrameBytes;
    double latency = kLatencySeconds;
    // Two 64 KiB blocks of 44.1 kHz float stereo, at 352800 bytes per second, limit the latency to
    // about 0.37 s. With nothing enqueued yet, kLatencySeconds stands.
    if (mLargestBlock > 0)
        latency = std::min(latency, 2.0 * double(mLargestBlock) / bytesPerSecond);
    latency = std::max(latency, kMinimumLatencySeconds);
    std::unique_ptr<PlaybackStream> previous = std::move(mStream);
    // The old stream closes and the new one opens without mLock, so a callback that needs it can
    // finish. mStreamLock stays held, which keeps other Start and Stop calls out meanwhile.
    guard.unlock();
    previous.reset();
    std::unique_ptr<PlaybackStream> stream;
    OSStatus status =
        mRoute.backend->OpenPlayback(mRoute.name, mDevice, size_t(latency * bytesPerSecond), this, &stream);
    if (status != kPlatformNoErr)
        return status;
    guard.lock();
    mStream = std::move(stream);
    mLost = false;
    mStarted = true;
    mDrainSent = false;
    SetRunning(true);
    guard.unlock();
    // Until mStarted was set, PlaybackFill answered requests with 0 bytes, so the stream has to be
    // prompted again now.
    mStream->Refill();
    return kPlatformNoErr;
}

OSStatus OutputQueue::Stop(bool immediate)
{
    std::lock_guard<std::recursive_mutex> streamGuard(mStreamLock);
    std::unique_lock<std::recursive_mutex> guard(mLock);
    if (immediate) {
        // The stream asks for nothing more while it closes.
        mStarted = false;
        std::unique_ptr<PlaybackStream> closing = std::move(mStream);
        // Closing with mLock held could deadlock with a callback waiting for it. A fill that gets
        // in now sees mStarted false and returns nothing.
        guard.unlock();
        closing.reset();
        guard.lock();
        // Dropped buffers get no callback; they merely become free to enqueue again.
        DropPending();
        mDraining = mDrainSent = mStarted = false;
        SetRunning(false);
        std::lock_guard<std::mutex> decoding(mDecoderLock);
        // Clears leftover decoded audio so that it does not play before the next buffer.
        if (mDecoder)
            mDecoder->Reset();
        return kPlatformNoErr;
    }
    // A second gentle stop must not add another flush block.
    if (mDraining)
        return kPlatformNoErr;
    // What the decoder still holds plays last.
    if (!mPassThrough)
        mBlocks.push_back(Block{});
    mDraining = true;
    guard.unlock();
    RefillStream();
    return kPlatformNoErr;
}

void OutputQueue::Dispose(bool immediate)
{
    bool playing;
    {
        std::lock_guard<std::recursive_mutex> streamGuard(mStreamLock);
        std::lock_guard<std::recursive_mutex> guard(mLock);
        playing = mStarted && mStream && !mLost;
    }
    // Closed before stopping, so that callbacks posted from here on find the gate shut and skip
    // the application.
    mGate.Close();
    if (immediate || !playing) {
        Stop(true);
        return;
    }
    // Plays out what it holds, unseen, and goes when done.
    {
        std::lock_guard<std::recursive_mutex> guard(mLock);
        // The queue owns itself until PlaybackDrained or PlaybackLost lets go. This must be set
        // before Stop, since the end may come on another thread.
        mSelfUntilDrained = std::static_pointer_cast<OutputQueue>(shared_from_this());
    }
    Stop(false);
}

void OutputQueue::DropPending()
{
    for (Block& block : mBlocks)
        if (block.record != nullptr)
            block.record->enqueued = false;
    mBlocks.clear();
}

bool OutputQueue::Finished(const Block& block) const
{
    // An empty buffer has 0 of 0 bytes written, so it counts as finished at once and goes back to
    // the application.
    if (mPassThrough)
        return block.written == block.bytes;
    if (!mDecoder)
        return true;
    const bool decoded = block.record ? block.packets.next == block.packets.count : block.flushed;
    // Having read the last packet is not enough: the frames it produced must also have been taken.
    // That way each buffer's callback follows its audio, and the next block starts with an empty
    // decoder.
    return decoded && mDecoder->AvailableFrames() == 0;
}

// Decodes the block ahead of the server, up to wanted frames; the frames
// ready to play, 0 once the block is finished.
UInt32 OutputQueue::DecodedFrames(Block& block, UInt32 wanted)
{
    if (!mDecoder)
        return 0;
    if (block.record) {
        DecodeQueuePackets(*mDecoder, &block.packets, wanted);
    } else if (!block.flushed) {
        mDecoder->Flush();
        // Flushing happens once; later calls only hand out what the flush released.
        block.flushed = true;
    }
    return std::min(wanted, mDecoder->AvailableFrames());
}

size_t OutputQueue::PlaybackFill(void* data, size_t bytes, bool* ended)
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (mLost || !mStarted)
        return 0;
    std::unique_lock<std::mutex> decoding(mDecoderLock, std::defer_lock);
    if (!mPassThrough)
        decoding.lock();
    auto* target = static_cast<UInt8*>(data);
    size_t filled = 0;
    for (;;) {
        // Runs before the room check, so a block used up by the last copy is returned in this same
        // call. The flag is cleared before the callback is posted, so the callback may enqueue the
        // buffer again.
        while (!mBlocks.empty() && Finished(mBlocks.front())) {
            QueueBufferRecord* record = mBlocks.front().record;
            mBlocks.pop_front();
            if (record != nullptr) {
                record->enqueued = false;
                PostBufferDone(record);
            }
        }
        const size_t wanted = bytes - filled;
        // Ensures room for at least one frame, so a zero piece below can only come from the block.
        // With 8-byte frames, a request for 1003 bytes yields 125 frames, and the remaining 3
        // bytes end the loop.
        if (mBlocks.empty() || wanted < mDeviceFrameBytes)
            break;
        Block& block = mBlocks.front();
        size_t piece = mPassThrough
                           ? std::min(wanted, block.bytes - block.written)
                           : size_t(DecodedFrames(block, UInt32(wanted / mDeviceFrameBytes))) * mDeviceFrameBytes;
        piece -= piece % mDeviceFrameBytes;
        if (piece == 0)
            continue;  // a block decoded to nothing more is finished
        if (mPassThrough) {
            std::memcpy(target + filled, block.data + block.written, piece);
            block.written += piece;
        } else {
            mDecoder->Read(target + filled, UInt32(piece / mDeviceFrameBytes));
        }
        // The gain works on the copy, leaving the application's buffer unchanged. It is loaded
        // anew for each piece, so a volume change is heard from the next one.
        mGainTable.Apply(mDevice.sample, target + filled, piece, mGain.load());
        filled += piece;
    }
    // The end is reported once, and only for a requested stop; a queue that merely ran dry returns
    // fewer bytes and goes on when more is enqueued.
    if (mDraining && mBlocks.empty() && !mDrainSent) {
        mDrainSent = true;
        *ended = true;
    }
    return filled;
}

void OutputQueue::PlaybackDrained()
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mDraining = mDrainSent = mStarted = false;
    SetRunning(false);
    if (mSelfUntilDrained) {
        // Let go on the callback side, never inside the server's callback.
        std::shared_ptr<OutputQueue> self = std::move(mSelfUntilDrained);
        mDispatcher->Post([self] {});
    }
}

void OutputQueue::PlaybackLost()
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    // The blocks stay queued with their positions, and mLost makes the next Start open a new
    // stream, which carries on from there.
    mLost = true;
    mStarted = mDraining = mDrainSent = false;
    SetRunning(false);
    // No drain will follow a lost device, so a disposed queue must release itself here as well.
    if (mSelfUntilDrained) {
        std::shared_ptr<OutputQueue> self = std::move(mSelfUntilDrained);
        mDispatcher->Post([self] {});
    }
}

void OutputQueue::SetRunning(bool running)
{
    // Callers hold mLock. Listeners hear of changes only, and the posted call holds a reference
    // that keeps the queue alive until it has run.
    if (mRunning == running)
        return;
    mRunning = running;
    auto self = std::static_pointer_cast<OutputQueue>(shared_from_this());
    mDispatcher->Post([self] { self->TellRunningListeners(); });
}

void OutputQueue::PostBufferDone(QueueBufferRecord* record)
{
    auto self = std::static_pointer_cast<OutputQueue>(shared_from_this());
    mDispatcher->Post([self, record] {
        // Checked when the callback runs rather than when it is posted, so closing the gate also
        // silences calls already waiting.
        if (!self->mGate.Enter())
            return;
        self->mCallback(self->mUserData, self->handle, &record->buffer);
        self->mGate.Leave();
    });
}

OSStatus OutputQueue::RunningValue(UInt32* running) { return RunningUnder(mLock, running); }

OSStatus OutputQueue::GetQueuePropertySize(AudioQueuePropertyID property, UInt32* size)
{
    if (property != kAudioQueueProperty_MagicCookie)
        return kPlatformUnknownProperty;
    std::lock_guard<std::mutex> guard(mDecoderLock);
    *size = UInt32(mCookie.size());
    return kPlatformNoErr;
}

OSStatus OutputQueue::GetQueueProperty(AudioQueuePropertyID property, void* data, UInt32* size)
{
    std::lock_guard<std::mutex> guard(mDecoderLock);
    switch (property) {
    case kAudioQueueProperty_MagicCookie: return CopyPropertyValue(mCookie.data(), mCookie.size(), data, size);
    case kAudioQueueProperty_ChannelLayout: {
        const std::vector<UInt8> record = ChannelLayoutRecord(mLabels);
        return CopyPropertyValue(record.data(), record.size(), data, size);
    }
    case kAudioConverterPrimeInfo: return CopyPropertyValue(&mTrim, sizeof mTrim, data, size);
    default: return kPlatformUnknownProperty;
    }
}

OSStatus OutputQueue::SetQueueProperty(AudioQueuePropertyID property, const void* data, UInt32 size)
{
    switch (property) {
    case kAudioQueueProperty_MagicCookie: {
        if (size > 0 && data == nullptr)
            return kPlatformParamErr;
        std::lock_guard<std::mutex> guard(mDecoderLock);
        const auto* bytes = static_cast<const UInt8*>(data);
        // The cookie is kept even if no decoder can be made from it, and a size of 0 clears it.
        mCookie.assign(bytes, bytes + size);
        if (mPassThrough)
            return kPlatformNoErr;
        mDecoderStatus = PrepareDecoder();
        return mDecoderStatus;
    }
    case kAudioQueueProperty_ChannelLayout: {
        ChannelLabels labels;
        if (!ChannelLabelsFromRecord(data, size, mFormat.mChannelsPerFrame, &labels))
            return data == nullptr ? kPlatformParamErr : kPlatformUnsupportedDataFormat;
        std::lock_guard<std::mutex> guard(mDecoderLock);
        // Reaches the device only when Start opens a stream, and only if the decoder names no
        // usable order itself.
        mLabels = std::move(labels);
        return kPlatformNoErr;
    }
    case kAudioConverterPrimeInfo: {
        if (size != sizeof mTrim)
            return kPlatformBadPropertySize;
        if (!data)
            return kPlatformParamErr;
        std::lock_guard<std::mutex> guard(mDecoderLock);
        // Stored even without a decoder, because PrepareDecoder applies it to those made later.
        std::memcpy(&mTrim, data, sizeof mTrim);
        // Linear PCM has nothing to trim; a decoder trims from its next start.
        if (mDecoder && mFormat.mFormatID != kAudioFormatLinearPCM)
            mDecoder->SetTrim(mTrim.leadingFrames, mTrim.trailingFrames);
        return kPlatformNoErr;
    }
    default: return kPlatformUnknownProperty;
    }
}

OSStatus OutputQueue::SetParameter(AudioQueueParameterID parameter, AudioQueueParameterValue value)
{
    if (parameter != kAudioQueueParam_Volume)
        return kPlatformUnknownProperty;
    // Needs no lock, as PlaybackFill loads the value separately for each piece.
    mGain.store(GainForVolume(value));
    return kPlatformNoErr;
}
