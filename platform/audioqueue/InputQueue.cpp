#include "audioqueue/InputQueue.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

#include "audioformat/PcmFormat.h"
#include "audioqueue/CaptureFormat.h"

namespace {

// Audio arrives from the server in pieces of about this length: longer
// pieces wake both sides less often. A stop waits for the piece that holds
// its moment, so recordings end when asked however long the pieces are.
constexpr double kFragmentSeconds = 0.1;
// How long past a piece's length a stop waits for it; after that it takes
// what has come.
constexpr double kStopWaitSlackSeconds = 0.2;
// An encoder of packets that vary in frames is fed once this much has been
// captured; others once the front buffer's missing packets are.
constexpr double kEncoderFeedSeconds = 0.25;

UInt64 MonotonicNanoseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return UInt64(now.tv_sec) * 1000000000u + UInt64(now.tv_nsec);
}

}  // namespace

OSStatus InputQueue::Create(const AudioStreamBasicDescription& requested, AudioQueueInputCallback callback,
                            void* userData, CFRunLoopRef runLoop, CFStringRef mode, std::shared_ptr<InputQueue>* out)
{
    AudioStreamBasicDescription format = requested;
    if (format.mFormatID == 0 || !DeviceTakesChannels(format.mChannelsPerFrame) ||
        (format.mSampleRate != 0 && !DeviceTakesRate(format.mSampleRate)))
        return kPlatformUnsupportedDataFormat;
    DeviceRoute route;
    OSStatus routed = DeviceRouteFor(DeviceDirection::Capture, &route);
    if (routed != kPlatformNoErr)
        return routed;
    if (format.mSampleRate == 0) {
        // No rate asked for: the device's own.
        UInt32 rate = 0;
        OSStatus status = route.backend->DeviceRate(DeviceDirection::Capture, route.name, &rate);
        if (status != kPlatformNoErr)
            return status;
        if (!DeviceTakesRate(rate))
            return kPlatformUnsupportedDataFormat;
        format.mSampleRate = rate;
    }

    std::shared_ptr<InputQueue> queue(new InputQueue);
    queue->mCallback = callback;
    queue->mUserData = userData;
    queue->mRoute = route;
    queue->mDevice.rate = UInt32(format.mSampleRate);
    queue->mDevice.channels = format.mChannelsPerFrame;

    const bool linear = format.mFormatID == kAudioFormatLinearPCM || format.mFormatID == kAudioFormatULaw ||
                        format.mFormatID == kAudioFormatALaw;
    // G.711 samples are 8 bits; an encoded format keeps its depth, where it
    // has one, in its flags.
    const bool g711 = format.mFormatID == kAudioFormatULaw || format.mFormatID == kAudioFormatALaw;
    if ((g711 && format.mBitsPerChannel != 0 && format.mBitsPerChannel != 8) ||
        (!linear && format.mBitsPerChannel != 0))
        return kPlatformUnsupportedDataFormat;
    if (linear) {
        CompleteLinearFormat(&format);
        DeviceSample sample;
        if (DeviceSampleForFormat(format, &sample)) {
            queue->mDevice.sample = sample;
        } else {
            PcmLayout layout;
            if (format.mFormatID != kAudioFormatLinearPCM || !LinearPcmLayoutFromFormat(format, &layout) ||
                (layout.nonInterleaved && format.mChannelsPerFrame > 1) ||
                format.mBytesPerPacket != format.mBytesPerFrame || format.mFramesPerPacket != 1)
                return kPlatformUnsupportedDataFormat;
            // Captured as float, converted to the layout asked for.
            queue->mDevice.sample = kDeviceHostFloat;
            AudioStreamBasicDescription captured =
                MakeLinearPcmFormat(format.mSampleRate, format.mChannelsPerFrame, 32, true, true, false);
            OSStatus status = queue->mConverter.Init(captured, format);
            if (status != kPlatformNoErr)
                return status;
            queue->mConvert = true;
        }
        queue->mFormat = format;
        queue->mMaxPacketBytes = format.mBytesPerPacket;
        queue->mDevice.labels = ConventionalChannelLabels(format.mChannelsPerFrame);
    } else {
        queue->mDevice.sample = EncoderInputSample(format);
        queue->mFormat = format;
        OSStatus status = queue->PrepareEncoder();
        if (status != kPlatformNoErr)
            return status;
        // The server converts to the encoder's rate, so the encoder need not.
        if (queue->mEncoder->OutputFormat().mSampleRate != format.mSampleRate) {
            queue->mFormat.mSampleRate = queue->mEncoder->OutputFormat().mSampleRate;
            queue->mDevice.rate = UInt32(queue->mFormat.mSampleRate);
            status = queue->PrepareEncoder();
            if (status != kPlatformNoErr)
                return status;
        }
        queue->mFormat = queue->mEncoder->OutputFormat();
        queue->mMaxPacketBytes = queue->mEncoder->MaximumPacketSize();
        queue->mCookie = queue->mEncoder->MagicCookie();
        queue->mDevice.labels = queue->mEncoder->Labels();
    }
    if (!DeviceStreamFormatValid(queue->mDevice))
        return kPlatformUnsupportedDataFormat;
    queue->mDeviceFrameBytes = DeviceBytesPerFrame(queue->mDevice);
    queue->mRing.Reset(size_t(kBacklogSeconds * queue->mDevice.rate) * queue->mDeviceFrameBytes,
                       queue->mDeviceFrameBytes, SilenceByte(queue->mDevice.sample));
    if (runLoop != nullptr)
        queue->mDispatcher = std::make_unique<CallbackDispatcher>(runLoop, mode);
    // The thread keeps the queue alive until it is told to end.
    queue->mThread = std::thread([self = queue] { self->Run(); });
    *out = std::move(queue);
    return kPlatformNoErr;
}

