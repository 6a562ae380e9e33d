// Captured audio waiting for the queue's thread: whole frames in a ring of
// bytes that may grow, up to a limit, to hold a burst after a stall. The
// ring's size is whole frames, so no frame is ever split across its end.
#pragma once

#include <cstddef>
#include <vector>

#include "AudioTypes.h"

class CaptureRing {
public:
    // Empties the ring and sizes it to capacity bytes of frameBytes-long
    // frames; silence is the byte that fills a hole.
    void Reset(size_t capacity, UInt32 frameBytes, UInt8 silence);
    void Clear();
    // What the ring may grow to.
    void SetLimit(size_t bytes) { mLimit = bytes; }

    // Appends whole frames, or silence where data is null. What finds no
    // room, even after growing, is dropped.
    void Append(const void* data, size_t bytes);
    // Drops the newest frames beyond the first `frames`.
    void KeepFrames(size_t frames);

    size_t Frames() const { return mBytes / mFrameBytes; }
    size_t Bytes() const { return mBytes; }

    // The oldest frames up to the ring's end, at most `wanted`.
    const UInt8* Front(size_t wanted, size_t* frames);
    // Removes the oldest frames.
    void Consume(size_t frames);
    // Copies the oldest frames out and removes them.
    void Take(UInt8* target, size_t frames);

private:
    void Grow(size_t bytes);

    std::vector<UInt8> mData;
    size_t mStart = 0;
    size_t mBytes = 0;
    size_t mLimit = 0;
    UInt32 mFrameBytes = 1;
    UInt8 mSilence = 0;
};
