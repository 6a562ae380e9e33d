/*
 * Drives a PacketReader and aborts through FuzzFail at the first answer that breaks the contract.
 * CheckPacketReads makes its reads through ReadChecked, which judges one answer by itself and
 * returns the packets as a PacketList. The pass in order comes first, because it yields the
 * reference copy and the packet count that the random reads and the reads past the end are
 * measured against. Chunk sizes, indexes and the use of descriptions are drawn from one Choices,
 * so adding or removing a draw changes what a given input exercises.
 */
#include "PacketReadCheck.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "PlatformStatus.h"

namespace {

// The whole buffer of one read, and all packets kept for comparison.
constexpr size_t kMaxBufferBytes = 16u << 20;
constexpr size_t kMaxKeptBytes = 32u << 20;

// packets is filled only when status reports success and count is above 0.
struct ReadResult {
    OSStatus status = 0;
    UInt32 count = 0;
    UInt32 bytes = 0;
    PacketList packets;
};

bool HasConstantPackets(const AudioStreamBasicDescription& format)
{
    return format.mBytesPerPacket > 0 && format.mFramesPerPacket > 0;
}

// Draws a packet count, cut so that count times bound stays within kMaxBufferBytes for bounds up
// to that size. With a bound of 1 MiB the limit is 16 packets: a drawn 100 becomes 16, a drawn 13
// stays. The floor of 1 keeps the request from being empty, and a bound of 0 skips the division.
UInt32 ChunkSize(Choices& choices, UInt32 bound)
{
    static const UInt32 sizes[] = {1, 2, 3, 5, 8, 13, 32, 100, 1000, 4096};
    UInt32 n = sizes[choices.Below(sizeof sizes / sizeof sizes[0])];
    if (bound > 0)
        n = std::max<UInt32>(1, UInt32(std::min<UInt64>(n, kMaxBufferBytes / bound)));
    return n;
}

// One read of up to n packets from first into buffers of exactly the size
// the contract promises is enough, so that any write beyond them is caught.
ReadResult ReadChecked(const AudioStreamBasicDescription& format, UInt32 bound, const PacketReader& read, SInt64 first,
                       UInt32 n, bool withDescriptions)
{
    const size_t capacity = size_t(n) * bound;
    std::unique_ptr<UInt8[]> buffer(new UInt8[capacity]);
    std::unique_ptr<AudioStreamPacketDescription[]> descriptions;
    if (withDescriptions) {
        descriptions.reset(new AudioStreamPacketDescription[n]);
        // All bits set: a description the reader leaves alone fails below.
        std::memset(descriptions.get(), 0xFF, sizeof(AudioStreamPacketDescription) * n);
    }

    ReadResult r;
    r.count = n;
    // A reader that succeeds without setting the byte count leaves this value, which then fails
    // the comparison with 0 or with the capacity.
    r.bytes = 0xFFFFFFFFu;
    r.status = read(first, &r.count, buffer.get(), &r.bytes, descriptions.get());
    if (r.status != kPlatformNoErr)
        return r;
    // This must come before the loops below, since descriptions has only n entries and is indexed
    // up to the returned count.
    if (r.count > n)
        FuzzFail("read of %u packets at %lld returned %u", n, static_cast<long long>(first), r.count);
    if (r.count == 0) {
        if (r.bytes != 0)
            FuzzFail("read at %lld returned no packets but %u bytes", static_cast<long long>(first), r.bytes);
        return r;
    }
    if (r.bytes > capacity)
        FuzzFail("read of %u packets at %lld returned %u bytes, more than %u x %u", r.count,
                 static_cast<long long>(first), r.bytes, n, bound);

    // Constant packets need no descriptions; a reader may leave them alone.
    if (HasConstantPackets(format)) {
        if (r.bytes != UInt64(r.count) * format.mBytesPerPacket)
            FuzzFail("%u constant packets of %u bytes returned as %u bytes", r.count, format.mBytesPerPacket, r.bytes);
        r.packets.bytes.assign(buffer.get(), buffer.get() + r.bytes);
        // starts already holds a 0, so only the ends are added: three packets of 4 bytes give 0,
        // 4, 8, 12.
        for (UInt32 i = 0; i < r.count; ++i)
            r.packets.starts.push_back(size_t(i + 1) * format.mBytesPerPacket);
        return r;
    }

    SInt64 previousEnd = 0;
    for (UInt32 i = 0; i < r.count; ++i) {
        const AudioStreamPacketDescription& d = descriptions[i];
        if (d.mStartOffset == -1 && d.mDataByteSize == 0xFFFFFFFFu && d.mVariableFramesInPacket == 0xFFFFFFFFu)
            FuzzFail("packet %lld: description left unfilled (%u bytes, %u frames per packet)",
                     static_cast<long long>(first) + i, format.mBytesPerPacket, format.mFramesPerPacket);
        // Gaps between packets are allowed, overlaps are not: after a packet ending at 10, an
        // offset of 12 passes and 9 fails. previousEnd starts at 0, so a negative offset fails the
        // first test and never reaches the unsigned cast in the second.
        if (d.mStartOffset < previousEnd || UInt64(d.mStartOffset) + d.mDataByteSize > r.bytes)
            FuzzFail("packet %lld described at %lld, %u bytes, outside %u returned bytes or overlapping",
                     static_cast<long long>(first) + i, static_cast<long long>(d.mStartOffset), d.mDataByteSize,
                     r.bytes);
        if (d.mDataByteSize > bound)
            FuzzFail("packet %lld of %u bytes above the upper bound %u", static_cast<long long>(first) + i,
                     d.mDataByteSize, bound);
        // Packets of constant byte size get here only when their frame count varies; the fully
        // constant case has already returned.
        if (format.mBytesPerPacket > 0 && d.mDataByteSize != format.mBytesPerPacket)
            FuzzFail("packet %lld of %u bytes in a format of %u-byte packets", static_cast<long long>(first) + i,
                     d.mDataByteSize, format.mBytesPerPacket);
        previousEnd = d.mStartOffset + d.mDataByteSize;
        // Append closes any gaps, so later comparisons see packet contents and not where the
        // reader placed them in its buffer.
        r.packets.Append(buffer.get() + d.mStartOffset, d.mDataByteSize);
        if (format.mFramesPerPacket == 0)
            r.packets.frames.push_back(d.mVariableFramesInPacket);
    }
    return r;
}

}  // namespace