InputQueue::~InputQueue()
{
    if (mThread.joinable()) {
        if (mThread.get_id() == std::this_thread::get_id())
            mThread.detach();
        else
            mThread.join();
    }
    mStream.reset();
}

OSStatus InputQueue::PrepareEncoder()
{
    const AudioStreamBasicDescription input = DeviceSampleRecord(mDevice.sample, mDevice.rate, mDevice.channels);
    std::unique_ptr<Encoder> encoder;
    OSStatus status = Encoder::Create(input, EncoderRequest(mFormat, mDevice.rate, mDevice.channels), &encoder);
    if (status != kPlatformNoErr)
        return status;
    mEncoder = std::move(encoder);
    mEncoderFlushed = false;
    return kPlatformNoErr;
}

OSStatus InputQueue::Enqueue(QueueBufferRecord* record, UInt32, const AudioStreamPacketDescription*)
{
    const UInt32 smallest = mEncoder ? mMaxPacketBytes : mFormat.mBytesPerFrame;
    if (record->buffer.mAudioDataBytesCapacity < smallest)
        return kPlatformBufferTooSmall;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (record->enqueued)
            return kPlatformBufferNotOwned;
        record->enqueued = true;
        record->buffer.mAudioDataByteSize = 0;
        mQueued.push_back(record);
    }
    mWake.notify_one();
    return kPlatformNoErr;
}

OSStatus InputQueue::Start()
{
    std::lock_guard<std::recursive_mutex> streamGuard(mStreamLock);
    if (mStream) {
        std::lock_guard<std::mutex> guard(mLock);
        if (mCapturing)
            return kPlatformNoErr;
    }
    if (mEncoder && mEncoderFlushed) {
        OSStatus status = PrepareEncoder();
        if (status != kPlatformNoErr)
            return status;
    }
    mStream.reset();
    {
        std::lock_guard<std::mutex> guard(mLock);
        mRing.Clear();
        mSampleTime = 0;
        mMissingFrames = 0;
        mStopFrame = UINT64_MAX;
        mTakenFrames = 0;
        mEncoderPendingPackets = 0;
        mEncoderHeldFrames = 0;
        mArrived = mLost = false;
        mCapturing = true;
    }
    OSStatus status =
        mRoute.backend->OpenCapture(mRoute.name, mDevice, FragmentFrames() * mDeviceFrameBytes, this, &mStream);
    // Asked before taking mLock: the stream's calls take it with the
    // back-end's lock held.
    const size_t serverFrames = status == kPlatformNoErr ? mStream->DeviceBufferBytes() / mDeviceFrameBytes : 0;
    std::lock_guard<std::mutex> guard(mLock);
    if (status != kPlatformNoErr) {
        mCapturing = false;
        return status;
    }
    mRing.SetLimit((size_t(kBacklogSeconds * mDevice.rate) + serverFrames) * mDeviceFrameBytes);
    return status;
}

