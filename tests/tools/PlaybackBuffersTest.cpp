/*
 * Checks how playback refills are sized for half a second of sound, and when a format needs packet
 * descriptions. Two tables of parameters feed one test body each, which builds a format from the
 * row and compares the results with the row's last fields. Two separate tests cover rates and
 * products too extreme for the table.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "PlaybackBuffers.h"

namespace {

struct SizingCase {
    Float64 sampleRate;
    UInt32 framesPerPacket;
    UInt32 maxPacketSize;
    UInt32 bufferSize;
    UInt32 packetsPerRead;
};

// GoogleTest prints a failing row through this, so the message shows the inputs instead of raw
// bytes.
std::ostream& operator<<(std::ostream& out, const SizingCase& c)
{
    return out << c.sampleRate << " Hz, " << c.framesPerPacket << " frames/packet, max packet " << c.maxPacketSize;
}

class CalculateBytesForTimeTable : public testing::TestWithParam<SizingCase> {};

TEST_P(CalculateBytesForTimeTable, HalfASecond)
{
    const SizingCase& c = GetParam();
    CAStreamBasicDescription format;
    format.mSampleRate = c.sampleRate;
    format.mFramesPerPacket = c.framesPerPacket;
    // Both start at 1, so a row that expects 0 packets passes only if the call writes that 0.
    UInt32 bufferSize = 1, packets = 1;
    CalculateBytesForTime(format, c.maxPacketSize, 0.5, &bufferSize, &packets);
    EXPECT_EQ(bufferSize, c.bufferSize);
    EXPECT_EQ(packets, c.packetsPerRead);
    // One refill never overflows its buffer.
    EXPECT_LE(UInt64(packets) * c.maxPacketSize, bufferSize);
}

// With 1152 frames and 1044 bytes a packet, 22050 frames are 19.14 packets: 19982 bytes once the
// fraction is dropped, holding 19 whole packets. At 4 bytes a frame the 88200 bytes are cut to
// 65536, or 16384 packets.
INSTANTIATE_TEST_SUITE_P(
    Table, CalculateBytesForTimeTable,
    testing::Values(SizingCase{44100, 1, 4, 65536, 16384}, SizingCase{8000, 1, 2, 16384, 8192},
                    SizingCase{22050, 1, 2, 22050, 11025}, SizingCase{44100, 1152, 1044, 19982, 19},
                    SizingCase{44100, 1024, 1536, 33075, 21}, SizingCase{44100, 0, 1000, 65536, 65},
                    SizingCase{8000, 0, 1000, 65536, 65}, SizingCase{44100, 0, 100000, 100000, 1},
                    SizingCase{44100, 1024, 200000, 65536, 0},
                    // Exactly 65536 stays; just above it with a smaller packet is cut.
                    SizingCase{131072, 1, 1, 65536, 65536}, SizingCase{65537 * 2, 1, 1, 65536, 65536},
                    // Frames per packet 0 and a packet of exactly 65535 or 65536 bytes.
                    SizingCase{44100, 0, 65535, 65536, 1}, SizingCase{44100, 0, 65536, 65536, 1},
                    // Above 65536 stays only while it does not exceed one packet.
                    SizingCase{44100, 44100, 200000, 100000, 0}, SizingCase{44100, 4096, 70000, 65536, 0},
                    // Below the minimum, and no rate at all.
                    SizingCase{100, 1, 2, 16384, 8192}, SizingCase{0, 1, 4, 16384, 4096},
                    // A file without packets reports a largest packet of 0: nothing to read.
                    SizingCase{44100, 1024, 0, 16384, 0}, SizingCase{44100, 0, 0, 65536, 0}));

TEST(CalculateBytesForTime, SaturatesAHugeProduct)
{
    CAStreamBasicDescription format;
    format.mSampleRate = 1e12;
    format.mFramesPerPacket = 1;
    UInt32 bufferSize = 0, packets = 0;
    // The product, about 2e21 bytes, does not fit a UInt32 and must stop at its maximum. That
    // equals the packet size, so the cut to 65536 does not apply and one packet fits.
    CalculateBytesForTime(format, 4294967295u, 0.5, &bufferSize, &packets);
    EXPECT_EQ(bufferSize, 4294967295u);
    EXPECT_EQ(packets, 1u);
}

TEST(CalculateBytesForTime, NegativeOrMissingRateGivesTheMinimum)
{
    // NaN compares false with everything, so it can slip past a plain range check that stops a
    // negative rate.
    for (Float64 rate : {-44100.0, std::nan("")}) {
        CAStreamBasicDescription format;
        format.mSampleRate = rate;
        format.mFramesPerPacket = 1;
        UInt32 bufferSize = 0, packets = 0;
        CalculateBytesForTime(format, 4, 0.5, &bufferSize, &packets);
        EXPECT_EQ(bufferSize, 16384u) << rate;
        EXPECT_EQ(packets, 4096u) << rate;
    }
}

struct DescriptionCase {
    UInt32 bytesPerPacket;
    UInt32 framesPerPacket;
    bool needed;
};

class PacketDescriptionDecision : public testing::TestWithParam<DescriptionCase> {};

TEST_P(PacketDescriptionDecision, NeededWhenEitherIsVariable)
{
    // Zeroed first, so only the two fields set below can affect the answer.
    AudioStreamBasicDescription format{};
    format.mBytesPerPacket = GetParam().bytesPerPacket;
    format.mFramesPerPacket = GetParam().framesPerPacket;
    EXPECT_EQ(PacketDescriptionsNeeded(format), GetParam().needed);
}

// A zero in either field means that it varies from packet to packet. Constant packets need no
// descriptions even when they hold many frames, as with 34 bytes for 64 frames.
INSTANTIATE_TEST_SUITE_P(Table, PacketDescriptionDecision,
                         testing::Values(DescriptionCase{4, 1, false}, DescriptionCase{34, 64, false},
                                         DescriptionCase{0, 1024, true}, DescriptionCase{4, 0, true},
                                         DescriptionCase{0, 0, true}));

}  // namespace
