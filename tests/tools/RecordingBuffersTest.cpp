/*
 * Checks the byte size of recording buffers that hold half a second, for constant and variable
 * packet formats. Each row first settles whether the largest packet size must be asked for, and
 * that answer decides what the size calculation is given.
 */
#include <gtest/gtest.h>

#include "RecordingBuffers.h"

namespace {

struct RecordBufferCase {
    const char* what;
    Float64 sampleRate;
    UInt32 bytesPerPacket;
    UInt32 framesPerPacket;
    UInt32 bytesPerFrame;
    bool asksForLargestPacket;
    // Used only when the row expects the question; otherwise 0 is passed.
    UInt32 largestPacket;  // what the queue would report
    UInt32 bufferSize;
};

std::ostream& operator<<(std::ostream& out, const RecordBufferCase& c) { return out << c.what; }

class RecordBufferSizeTable : public testing::TestWithParam<RecordBufferCase> {};

TEST_P(RecordBufferSizeTable, HalfASecond)
{
    const RecordBufferCase& c = GetParam();
    AudioStreamBasicDescription format{};
    format.mSampleRate = c.sampleRate;
    format.mBytesPerPacket = c.bytesPerPacket;
    format.mFramesPerPacket = c.framesPerPacket;
    format.mBytesPerFrame = c.bytesPerFrame;
    EXPECT_EQ(RecordBufferNeedsMaxPacketSize(format), c.asksForLargestPacket);
    // Formats with a constant packet size must reach their result without this value.
    const UInt32 largest = c.asksForLargestPacket ? c.largestPacket : 0;
    EXPECT_EQ(RecordBufferByteSize(format, 0.5, largest), c.bufferSize);
}

// Part frames round up: 5512.5 become 5513, or 11026 bytes. Part packets round down, 62.5 to 62,
// but never below one. With variable frames each frame counts as a packet, so 4000 times 10 gives
// 40000, under a limit of 24 packets or 65536 bytes, whichever is larger.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordBufferSizeTable,
    testing::Values(RecordBufferCase{"stereo 16-bit 44.1 kHz", 44100, 4, 1, 4, false, 0, 88200},
                    RecordBufferCase{"mono 16-bit 11025 Hz", 11025, 2, 1, 2, false, 0, 11026},
                    RecordBufferCase{"encoded, 1024 frames per packet", 44100, 0, 1024, 0, true, 1536, 21 * 1536},
                    RecordBufferCase{"packets longer than half a second", 1000, 0, 4096, 0, true, 700, 700},
                    RecordBufferCase{"fixed packets without frames", 8000, 34, 64, 0, false, 0, 62 * 34},
                    RecordBufferCase{"variable frames per packet", 8000, 0, 0, 0, true, 10, 40000},
                    RecordBufferCase{"variable frames, 24 packets at most", 44100, 0, 0, 0, true, 9216, 24 * 9216},
                    RecordBufferCase{"variable frames, 64 KiB at least", 44100, 0, 0, 0, true, 1000, 65536}));

}  // namespace