size_t InputQueue::FragmentFrames() const { return std::max<size_t>(1, size_t(kFragmentSeconds * mDevice.rate)); }

// Frames captured since the queue reported that it runs, by the clock. A
// recording timed from that report is as long as its listener measured,
// however late the report came after the first audio.
UInt64 InputQueue::FramesByClock() const
{
    const double elapsed = double(MonotonicNanoseconds() - mRunningSince) * 1e-9;
    return UInt64(std::llround(elapsed * mDevice.rate));
}

// The frames in the ring that were captured by now. A piece can arrive
// ahead of the queue's clock, holding audio from after this moment: it
// waits in the ring, where a stop at this moment can leave it out. At the
// end everything captured is due.
size_t InputQueue::DueFrames(bool final) const
{
    const size_t inRing = mRing.Frames();
    if (final || !mRunning || mStopFrame != UINT64_MAX)
        return inRing;
    const UInt64 clock = FramesByClock();
    return clock > mTakenFrames ? size_t(std::min<UInt64>(inRing, clock - mTakenFrames)) : 0;
}

// The server sends what it captures a piece at a time, so the audio up to
// this moment may still be on its way: it is awaited, and what arrives after
// this moment is not kept. The frames captured up to now; all of them when
// the queue has not reported that it runs.
UInt64 InputQueue::AwaitCaptureUntilNow(std::unique_lock<std::mutex>& guard)
{
    if (!mCapturing || !mRunning)
        return UINT64_MAX;
    const UInt64 wanted = FramesByClock();
    const UInt64 keep = wanted > mTakenFrames ? wanted - mTakenFrames : 0;
    mRing.KeepFrames(size_t(std::min<UInt64>(mRing.Frames(), keep)));
    mCapturedFrames = std::min(mCapturedFrames, wanted);
    mStopFrame = wanted;
    // The piece holding the frame nearest this moment ends up to a piece and
    // a frame later: at low rates a piece lasts longer than its nominal time.
    const double pieceSeconds = double(FragmentFrames() + 1) / mDevice.rate;
    const auto wait = std::chrono::duration<double>(std::max(kFragmentSeconds, pieceSeconds) + kStopWaitSlackSeconds);
    mCaught.wait_for(guard, wait, [&] { return mLost || mCapturedFrames >= wanted; });
    return wanted;
}

void InputQueue::StopCapture()
{
    UInt64 framesUntilNow;
    {
        std::unique_lock<std::mutex> guard(mLock);
        framesUntilNow = AwaitCaptureUntilNow(guard);
    }
    mStream.reset();  // no more audio arrives after this
    std::unique_lock<std::mutex> guard(mLock);
    if (!mCapturing)
        return;
    // Time the server sent nothing for stays missing: the stop's moment was
    // not reached.
    if (framesUntilNow != UINT64_MAX && framesUntilNow > mCapturedFrames)
        mMissingFrames = framesUntilNow - mCapturedFrames;
    if (std::this_thread::get_id() == mThreadID) {
        Finish(guard);
        return;
    }
    mStopRequest = true;
    mWake.notify_one();
    mStopped.wait(guard, [this] { return !mStopRequest; });
}

bool InputQueue::OnQueueThread()
{
    std::lock_guard<std::mutex> guard(mLock);
    return std::this_thread::get_id() == mThreadID;
}

