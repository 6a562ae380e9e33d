#include "audiofile/SimpleContainerWriter.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include "audiofile/ContiguousPackets.h"
#include "audiofile/FileAccess.h"
#include "audiofile/SimpleContainerHeader.h"
#include "bytes/ByteOrder.h"

namespace {

class SimpleContainerWriter : public AudioFileObject {
public:
    SimpleContainerWriter(int fd, const AudioStreamBasicDescription& f, SimpleHeader h)
        : fd_(fd),
          header_(std::move(h))
    {
        format = f;
        writable = true;
    }
    ~SimpleContainerWriter() override
    {
        if (fd_ >= 0)
            close(fd_);
    }

    // The header with its sizes for no data yet, so that a file left
    // before its first write reads as empty.
    OSStatus WriteHeader()
    {
        std::vector<UInt8> bytes = header_.bytes;
        for (const SimpleHeaderField& field : header_.fields)
            EncodeField(field, 0, bytes.data() + field.offset);
        return WriteAllAt(fd_, bytes.data(), bytes.size(), 0);
    }
    void ReleaseFd() { fd_ = -1; }

    OSStatus ReadPackets(SInt64 first, UInt32* ioCount, void* out, UInt32* outBytes,
                         AudioStreamPacketDescription*) override
    {
        const ContiguousPackets packets{fd_, header_.bytes.size(), dataBytes_ / format.mBytesPerPacket,
                                        format.mBytesPerPacket};
        return packets.Read(first, ioCount, out, outBytes);
    }

    OSStatus WritePackets(SInt64 first, UInt32* ioCount, const void* data, UInt32 bytes,
                          const AudioStreamPacketDescription*) override
    {
        const UInt64 packetBytes = format.mBytesPerPacket;
        if (first < 0 || UInt64(first) > dataBytes_ / packetBytes)
            return kPlatformInvalidPacket;
        const UInt64 count = *ioCount;
        const UInt64 size = count * packetBytes;
        if (size > bytes)
            return kPlatformParamErr;
        const UInt64 end = UInt64(first) * packetBytes + size;
        // Both chunk sizes and AU's data size are 32-bit; AU keeps 0xFFFFFFFF for "unknown".
        if (header_.bytes.size() + end + 1 - 8 > 0xFFFFFFFEull)
            return kPlatformTooLarge;
        size_t done = 0;
        const OSStatus status =
            WriteAllAt(fd_, data, size, off_t(header_.bytes.size() + UInt64(first) * packetBytes), &done);
        const UInt64 whole = done / packetBytes;
        dataBytes_ = std::max<UInt64>(dataBytes_, (UInt64(first) + whole) * packetBytes);
        *ioCount = UInt32(whole);
        if (status) {
            // A write cut short keeps the whole packets that reached the
            // file, its header counting them, and drops the rest.
            if (!UpdateSizes(0))
                (void)ftruncate(fd_, off_t(header_.bytes.size() + dataBytes_));
            return status;
        }
        return UpdateSizes(0);
    }

    UInt32 PacketSizeUpperBound() override { return format.mBytesPerPacket; }

    std::vector<UInt8> MagicCookie() override { return {}; }

    OSStatus SetMagicCookie(const void*, UInt32 size) override
    {
        // These formats have no cookie; an empty one is no change.
        return size == 0 ? kPlatformNoErr : kPlatformBadMagicCookie;
    }

    OSStatus Close() override
    {
        OSStatus status = kPlatformNoErr;
        UInt64 pad = 0;
        if (dataBytes_ == 0 && header_.soundOffsetAt != 0) {
            // Readers take an AIFF sound chunk without a byte in it for none
            // at all: an empty one holds two bytes that its offset skips.
            const UInt8 lead[2] = {};
            const UInt8 offset[4] = {0, 0, 0, sizeof lead};
            status = WriteAllAt(fd_, lead, sizeof lead, off_t(header_.bytes.size()));
            if (!status)
                status = WriteAllAt(fd_, offset, sizeof offset, off_t(header_.soundOffsetAt));
            if (!status)
                lead_ = sizeof lead;
        }
        if (header_.padsOddData && dataBytes_ % 2) {
            const UInt8 zero = 0;
            pad = 1;
            status = WriteAllAt(fd_, &zero, 1, off_t(header_.bytes.size() + dataBytes_));
        }
        if (!status)
            status = UpdateSizes(pad);
        if (close(fd_) != 0 && !status)
            status = StatusFromErrno(errno);
        fd_ = -1;
        return status;
    }

private:
    // A size field's four bytes for the data written so far.
    void EncodeField(const SimpleHeaderField& field, UInt64 pad, UInt8 out[4]) const
    {
        UInt64 value = 0;
        switch (field.meaning) {
        case SimpleHeaderField::ContainerSize: value = header_.bytes.size() + lead_ + dataBytes_ + pad - 8; break;
        case SimpleHeaderField::DataBytes: value = dataBytes_; break;
        case SimpleHeaderField::DataBytesOrUnknown: value = dataBytes_ < (1ull << 31) ? dataBytes_ : 0xFFFFFFFFu; break;
        case SimpleHeaderField::DataChunkSize: value = lead_ + dataBytes_ + 8; break;
        case SimpleHeaderField::Frames: value = dataBytes_ / format.mBytesPerPacket * format.mFramesPerPacket; break;
        case SimpleHeaderField::Packets: value = dataBytes_ / format.mBytesPerPacket; break;
        }
        PutUnsigned(out, 4, field.bigEndian, UInt32(value));
    }

    OSStatus UpdateSizes(UInt64 pad)
    {
        for (const SimpleHeaderField& field : header_.fields) {
            UInt8 bytes[4];
            EncodeField(field, pad, bytes);
            if (OSStatus status = WriteAllAt(fd_, bytes, 4, off_t(field.offset)))
                return status;
        }
        return kPlatformNoErr;
    }

    int fd_;
    SimpleHeader header_;
    UInt64 dataBytes_ = 0;
    UInt64 lead_ = 0;  // bytes the sound chunk's offset skips
};

}  // namespace

OSStatus SimpleContainerCreate(int fd, AudioFileTypeID fileType, const AudioStreamBasicDescription& format,
                               std::unique_ptr<AudioFileObject>* out)
{
    auto writer = std::make_unique<SimpleContainerWriter>(fd, format, MakeSimpleHeader(fileType, format));
    // A WAVE header states the conventional order (as its mask, where it
    // has one); the other types cannot state an order and have their own.
    writer->channelLabels = fileType == kAudioFileWAVEType ? ConventionalChannelLabels(format.mChannelsPerFrame)
                                                           : AiffChannelLabels(format.mChannelsPerFrame);
    if (OSStatus status = writer->WriteHeader()) {
        writer->ReleaseFd();  // the caller keeps the descriptor on failure
        return status;
    }
    *out = std::move(writer);
    return kPlatformNoErr;
}
