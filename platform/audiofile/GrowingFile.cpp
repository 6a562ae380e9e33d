/*
 * Serves fixed-size packets from a file that a spool's thread is still filling. MakeGrowingFile
 * takes over the spool and the file object opened on it, and the constructor copies the format and
 * labels and notes where the packets start. ReadPackets turns packet numbers into a byte offset,
 * blocks in the spool until those bytes are there or the input has ended, then lets
 * ContiguousPackets do the reading. Writes and cookie changes are refused.
 */
#include "audiofile/GrowingFile.h"

#include <algorithm>
#include <cerrno>

#include "audiofile/ContiguousPackets.h"

namespace {

class GrowingFile : public AudioFileObject {
public:
    GrowingFile(std::unique_ptr<InputSpool> spool, std::unique_ptr<AudioFileObject> opened)
        : spool_(std::move(spool)),
          opened_(std::move(opened)),
          run_(opened_->ContiguousPacketRun())
    {
        format = opened_->format;
        channelLabels = opened_->channelLabels;
    }

    OSStatus ReadPackets(SInt64 first, UInt32* ioCount, void* out, UInt32* outBytes,
                         AudioStreamPacketDescription*) override
    {
        if (first < 0)
            return kPlatformInvalidPacket;
        const UInt64 packetBytes = format.mBytesPerPacket;
        const UInt64 start = UInt64(run_.start);
        // With 4-byte packets from offset 44, asking for 5 packets from packet 10 waits for byte
        // 44 + 15 * 4 = 104.
        UInt64 end = start + (UInt64(first) + *ioCount) * packetBytes;
        if (run_.bytes != PacketRun::kToEndOfFile)
            end = std::min(end, start + UInt64(run_.bytes) / packetBytes * packetBytes);
        const UInt64 held = spool_->WaitFor(end);
        // If the input ended at byte 90, (90 - 44) / 4 = 11 whole packets are there; the 2 bytes
        // left over are not served.
        const UInt64 available = held > start ? (held - start) / packetBytes : 0;
        const ContiguousPackets packets{spool_->File(), start, std::min(available, (end - start) / packetBytes),
                                        format.mBytesPerPacket};
        if (OSStatus status = packets.Read(first, ioCount, out, outBytes))
            return status;
        // A read that failed cuts the input short: what came before it played.
        return *ioCount == 0 ? spool_->WaitForEnd() : kPlatformNoErr;
    }

    OSStatus WritePackets(SInt64, UInt32*, const void*, UInt32, const AudioStreamPacketDescription*) override
    {
        return kPlatformFileNotWritable;
    }

    UInt32 PacketSizeUpperBound() override { return format.mBytesPerPacket; }

    // Known where the header states the size; a stream's is not.
    Float64 EstimatedDuration() override
    {
        if (run_.bytes == PacketRun::kToEndOfFile || !(format.mSampleRate > 0))
            return 0;
        const UInt64 wholePackets = UInt64(run_.bytes) / format.mBytesPerPacket;
        return Float64(wholePackets) * format.mFramesPerPacket / format.mSampleRate;
    }

    std::vector<UInt8> MagicCookie() override { return opened_->MagicCookie(); }
    OSStatus SetMagicCookie(const void*, UInt32) override { return kPlatformFileNotWritable; }

    OSStatus Close() override
    {
        // Stops and joins the copy thread. spool_ is null from here on, so no read may follow.
        spool_.reset();
        return opened_->Close();
    }

private:
    std::unique_ptr<InputSpool> spool_;
    std::unique_ptr<AudioFileObject> opened_;
    // Declared after opened_ because the constructor fills it by asking opened_, and members are
    // built in declaration order.
    PacketRun run_;
};

}  // namespace

std::unique_ptr<AudioFileObject> MakeGrowingFile(std::unique_ptr<InputSpool> spool,
                                                 std::unique_ptr<AudioFileObject> opened)
{
    return std::make_unique<GrowingFile>(std::move(spool), std::move(opened));
}