OSStatus InputQueue::Stop(bool)
{
    // Stopping always hands over what was captured, at once.
    std::unique_lock<std::recursive_mutex> streamGuard(mStreamLock, std::defer_lock);
    if (OnQueueThread() && !streamGuard.try_lock()) {
        // A callback stops while another thread starts or stops: that
        // thread may be waiting for this callback, so finish here and
        // leave the stream to it.
        std::unique_lock<std::mutex> guard(mLock);
        if (mCapturing)
            Finish(guard);
        return kPlatformNoErr;
    }
    if (!streamGuard.owns_lock())
        streamGuard.lock();
    StopCapture();
    return kPlatformNoErr;
}

void InputQueue::Dispose(bool)
{
    Stop(true);
    mGate.Close();
    {
        std::lock_guard<std::mutex> guard(mLock);
        mEnding = true;
    }
    mWake.notify_one();
    if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id())
        mThread.join();
}

void InputQueue::CaptureData(const void* data, size_t bytes)
{
    std::lock_guard<std::mutex> guard(mLock);
    if (!mCapturing)
        return;
    if (mMetering)
        mMeter.Measure(data, bytes);
    if (!mArrived) {
        // The queue reports that it runs when audio first arrives; what this
        // first piece holds was captured before that moment, so a recording
        // timed from the report starts after it.
        mArrived = true;
        mCapturedFrames = 0;
        mWake.notify_one();
        return;
    }
    AppendCaptured(data, bytes);
    if (mRing.Bytes() >= WakeThreshold()) {
        mWake.notify_one();
    }
}

void InputQueue::CaptureHole(size_t bytes)
{
    std::lock_guard<std::mutex> guard(mLock);
    if (!mCapturing)
        return;
    // Silence keeps the time line of the recording.
    AppendCaptured(nullptr, bytes - bytes % mDeviceFrameBytes);
}

void InputQueue::CaptureLost()
{
    std::lock_guard<std::mutex> guard(mLock);
    mLost = true;
    mWake.notify_one();
    mCaught.notify_all();
}

void InputQueue::AppendCaptured(const void* data, size_t bytes)
{
    const UInt64 frames = bytes / mDeviceFrameBytes;
    const UInt64 kept = mCapturedFrames < mStopFrame ? std::min(frames, mStopFrame - mCapturedFrames) : 0;
    mCapturedFrames += frames;
    mCaught.notify_all();
    mRing.Append(data, size_t(kept) * mDeviceFrameBytes);
}

size_t InputQueue::WakeThreshold() const
{
    if (mQueued.empty())
        return SIZE_MAX;
    const size_t ahead = mRing.Frames() - DueFrames(false);
    if (mEncoder)
        return (EncoderFramesWanted() + ahead) * mDeviceFrameBytes;
    const UInt32 frames = mQueued.front()->buffer.mAudioDataBytesCapacity / mFormat.mBytesPerFrame;
    const UInt32 filled = mFill / mFormat.mBytesPerFrame;
    return (size_t(frames - filled) + ahead) * mDeviceFrameBytes;
}

// Frames to capture before the encoder can fill the front buffer: the
// frames of the packets it lacks, less those the encoder already holds.
size_t InputQueue::EncoderFramesWanted() const
{
    if (mFormat.mFramesPerPacket == 0)
        return std::max<size_t>(1, size_t(kEncoderFeedSeconds * mDevice.rate));
    const UInt32 sizedFor = PacketsSizedFor(*mQueued.front());
    const UInt32 have = mFillPackets + mEncoderPendingPackets;
    const UInt32 lacking = have < sizedFor ? sizedFor - have : 1;
    const double frames =
        double(lacking) * mFormat.mFramesPerPacket * mDevice.rate / mFormat.mSampleRate - double(mEncoderHeldFrames);
    return frames > 1 ? size_t(std::ceil(frames)) : 1;
}

// A buffer is sized for packets of the largest size, and most come out far
// smaller: it goes once it holds as many packets as it was sized for,
// rather than seconds later when full in bytes.
UInt32 InputQueue::PacketsSizedFor(const QueueBufferRecord& record) const
{
    return std::max<UInt32>(1, record.buffer.mAudioDataBytesCapacity / std::max<UInt32>(1, mMaxPacketBytes));
}