void CheckFormatAndBound(const AudioStreamBasicDescription& format, UInt32 bound)
{
    // isfinite is needed besides the sign test: a NaN rate is not <= 0 and would pass that test
    // alone.
    if (!std::isfinite(format.mSampleRate) || format.mSampleRate <= 0 || format.mFormatID == 0 ||
        format.mChannelsPerFrame == 0)
        FuzzFail("open file reports an incomplete format: rate %g, format %08x, %u channels", format.mSampleRate,
                 format.mFormatID, format.mChannelsPerFrame);
    if (bound > kLargestPlausiblePacketBound)
        FuzzFail("open file promises packets of up to %u bytes", bound);
    if (bound < format.mBytesPerPacket)
        FuzzFail("upper bound %u below the constant packet size %u", bound, format.mBytesPerPacket);
}

PacketsRead CheckPacketReads(const AudioStreamBasicDescription& format, UInt32 bound, const PacketReader& read,
                             Choices& choices, SInt64 maxPackets)
{
    const bool constant = HasConstantPackets(format);
    // Descriptions are optional only for constant packets, where a draw decides; for other formats
    // the short circuit skips the draw.
    auto withDescriptions = [&] { return !constant || choices.Below(2) == 0; };

    PacketsRead result;
    PacketList& kept = result.packets;
    bool keeping = true;
    SInt64 next = 0;
    bool reachedEnd = false;
    while (next < maxPackets) {
        const ReadResult r = ReadChecked(format, bound, read, next, ChunkSize(choices, bound), withDescriptions());
        if (r.status != kPlatformNoErr)
            break;  // damaged data: a player stops here too
        if (r.count == 0) {
            // Only a successful read of no packets proves the end. Stopping on an error or at
            // maxPackets leaves this false.
            reachedEnd = true;
            break;
        }
        for (size_t i = 0; keeping && i < r.packets.Count(); ++i) {
            // After the first packet that does not fit, keeping stays false and nothing more is
            // stored, even a smaller packet. That makes kept an unbroken prefix, so index j in it
            // is packet j of the file.
            keeping = kept.bytes.size() + r.packets.Size(i) <= kMaxKeptBytes;
            if (!keeping)
                break;
            kept.Append(r.packets.Data(i), r.packets.Size(i));
            if (i < r.packets.frames.size())
                kept.frames.push_back(r.packets.frames[i]);
        }
        next += r.count;
    }

    for (int k = 0; k < 4 && next > 0; ++k) {
        // Every index below next has been read once already, so failing or returning nothing here
        // is an inconsistency. The loop's next > 0 also keeps Below from dividing by zero.
        const SInt64 at = SInt64(choices.Below(UInt64(next)));
        const UInt32 n = std::min<UInt32>(UInt32(1 + choices.Below(3)), ChunkSize(choices, bound));
        const ReadResult r = ReadChecked(format, bound, read, at, n, withDescriptions());
        if (r.status != kPlatformNoErr || r.count == 0)
            FuzzFail("packet %lld read in order but not at random: status %d, %u packets", static_cast<long long>(at),
                     int(r.status), r.count);
        for (size_t i = 0; i < r.packets.Count() && size_t(at) + i < kept.Count(); ++i) {
            const size_t j = size_t(at) + i;
            // Frame counts are compared only where both lists have one; frames stays empty when
            // the format fixes the frames per packet.
            const bool sameFrames =
                i >= r.packets.frames.size() || j >= kept.frames.size() || r.packets.frames[i] == kept.frames[j];
            // Sizes are compared first, so memcmp covers equal lengths, and it is skipped for
            // empty packets.
            if (r.packets.Size(i) != kept.Size(j) || !sameFrames ||
                (kept.Size(j) > 0 && std::memcmp(r.packets.Data(i), kept.Data(j), kept.Size(j)) != 0))
                FuzzFail("packet %lld differs between reading in order and at random", static_cast<long long>(j));
        }
    }

    if (reachedEnd) {
        // The large indexes expose arithmetic that wraps: 2^62 times a packet size of 4 is 2^64,
        // which is 0 in 64 bits and would look like the start of the data.
        for (SInt64 at : {next, next + 1, next + 1000, SInt64(1) << 40, SInt64(1) << 62}) {
            const ReadResult r = ReadChecked(format, bound, read, at, 2, withDescriptions());
            if (r.status != kPlatformNoErr || r.count != 0)
                FuzzFail("read at %lld, at or past the end of %lld packets: status %d, %u packets",
                         static_cast<long long>(at), static_cast<long long>(next), int(r.status), r.count);
        }
    }
    // Unlike an index past the end, which must succeed with no packets, a negative index must be
    // an error.
    const ReadResult before = ReadChecked(format, bound, read, -1, 1, withDescriptions());
    if (before.status == kPlatformNoErr)
        FuzzFail("read at packet -1 succeeded with %u packets", before.count);
    // Reaching the end is not enough: if packets were dropped for size, the list is only a prefix.
    result.complete = reachedEnd && keeping;
    return result;
}
