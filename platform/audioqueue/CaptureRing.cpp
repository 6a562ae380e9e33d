#include "audioqueue/CaptureRing.h"

#include <algorithm>
#include <cstring>

void CaptureRing::Reset(size_t capacity, UInt32 frameBytes, UInt8 silence)
{
    mFrameBytes = frameBytes;
    mSilence = silence;
    mData.assign(capacity - capacity % frameBytes, 0);
    mLimit = mData.size();
    Clear();
}

void CaptureRing::Clear() { mStart = mBytes = 0; }

void CaptureRing::Append(const void* data, size_t bytes)
{
    bytes -= bytes % mFrameBytes;
    // A server that stalled and then catches up sends the time it missed in
    // a burst, faster than the queue's thread can take it out: the ring grows
    // to hold it.
    if (bytes > mData.size() - mBytes && mData.size() < mLimit)
        Grow(mBytes + bytes);
    const size_t room = mData.size() - mBytes;
    // A backlog beyond that is dropped: the application has held every
    // buffer for longer than the ring lasts.
    if (bytes > room)
        bytes = room - room % mFrameBytes;
    size_t end = (mStart + mBytes) % mData.size();
    const auto* source = static_cast<const UInt8*>(data);
    while (bytes > 0) {
        const size_t piece = std::min(bytes, mData.size() - end);
        if (source != nullptr) {
            std::memcpy(mData.data() + end, source, piece);
            source += piece;
        } else {
            std::memset(mData.data() + end, mSilence, piece);
        }
        mBytes += piece;
        bytes -= piece;
        end = (end + piece) % mData.size();
    }
}

void CaptureRing::KeepFrames(size_t frames) { mBytes = std::min(Frames(), frames) * mFrameBytes; }

const UInt8* CaptureRing::Front(size_t wanted, size_t* frames)
{
    *frames = std::min({wanted, Frames(), (mData.size() - mStart) / mFrameBytes});
    return mData.data() + mStart;
}

void CaptureRing::Consume(size_t frames)
{
    const size_t bytes = std::min(frames * mFrameBytes, mBytes);
    mStart = (mStart + bytes) % mData.size();
    mBytes -= bytes;
}

void CaptureRing::Take(UInt8* target, size_t frames)
{
    const size_t bytes = std::min(frames * mFrameBytes, mBytes);
    if (bytes == 0)
        return;
    const size_t first = std::min(bytes, mData.size() - mStart);
    std::memcpy(target, mData.data() + mStart, first);
    std::memcpy(target + first, mData.data(), bytes - first);
    Consume(frames);
}

// To at least bytes, at most the limit, keeping what the ring holds in order.
void CaptureRing::Grow(size_t bytes)
{
    const size_t size = std::min(mLimit, std::max(bytes, 2 * mData.size()));
    std::vector<UInt8> grown(size - size % mFrameBytes);
    const size_t first = std::min(mBytes, mData.size() - mStart);
    std::memcpy(grown.data(), mData.data() + mStart, first);
    std::memcpy(grown.data() + first, mData.data(), mBytes - first);
    mData.swap(grown);
    mStart = 0;
}