void InputQueue::Run()
{
    std::unique_lock<std::mutex> guard(mLock);
    mThreadID = std::this_thread::get_id();
    for (;;) {
        mWake.wait(guard, [this] {
            return mEnding || mStopRequest || (mCapturing && mLost) || (mCapturing && mArrived && !mRunning) ||
                   (mCapturing && !mQueued.empty() && mRing.Bytes() >= WakeThreshold());
        });
        if (mStopRequest || (mCapturing && mLost)) {
            Finish(guard);
            continue;
        }
        if (mEnding)
            return;
        if (mCapturing && mArrived && !mRunning) {
            mRunning = true;
            mRunningSince = MonotonicNanoseconds();
            guard.unlock();
            TellRunningListeners();
            guard.lock();
            continue;
        }
        Process(guard, false);
    }
}

void InputQueue::Finish(std::unique_lock<std::mutex>& guard)
{
    if (mCapturing) {
        Process(guard, true);
        mRing.Clear();
        mCapturing = false;
        if (mRunning) {
            mRunning = false;
            guard.unlock();
            TellRunningListeners();
            guard.lock();
        }
    }
    mStopRequest = false;
    mStopped.notify_all();
}

void InputQueue::Process(std::unique_lock<std::mutex>& guard, bool final)
{
    if (mEncoder)
        ProcessEncoded(guard, final);
    else
        ProcessLinear(guard, final);
}

void InputQueue::ProcessLinear(std::unique_lock<std::mutex>& guard, bool final)
{
    const UInt32 frameBytes = mFormat.mBytesPerFrame;
    while (!mQueued.empty()) {
        QueueBufferRecord* record = mQueued.front();
        const UInt32 capacityFrames = record->buffer.mAudioDataBytesCapacity / frameBytes;
        UInt32 filled = mFill / frameBytes;
        size_t due = DueFrames(final);
        // Whole frames from the ring, in at most two pieces where it wraps.
        while (filled < capacityFrames && due > 0) {
            size_t piece = 0;
            const UInt8* source = mRing.Front(std::min<size_t>(due, capacityFrames - filled), &piece);
            const UInt32 frames = UInt32(piece);
            UInt8* target = static_cast<UInt8*>(record->buffer.mAudioData) + mFill;
            if (mConvert) {
                UInt32 converted = 0;
                mConverter.Convert(source, frames, target, capacityFrames - filled, &converted);
            } else {
                std::memcpy(target, source, size_t(frames) * frameBytes);
            }
            mRing.Consume(frames);
            mTakenFrames += frames;
            due -= frames;
            filled += frames;
            mFill = filled * frameBytes;
            mFillFrames = filled;
        }
        if (filled == capacityFrames || (final && filled > 0)) {
            Deliver(guard, record, filled, false);
            continue;
        }
        break;
    }
}

void InputQueue::ProcessEncoded(std::unique_lock<std::mutex>& guard, bool final)
{
    // Hand the encoder everything captured so far, outside the lock.
    if (const size_t due = DueFrames(final)) {
        const size_t bytes = due * mDeviceFrameBytes;
        mTakenFrames += due;
        mScratch.resize(std::max(mScratch.size(), bytes));
        mRing.Take(mScratch.data(), due);
        guard.unlock();
        mEncoder->Encode(mScratch.data(), UInt32(bytes / mDeviceFrameBytes));
        guard.lock();
        KeepEncoderState();
    }
    if (final && !mEncoderFlushed) {
        guard.unlock();
        mEncoder->Flush();
        guard.lock();
        KeepEncoderState();
        mEncoderFlushed = true;
        mCookie = mEncoder->MagicCookie();
    }
    const bool variable = mFormat.mBytesPerPacket == 0 || mFormat.mFramesPerPacket == 0;
    while (!mQueued.empty()) {
        QueueBufferRecord* record = mQueued.front();
        const UInt32 capacity = record->buffer.mAudioDataBytesCapacity;
        const UInt32 sizedFor = PacketsSizedFor(*record);
        if (mFillPackets < sizedFor && mEncoder->PendingPackets() > 0 &&
            mEncoder->NextPacketSize() <= capacity - mFill) {
            if (record->descriptions.size() < mFillPackets + 64)
                record->descriptions.resize(mFillPackets + 256);
            AudioStreamPacketDescription* descriptions = record->descriptions.data() + mFillPackets;
            const UInt32 room = std::min(UInt32(record->descriptions.size()), sizedFor) - mFillPackets;
            UInt32 bytes = 0, packets = 0;
            mEncoder->TakePackets(static_cast<UInt8*>(record->buffer.mAudioData) + mFill, capacity - mFill, room,
                                  &bytes, &packets, descriptions);
            KeepEncoderState();
            for (UInt32 i = 0; i < packets; ++i) {
                descriptions[i].mStartOffset += mFill;
                const UInt32 frames = descriptions[i].mVariableFramesInPacket;
                mFillFrames += frames != 0 ? frames : mFormat.mFramesPerPacket;
            }
            mFill += bytes;
            mFillPackets += packets;
            continue;
        }
        const bool full = mFillPackets >= sizedFor || mEncoder->PendingPackets() > 0;
        if ((full || final) && mFillPackets > 0) {
            Deliver(guard, record, mFillPackets, variable);
            continue;
        }
        break;
    }
}

