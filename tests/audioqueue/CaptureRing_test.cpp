/*
 * Checks a ring of fixed-size audio frames through its public calls: appending, consuming, growing
 * up to a byte limit, filling holes and trimming. Each frame's bytes carry its number, so
 * comparing byte vectors shows lost, repeated or reordered frames. The helpers drain copies of the
 * ring, which lets a test read the contents and then go on using the same ring.
 */
#include <gtest/gtest.h>

#include <vector>

#include "audioqueue/CaptureRing.h"

namespace {

constexpr UInt32 kFrameBytes = 2;

// Frames first .. first+count-1, each frame's bytes holding its number.
std::vector<UInt8> Frames(size_t first, size_t count)
{
    std::vector<UInt8> bytes;
    for (size_t frame = first; frame < first + count; ++frame)
        bytes.insert(bytes.end(), kFrameBytes, UInt8(frame));
    return bytes;
}

// Takes the ring by value, so the caller's frames are still there for the next check.
std::vector<UInt8> TakeAll(CaptureRing ring)
{
    std::vector<UInt8> out(ring.Bytes());
    ring.Take(out.data(), ring.Frames());
    return out;
}

// What Front and Consume give, piece by piece; a piece ends at the ring's end.
std::vector<UInt8> ReadInPieces(CaptureRing ring, std::vector<size_t>* pieces)
{
    std::vector<UInt8> out;
    while (ring.Frames() > 0) {
        size_t frames = 0;
        const UInt8* front = ring.Front(SIZE_MAX, &frames);
        // Stops the loop if Front gives nothing while Frames is still above zero; Consume(0) would
        // make no progress.
        if (frames == 0)
            break;
        out.insert(out.end(), front, front + frames * kFrameBytes);
        pieces->push_back(frames);
        ring.Consume(frames);
    }
    return out;
}

}  // namespace

TEST(CaptureRing, KeepsFramesInOrderGrowsToItsLimitAndDropsTheRest)
{
    struct Case {
        const char* name;
        size_t capacityFrames;
        size_t limitBytes;
        size_t firstAppend, consumed, secondAppend;
        size_t keptFirst, keptCount;  // frames left in the ring
        std::vector<size_t> pieces;   // what Front gives in turn
    } cases[] = {
        {"wraps", 4, 8, 3, 2, 3, 2, 4, {2, 2}},
        {"full: the rest is dropped", 4, 8, 3, 0, 3, 0, 4, {4}},
        {"grows for a burst", 4, 16, 3, 2, 5, 2, 6, {6}},
        {"grows to its limit, then drops", 4, 12, 3, 1, 6, 1, 6, {6}},
        {"a limit of part of a frame grows to whole frames", 4, 13, 3, 1, 6, 1, 6, {6}},
        {"empties", 4, 8, 3, 3, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        CaptureRing ring;
        ring.Reset(c.capacityFrames * kFrameBytes, kFrameBytes, 0);
        ring.SetLimit(c.limitBytes);
        const std::vector<UInt8> first = Frames(0, c.firstAppend);
        ring.Append(first.data(), first.size());
        ring.Consume(c.consumed);
        const std::vector<UInt8> second = Frames(c.firstAppend, c.secondAppend);
        ring.Append(second.data(), second.size());

        EXPECT_EQ(ring.Frames(), c.keptCount) << c.name;
        EXPECT_EQ(TakeAll(ring), Frames(c.keptFirst, c.keptCount)) << c.name;
        std::vector<size_t> pieces;
        EXPECT_EQ(ReadInPieces(ring, &pieces), Frames(c.keptFirst, c.keptCount)) << c.name;
        EXPECT_EQ(pieces, c.pieces) << c.name;
    }
}

TEST(CaptureRing, HolesAreSilenceAndKeepFramesDropsTheNewest)
{
    CaptureRing ring;
    ring.Reset(8 * kFrameBytes, kFrameBytes, 0x80);
    const std::vector<UInt8> first = Frames(1, 2);
    ring.Append(first.data(), first.size());
    // A null source stands for a hole: 7 bytes give three frames of the 0x80 passed to Reset.
    ring.Append(nullptr, 3 * kFrameBytes + 1);  // the part of a frame is left out
    ring.Append(first.data(), first.size());
    std::vector<UInt8> expected = first;
    expected.insert(expected.end(), 3 * kFrameBytes, 0x80);
    expected.insert(expected.end(), first.begin(), first.end());
    EXPECT_EQ(TakeAll(ring), expected);

    // Of the seven frames, the two oldest and two silent ones remain.
    ring.KeepFrames(4);
    expected.resize(4 * kFrameBytes);
    EXPECT_EQ(TakeAll(ring), expected);
    ring.KeepFrames(10);  // never more than it holds
    EXPECT_EQ(ring.Frames(), 4u);
    ring.Clear();
    EXPECT_EQ(ring.Frames(), 0u);
}
