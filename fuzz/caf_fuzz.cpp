// Our CAF reader on its own: open, every property, every packet; then what
// was read goes through our CAF writer and must read back the same.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

#include "FuzzInput.h"
#include "PacketReadCheck.h"
#include "audiofile/CafFile.h"

namespace {

constexpr SInt64 kMaxPackets = 20000;

PacketReader ReaderOf(AudioFileObject* object)
{
    return [object](SInt64 first, UInt32* ioCount, void* out, UInt32* outBytes, AudioStreamPacketDescription* d) {
        return object->ReadPackets(first, ioCount, out, outBytes, d);
    };
}

// Writes the packets in chunks the input chooses. False when the writer
// refuses them, which it may for data no encoder produces (a packet of no
// frames, say); a refusal is fine, a wrong file is not.
bool WritePackets(AudioFileObject* writer, const PacketList& packets, Choices& choices)
{
    const UInt8 empty = 0;
    size_t next = 0;
    while (next < packets.Count()) {
        const size_t count = std::min<size_t>(packets.Count() - next, 1 + choices.Below(64));
        std::vector<AudioStreamPacketDescription> descriptions(count);
        for (size_t i = 0; i < count; ++i) {
            descriptions[i].mStartOffset = SInt64(packets.starts[next + i] - packets.starts[next]);
            descriptions[i].mDataByteSize = UInt32(packets.Size(next + i));
            descriptions[i].mVariableFramesInPacket = next + i < packets.frames.size() ? packets.frames[next + i] : 0;
        }
        const size_t bytes = packets.starts[next + count] - packets.starts[next];
        UInt32 written = UInt32(count);
        if (writer->WritePackets(SInt64(next), &written, bytes ? packets.Data(next) : &empty, UInt32(bytes),
                                 descriptions.data()) != kPlatformNoErr)
            return false;
        if (written != count)
            FuzzFail("writer took %u of %zu packets without an error", written, count);
        next += count;
    }
    return true;
}

void CheckRoundTrip(const AudioStreamBasicDescription& format, const std::vector<UInt8>& cookie,
                    const PacketsRead& read, Choices& choices)
{
    const int fd = MemoryFileWith(nullptr, 0);
    if (fd < 0)
        FuzzFail("cannot make an in-memory file");
    {
        std::unique_ptr<AudioFileObject> writer;
        const int writerFd = dup(fd);
        if (CafCreate(writerFd, format, &writer) != kPlatformNoErr) {
            close(writerFd);
            close(fd);
            return;  // not a format we write
        }
        // Cookies arrive before the packets or, from encoders, after them.
        const bool cookieFirst = choices.Below(2) == 0;
        if (!cookie.empty() && cookieFirst && writer->SetMagicCookie(cookie.data(), UInt32(cookie.size())))
            FuzzFail("writer refused a %zu-byte magic cookie", cookie.size());
        if (!WritePackets(writer.get(), read.packets, choices)) {
            close(fd);
            return;
        }
        if (!cookie.empty() && !cookieFirst && writer->SetMagicCookie(cookie.data(), UInt32(cookie.size())))
            FuzzFail("writer refused a %zu-byte magic cookie after the packets", cookie.size());
        if (writer->Close() != kPlatformNoErr)
            FuzzFail("closing the written CAF file failed");
    }

    std::unique_ptr<AudioFileObject> again;
    const OSStatus status = CafOpen(fd, &again);
    if (status != kPlatformNoErr)
        FuzzFail("the written CAF file does not open: %d", int(status));
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): what was written must come back byte for byte
    if (std::memcmp(&again->format, &format, sizeof format) != 0)
        FuzzFail("the written CAF file has another format");
    if (again->MagicCookie() != cookie)
        FuzzFail("the written CAF file has another magic cookie");
    const UInt32 bound = again->PacketSizeUpperBound();
    CheckFormatAndBound(again->format, bound);
    const PacketsRead back = CheckPacketReads(again->format, bound, ReaderOf(again.get()), choices, kMaxPackets);
    // A packet table needs a packet to be read at all: a file written with
    // none holds one of silence that counts no frame.
    AudioFilePacketTableInfo table{};
    const bool silentPacketOnly = read.packets.Count() == 0 && back.complete && back.packets.Count() == 1 &&
                                  again->PacketTableInfo(&table) == kPlatformNoErr && table.mNumberValidFrames == 0;
    if (!silentPacketOnly && (!back.complete || !(back.packets == read.packets)))
        FuzzFail("the written CAF file reads back %zu other packets (of %zu)", back.packets.Count(),
                 read.packets.Count());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = MemoryFileWith(data, size);
    if (fd < 0)
        FuzzFail("cannot make an in-memory file");
    std::unique_ptr<AudioFileObject> file;
    const OSStatus status = CafOpen(fd, &file);
    if (status != kPlatformNoErr) {
        if (file)
            FuzzFail("CafOpen failed with %d but returned an object", int(status));
        close(fd);
        return 0;
    }
    if (!file)
        FuzzFail("CafOpen succeeded without an object");

    const AudioStreamBasicDescription format = file->format;
    const UInt32 bound = file->PacketSizeUpperBound();
    CheckFormatAndBound(format, bound);
    if (bound != file->PacketSizeUpperBound())
        FuzzFail("the packet size upper bound changed between two calls");
    const std::vector<UInt8> cookie = file->MagicCookie();
    if (cookie != file->MagicCookie())
        FuzzFail("the magic cookie changed between two calls");
    if (file->SetMagicCookie(cookie.data(), UInt32(cookie.size())) == kPlatformNoErr)
        FuzzFail("a file opened for reading took a magic cookie");

    Choices choices(data, size);
    const PacketsRead read = CheckPacketReads(format, bound, ReaderOf(file.get()), choices, kMaxPackets);

    UInt32 one = 1;
    const UInt8 byte = 0;
    if (file->WritePackets(0, &one, &byte, 1, nullptr) == kPlatformNoErr)
        FuzzFail("a file opened for reading took a packet");
    file->Close();
    file.reset();

    if (read.complete)
        CheckRoundTrip(format, cookie, read, choices);
    return 0;
}