// What the wake threshold needs of the encoder, for the capture thread,
// which must not touch the encoder while this thread runs it.
void InputQueue::KeepEncoderState()
{
    mEncoderPendingPackets = mEncoder->PendingPackets();
    mEncoderHeldFrames = mEncoder->BufferedFrames();
}

void InputQueue::Deliver(std::unique_lock<std::mutex>& guard, QueueBufferRecord* record, UInt32 packets,
                         bool withDescriptions)
{
    mQueued.pop_front();
    record->enqueued = false;
    record->buffer.mAudioDataByteSize = mFill;
    AudioTimeStamp time{};
    time.mSampleTime = mSampleTime;
    const UInt64 span = UInt64(mFillFrames / mFormat.mSampleRate * 1e9);
    const UInt64 now = MonotonicNanoseconds();
    time.mHostTime = now > span ? now - span : 0;
    time.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
    mSampleTime += mFillFrames;
    mFill = 0;
    mFillPackets = 0;
    mFillFrames = 0;
    guard.unlock();
    if (mDispatcher) {
        auto self = std::static_pointer_cast<InputQueue>(shared_from_this());
        mDispatcher->Post([self, record, time, packets, withDescriptions] {
            if (!self->mGate.Enter())
                return;
            self->mCallback(self->mUserData, self->handle, &record->buffer, &time, packets,
                            withDescriptions ? record->descriptions.data() : nullptr);
            self->mGate.Leave();
        });
    } else if (mGate.Enter()) {
        mCallback(mUserData, handle, &record->buffer, &time, packets,
                  withDescriptions ? record->descriptions.data() : nullptr);
        mGate.Leave();
    }
    guard.lock();
}

OSStatus InputQueue::RunningValue(UInt32* running) { return RunningUnder(mLock, running); }

OSStatus InputQueue::GetQueuePropertySize(AudioQueuePropertyID property, UInt32* size)
{
    switch (property) {
    case kAudioConverterPropertyMaximumOutputPacketSize: *size = sizeof(UInt32); return kPlatformNoErr;
    case kAudioQueueProperty_InputGapSeconds: *size = sizeof(Float64); return kPlatformNoErr;
    case kAudioConverterCompressionMagicCookie: {
        std::lock_guard<std::mutex> guard(mLock);
        *size = UInt32(mCookie.size());
        return kPlatformNoErr;
    }
    case kAudioQueueProperty_EnableLevelMetering: *size = sizeof(UInt32); return kPlatformNoErr;
    case kAudioQueueProperty_CurrentLevelMeterDB:
        *size = mDevice.channels * UInt32(sizeof(AudioQueueLevelMeterState));
        return kPlatformNoErr;
    default: return kPlatformUnknownProperty;
    }
}

OSStatus InputQueue::GetQueueProperty(AudioQueuePropertyID property, void* data, UInt32* size)
{
    switch (property) {
    case kAudioConverterPropertyMaximumOutputPacketSize:
        return CopyPropertyValue(&mMaxPacketBytes, sizeof mMaxPacketBytes, data, size);
    case kAudioQueueProperty_InputGapSeconds: {
        if (*size < sizeof(Float64))
            return kPlatformBadPropertySize;
        Float64 seconds;
        {
            std::lock_guard<std::mutex> guard(mLock);
            seconds = Float64(mMissingFrames) / mDevice.rate;
        }
        return CopyPropertyValue(&seconds, sizeof seconds, data, size);
    }
    case kAudioConverterCompressionMagicCookie: {
        std::lock_guard<std::mutex> guard(mLock);
        return CopyPropertyValue(mCookie.data(), mCookie.size(), data, size);
    }
    case kAudioQueueProperty_EnableLevelMetering: {
        if (*size < sizeof(UInt32))
            return kPlatformBadPropertySize;
        std::lock_guard<std::mutex> guard(mLock);
        const UInt32 on = mMetering ? 1 : 0;
        return CopyPropertyValue(&on, sizeof on, data, size);
    }
    case kAudioQueueProperty_CurrentLevelMeterDB: {
        const UInt32 count = std::min(UInt32(*size / sizeof(AudioQueueLevelMeterState)), mDevice.channels);
        if (count == 0)
            return kPlatformBadPropertySize;
        std::lock_guard<std::mutex> guard(mLock);
        if (!mMetering)
            return kPlatformParamErr;
        mMeter.Take(static_cast<AudioQueueLevelMeterState*>(data), count);
        *size = count * UInt32(sizeof(AudioQueueLevelMeterState));
        return kPlatformNoErr;
    }
    case kAudioQueueProperty_ChannelLayout: {
        std::lock_guard<std::recursive_mutex> streamGuard(mStreamLock);
        const std::vector<UInt8> record = ChannelLayoutRecord(mDevice.labels);
        return CopyPropertyValue(record.data(), record.size(), data, size);
    }
    case kAudioConverterPrimeInfo: {
        if (*size < sizeof(AudioConverterPrimeInfo))
            return kPlatformBadPropertySize;
        AudioConverterPrimeInfo info{};
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (mEncoder) {
                info.leadingFrames = mEncoder->PrimingFrames();
                if (mEncoderFlushed)
                    info.trailingFrames = mEncoder->RemainderFrames();
            }
        }
        return CopyPropertyValue(&info, sizeof info, data, size);
    }
    default: return kPlatformUnknownProperty;
    }
}

OSStatus InputQueue::SetQueueProperty(AudioQueuePropertyID property, const void* data, UInt32 size)
{
    switch (property) {
    case kAudioQueueProperty_ChannelLayout: {
        ChannelLabels labels;
        if (!ChannelLabelsFromRecord(data, size, mDevice.channels, &labels))
            return data == nullptr ? kPlatformParamErr : kPlatformUnsupportedDataFormat;
        std::lock_guard<std::recursive_mutex> streamGuard(mStreamLock);
        if (mStream)
            return kPlatformPropertyNotWritable;
        // An encoder takes its channels in its own order only.
        if (mEncoder && labels != mEncoder->Labels())
            return kPlatformUnsupportedDataFormat;
        mDevice.labels = std::move(labels);
        return kPlatformNoErr;
    }
    case kAudioQueueProperty_EnableLevelMetering: {
        if (size != sizeof(UInt32))
            return kPlatformBadPropertySize;
        UInt32 on;
        std::memcpy(&on, data, sizeof on);
        std::lock_guard<std::mutex> guard(mLock);
        if (on != 0 && !mMetering)
            mMeter.Configure(mDevice.sample, mDevice.channels);
        mMetering = on != 0;
        return kPlatformNoErr;
    }
    case kAudioQueueProperty_CurrentLevelMeterDB:
    case kAudioConverterPropertyMaximumOutputPacketSize:
    case kAudioConverterCompressionMagicCookie:
    case kAudioQueueProperty_InputGapSeconds:
    case kAudioConverterPrimeInfo: return kPlatformPropertyNotWritable;
    default: return kPlatformUnknownProperty;
    }
}
